/*
 * Feeds signed votes to a vote set and checks the pair each AddVote returns, whether the vote was
 * added and an error, against the set's majority, bit arrays and text. The votes come from a
 * fixture of validators, so a test names a voter by its index in the validator set. Call order is
 * part of what is tested: a conflicting vote is counted or not depending on a peer claim made
 * before it, and a commit can be made only after a block has its majority. The later tests go both
 * ways between sets and commits, then pin the text and JSON forms.
 */
#include "engine/types/vote_set.h"

#include <gtest/gtest.h>

#include "engine/libs/json/json.h"
#include "engine/types/vote_test_util.h"
#include "framework/errors/panic.h"

namespace engine::types {
namespace {

using namespace testutil;
namespace fe = framework::errors;

// The set is fixed to round 0 and one height, and AddVote refuses a vote for another step. Tests
// that sign at height 7 must therefore pass 7 here too.
VoteSetPtr Precommits(const Fixture& f, int64_t height = 1) {
  return NewVoteSet(kChainID, height, 0, PrecommitType, f.vals);
}

// Votes go in up to the last point below quorum, then one more must flip the majority checks. With
// four validators of power 1 the quorum is 4*2/3+1 = 3 in integer arithmetic, so two votes stay
// below and the third crosses.
TEST(VoteSet, TwoThirdsThresholds) {
  struct Case {
    // Each list runs from the highest power down, which keeps list position and set index the
    // same. In the third case index 0 brings 66 of 100, and index 1 lifts the sum to 99.
    std::vector<int64_t> powers;  // voters in this order; the last vote crosses
    int voters_before;            // votes that stay below two thirds
  };
  // T = 3: quorum 3; T = 4: quorum 3; T = 100: 66 is not a majority, 67 is.
  for (const auto& c : std::vector<Case>{{{1, 1, 1}, 2}, {{1, 1, 1, 1}, 2}, {{66, 33, 1}, 1}}) {
    auto f = MakeValidators(static_cast<int>(c.powers.size()), c.powers);
    auto vs = Precommits(f);
    auto bid = MakeBlockID();
    // Set order is by power; find each validator's index by its power order.
    for (int i = 0; i < c.voters_before; ++i) {
      auto [added, err] = vs->AddVote(SignedVote(f, i, PrecommitType, bid));
      ASSERT_TRUE(added) << err.Message();
    }
    EXPECT_FALSE(vs->HasTwoThirdsMajority());
    EXPECT_FALSE(vs->HasTwoThirdsAny());
    // Below quorum the block ID is zero and the flag false. The flag has to be read, because a
    // majority for nil also yields a zero block ID, as NilMajority shows.
    auto [bid0, ok0] = vs->TwoThirdsMajority();
    EXPECT_FALSE(ok0);
    EXPECT_TRUE(bid0.IsZero());
    ASSERT_TRUE(vs->AddVote(SignedVote(f, c.voters_before, PrecommitType, bid)).first);
    EXPECT_TRUE(vs->HasTwoThirdsMajority());
    EXPECT_TRUE(vs->HasTwoThirdsAny());
    EXPECT_TRUE(vs->IsCommit());
    EXPECT_EQ(vs->TwoThirdsMajority().first, bid);
    // Having a majority and having every vote differ. Three votes out of three give HasAll, while
    // three out of four reach the quorum of 3 with one validator still silent.
    EXPECT_EQ(vs->HasAll(), c.voters_before + 1 == static_cast<int>(c.powers.size()));
  }
}

TEST(VoteSet, DuplicatesAndNonDeterministicSignatures) {
  auto f = MakeValidators(4);
  auto vs = Precommits(f);
  auto v = SignedVote(f, 0, PrecommitType, MakeBlockID());
  ASSERT_TRUE(vs->AddVote(v).first);
  // The copy is a separate object with equal contents, so a repeat is recognised by what the vote
  // holds, not by its pointer. It reports neither an addition nor an error, which lets a caller
  // resend votes freely.
  auto [added, err] = vs->AddVote(v->Copy());
  EXPECT_FALSE(added);
  EXPECT_TRUE(err.IsAbsent());
  // Same block, another signature (another timestamp signed): reported,
  // never verified, the first vote stays.
  auto other = SignedVote(f, 0, PrecommitType, MakeBlockID());
  other->Timestamp = TestTime(99);
  other->Signature = "not even a signature";
  auto [added2, err2] = vs->AddVote(other);
  EXPECT_FALSE(added2);
  EXPECT_TRUE(fe::Is(err2, ErrVoteNonDeterministicSignature));
  EXPECT_EQ(err2.Message(), "existing vote: " + v->String() + "; new vote: " + other->String() +
                                ": non-deterministic signature");
  EXPECT_EQ(vs->GetByIndex(0)->Signature, v->Signature);
}

// Each case spoils one field of a vote that was valid when signed. Since the change comes after
// signing, an expected index, address or step error also shows that this check runs before the
// signature is verified.
TEST(VoteSet, RejectedVotes) {
  auto f = MakeValidators(2);
  auto vs = Precommits(f);
  auto bid = MakeBlockID();
  struct Case {
    std::string name;
    std::function<void(Vote&)> mutate;
    std::string want;
    fe::Error kind;
  };
  auto addr0 = f.vals->Validators[0]->Address.String();
  auto addr1 = f.vals->Validators[1]->Address.String();
  // With two validators the valid indexes are 0 and 1, so 2 is the first one out of range. The
  // mismatch case keeps validator 0's address under index 1. The signature case flips a single
  // bit, leaving the length as it was.
  std::vector<Case> cases = {
      {"index", [](Vote& v) { v.ValidatorIndex = -1; }, "index < 0: invalid validator index",
       ErrVoteInvalidValidatorIndex},
      {"addr", [](Vote& v) { v.ValidatorAddress = HexBytes(); }, "empty address: invalid validator address",
       ErrVoteInvalidValidatorAddress},
      {"round", [](Vote& v) { v.Round = 1; }, "expected 1/0/2, but got 1/1/2: unexpected step", ErrVoteUnexpectedStep},
      {"type", [](Vote& v) { v.Type = PrevoteType; }, "expected 1/0/2, but got 1/0/1: unexpected step",
       ErrVoteUnexpectedStep},
      {"size", [](Vote& v) { v.ValidatorIndex = 2; }, "cannot find validator 2 in valSet of size 2: invalid validator index",
       ErrVoteInvalidValidatorIndex},
      {"mismatch", [](Vote& v) { v.ValidatorIndex = 1; },
       "vote.ValidatorAddress (" + addr0 + ") does not match address (" + addr1 +
           ") for vote.ValidatorIndex (1)\nEnsure the genesis file is correct across all validators: invalid "
           "validator address",
       ErrVoteInvalidValidatorAddress},
      {"sig", [](Vote& v) { v.Signature[0] ^= 1; },
       "failed to verify vote with ChainID test-chain and PubKey " + f.vals->Validators[0]->PubKey->String() +
           ": invalid signature",
       ErrVoteInvalidSignature},
  };
  for (const auto& c : cases) {
    // A new vote is signed for each case because the mutation writes into the shared object. One
    // set serves the whole table, which works only because no refused vote is stored; the empty
    // List further down confirms that.
    auto v = SignedVote(f, 0, PrecommitType, bid);
    c.mutate(*v);
    auto [added, err] = vs->AddVote(v);
    EXPECT_FALSE(added) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
    EXPECT_TRUE(fe::Is(err, c.kind)) << c.name;
  }
  EXPECT_TRUE(vs->AddVote(nullptr).second == ErrVoteNil);
  // With extensions off, a correctly signed vote carrying one is refused
  // after its signature checked out.
  auto ext = SignedVote(f, 0, PrecommitType, bid, 1, 0, true);
  EXPECT_EQ(vs->AddVote(ext).second.Message(), "unexpected vote extension data present in vote; ext_len 3, sig_len 64");
  EXPECT_EQ(vs->List().size(), 0u);

  // An empty validator set: no bit array, every vote refused.
  auto empty = NewVoteSet(kChainID, 1, 0, PrecommitType, std::make_shared<ValidatorSet>());
  EXPECT_EQ(empty->BitArray(), nullptr);
  EXPECT_EQ(empty->AddVote(SignedVote(f, 0, PrecommitType, bid)).second.Message(),
            "cannot find validator 0 in valSet of size 0: invalid validator index");
  // Height 0 is treated as a programming error and panics, unlike a bad vote, which comes back as
  // an error value.
  EXPECT_THROW(NewVoteSet(kChainID, 0, 0, PrecommitType, f.vals), fe::Panic);
}

// A set made by NewExtendedVoteSet also verifies the extension signature. The second vote's
// extension is changed after signing, so it no longer matches the signature made over the old
// bytes, and the vote is refused as a whole.
TEST(VoteSet, ExtendedVotes) {
  auto f = MakeValidators(2);
  auto vs = NewExtendedVoteSet(kChainID, 1, 0, PrecommitType, f.vals);
  auto good = SignedVote(f, 0, PrecommitType, MakeBlockID(), 1, 0, true);
  EXPECT_TRUE(vs->AddVote(good).first);
  auto bad = SignedVote(f, 1, PrecommitType, MakeBlockID(), 1, 0, true);
  bad->Extension = "tampered";
  auto [added, err] = vs->AddVote(bad);
  EXPECT_FALSE(added);
  EXPECT_TRUE(fe::Is(err, ErrVoteInvalidSignature));
  // A result of 0 from rfind with position 0 means the message starts with this text. The public
  // key that follows is left out of the comparison.
  EXPECT_EQ(err.Message().rfind("failed to verify extended vote with ChainID test-chain and PubKey ", 0), 0u);
}

// Four validators of power 1 give a quorum of 3. Each block below starts from an empty set, since
// claims and earlier votes change how a later conflicting vote is handled.
TEST(VoteSet, ConflictsAndPeerClaims) {
  auto f = MakeValidators(4);
  auto a = MakeBlockID('a'), b = MakeBlockID('b');
  {
    auto vs = Precommits(f);
    auto va = SignedVote(f, 0, PrecommitType, a);
    ASSERT_TRUE(vs->AddVote(va).first);
    auto vb = SignedVote(f, 0, PrecommitType, b);
    // Without a peer claim for b, the second vote of validator 0 is not counted. The error carries
    // both votes, the stored one as VoteA and the new one as VoteB, so the caller has the complete
    // evidence.
    auto [added, err] = vs->AddVote(vb);
    EXPECT_FALSE(added);
    auto* c = fe::As<ErrVoteConflictingVotes>(err);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->VoteA, va);
    EXPECT_EQ(c->VoteB, vb);
    EXPECT_EQ(err.Message(), "conflicting votes from validator " + va->ValidatorAddress.String());
    EXPECT_EQ(vs->BitArrayByBlockID(b), nullptr);  // no tally made

    // A peer may claim one block. Repeating the claim is harmless, but a claim for another block
    // is an error and the message names the first one as expected.
    ASSERT_TRUE(vs->SetPeerMaj23("peer1", b).IsAbsent());
    EXPECT_TRUE(vs->SetPeerMaj23("peer1", b).IsAbsent());
    EXPECT_EQ(vs->SetPeerMaj23("peer1", a).Message(),
              "setPeerMaj23: Received conflicting blockID from peer peer1. Got " + a.String() + ", expected " +
                  b.String());
    // The same vote that was refused above is now counted towards b, because the claim opened a
    // tally for it. Added is true and the conflict error is still returned, so a caller must look
    // at both values.
    auto [added2, err2] = vs->AddVote(vb);
    EXPECT_TRUE(added2);
    EXPECT_NE(fe::As<ErrVoteConflictingVotes>(err2), nullptr);
    EXPECT_TRUE(vs->BitArrayByBlockID(b)->GetIndex(0));
    EXPECT_EQ(vs->GetByIndex(0), va);  // canonical vote unchanged
    EXPECT_EQ(vs->LogString(), "Votes:1/4(0.250)");  // sum counts the validator once
  }
  {
    // A claimed block with conflicting votes crosses first and becomes maj23;
    // a later block crossing does not change it.
    auto vs = Precommits(f);
    vs->AddVote(SignedVote(f, 0, PrecommitType, a));
    vs->AddVote(SignedVote(f, 1, PrecommitType, a));
    vs->SetPeerMaj23("p", b);
    // Validators 0 and 1 have already voted for a, giving it 2. Their conflicting votes plus the
    // vote of validator 2 bring b to 3, the quorum. The last vote, from validator 3, takes a to 3
    // as well, but the first majority stands.
    EXPECT_TRUE(vs->AddVote(SignedVote(f, 0, PrecommitType, b)).first);
    EXPECT_TRUE(vs->AddVote(SignedVote(f, 1, PrecommitType, b)).first);
    EXPECT_TRUE(vs->AddVote(SignedVote(f, 2, PrecommitType, b)).first);
    EXPECT_EQ(vs->TwoThirdsMajority().first, b);
    EXPECT_EQ(vs->GetByIndex(0)->BlockID, b);  // replaced by the majority's vote
    EXPECT_TRUE(vs->AddVote(SignedVote(f, 3, PrecommitType, a)).first);
    EXPECT_EQ(vs->TwoThirdsMajority().first, b);
  }
  {
    // A conflicting vote for the maj23 block replaces the canonical vote, but
    // without a claim its tally stays as it was.
    auto vs = Precommits(f);
    auto v3b = SignedVote(f, 3, PrecommitType, b);
    vs->AddVote(v3b);
    for (int i = 0; i < 3; ++i) vs->AddVote(SignedVote(f, i, PrecommitType, a));
    ASSERT_EQ(vs->TwoThirdsMajority().first, a);
    auto v3a = SignedVote(f, 3, PrecommitType, a);
    auto [added, err] = vs->AddVote(v3a);
    // A false result does not mean that the set is unchanged. The vote read by index 3 is now the
    // one for a, while the bit array for a still lacks bit 3.
    EXPECT_FALSE(added);
    EXPECT_NE(fe::As<ErrVoteConflictingVotes>(err), nullptr);
    EXPECT_EQ(vs->GetByIndex(3), v3a);
    EXPECT_FALSE(vs->BitArrayByBlockID(a)->GetIndex(3));
  }
}

// Nil can win a majority like a block. The returned ID is zero, so only the flag tells this result
// from having no majority.
TEST(VoteSet, NilMajority) {
  auto f = MakeValidators(3);
  auto vs = Precommits(f);
  for (int i = 0; i < 3; ++i) vs->AddVote(SignedVote(f, i, PrecommitType, BlockID{}));
  EXPECT_TRUE(vs->HasTwoThirdsMajority());
  auto [bid, ok] = vs->TwoThirdsMajority();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(bid.IsZero());
}

// With five validators the quorum is 5*2/3+1 = 4. The first set ends with all the power voted but
// split three, one and one, which is no majority; the second gives block a four votes and can be
// made into a commit.
TEST(VoteSet, MakeExtendedCommit) {
  auto f = MakeValidators(5);
  auto a = MakeBlockID('a');
  auto vs = Precommits(f, 7);
  for (int i = 0; i < 4; ++i) vs->AddVote(SignedVote(f, i, PrecommitType, i == 3 ? MakeBlockID('b') : a, 7));
  EXPECT_THROW(vs->MakeExtendedCommit(ACIParams{}), fe::Panic);  // no majority yet
  vs->AddVote(SignedVote(f, 4, PrecommitType, BlockID{}, 7));
  // 3 of 5 for a: not yet two thirds (quorum 4).
  EXPECT_FALSE(vs->HasTwoThirdsMajority());
  auto vs2 = Precommits(f, 7);
  for (int i = 0; i < 4; ++i) vs2->AddVote(SignedVote(f, i, PrecommitType, a, 7));
  vs2->AddVote(SignedVote(f, 4, PrecommitType, BlockID{}, 7));
  // These votes carry no extensions, and default parameters accept that. The commit keeps one slot
  // for each validator in set order, so slot 4 holds the nil vote with its own flag.
  auto ec = vs2->MakeExtendedCommit(ACIParams{});
  EXPECT_EQ(ec->Height, 7);
  EXPECT_EQ(ec->Round, 0);
  EXPECT_EQ(ec->BlockID, a);
  ASSERT_EQ(ec->ExtendedSignatures.size(), 5u);
  EXPECT_EQ(ec->ExtendedSignatures[0].Sig.BlockIDFlag, BlockIDFlagCommit);
  EXPECT_EQ(ec->ExtendedSignatures[4].Sig.BlockIDFlag, BlockIDFlagNil);

  // A precommit for another block becomes an absent slot.
  auto vs3 = Precommits(f, 7);
  // Votes 1 to 4 make the quorum of 4 for a, so validator 0's vote for b does not prevent the
  // commit. Its slot stays in place as absent, which keeps the other slots aligned with their
  // validator indexes.
  vs3->AddVote(SignedVote(f, 0, PrecommitType, MakeBlockID('b'), 7));
  for (int i = 1; i < 5; ++i) vs3->AddVote(SignedVote(f, i, PrecommitType, a, 7));
  auto ec3 = vs3->MakeExtendedCommit(ACIParams{});
  EXPECT_EQ(ec3->ExtendedSignatures[0].Sig.BlockIDFlag, BlockIDFlagAbsent);
  EXPECT_EQ(ec3->ExtendedSignatures[1].Sig.BlockIDFlag, BlockIDFlagCommit);

  auto prevotes = NewVoteSet(kChainID, 7, 0, PrevoteType, f.vals);
  EXPECT_THROW(prevotes->MakeExtendedCommit(ACIParams{}), fe::Panic);
}

TEST(VoteSet, ReplayedFromCommits) {
  auto f = MakeValidators(4);
  auto a = MakeBlockID('a');
  // Each letter fills one slot: C votes for the block, N for nil, and A leaves the slot absent.
  // CCNA thus has two votes for a, a nil vote at index 2 and nothing at index 3.
  auto commit = MakeCommit(f, a, 3, "CCNA");
  auto nil = CommitGetVote(*commit, 2);
  EXPECT_TRUE(nil->BlockID.IsZero());
  EXPECT_EQ(nil->ValidatorIndex, 2);
  EXPECT_EQ(CommitGetVote(*commit, 0)->BlockID, a);
  // The sign bytes are rebuilt from the commit and the slot index alone, and the stored signature
  // still verifies against them. A commit therefore loses nothing that the signature covers.
  EXPECT_TRUE(f.vals->Validators[1]->PubKey->VerifySignature(CommitVoteSignBytes(*commit, kChainID, 1),
                                                             commit->Signatures[1].Signature));
  // Two commit slots of four are not a majority: add one more.
  commit = MakeCommit(f, a, 3, "CCCA");
  auto vs = CommitToVoteSet(kChainID, *commit, f.vals);
  ASSERT_TRUE(vs.has_value()) << vs.error().Message();
  EXPECT_TRUE((*vs)->HasTwoThirdsMajority());
  EXPECT_EQ((*vs)->TwoThirdsMajority().first, a);
  EXPECT_FALSE((*vs)->BitArray()->GetIndex(3));

  // A stored commit that contradicts the validator set is an error, not an
  // abort.
  auto bad = CommitToVoteSet(kChainID, *commit, MakeValidators(3).vals);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message().rfind("failed to reconstruct vote set from commit: ", 0), 0u);
  // A vote that is malformed by itself is reported under a different prefix from one the validator
  // set contradicts. The commit is edited in place, so this change stays in effect for the call
  // after it.
  commit->Signatures[0].Signature.clear();
  auto invalid = CommitToVoteSet(kChainID, *commit, f.vals);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().Message(), "failed to validate vote reconstructed from commit: signature is missing");
  commit->Signatures[0].BlockIDFlag = 9;
  EXPECT_FALSE(CommitToVoteSet(kChainID, *commit, f.vals).has_value());

  // The round is left at 0 to match the signed votes. All four votes carry a signed extension, as
  // the extended set requires.
  auto ec = std::make_shared<ExtendedCommit>();
  ec->Height = 3;
  ec->BlockID = a;
  for (int i = 0; i < 4; ++i) {
    auto v = SignedVote(f, i, PrecommitType, a, 3, 0, true);
    ec->ExtendedSignatures.push_back(VoteExtendedCommitSig(v.get()));
  }
  auto evs = ExtendedCommitToExtendedVoteSet(kChainID, *ec, f.vals);
  ASSERT_TRUE(evs.has_value()) << evs.error().Message();
  EXPECT_TRUE((*evs)->HasAll());
  // The reader offers vote lookup by index, size and type from the extended commit itself, with
  // neither a validator set nor a chain ID.
  ExtendedCommitReader reader(ec);
  EXPECT_EQ(reader.GetByIndex(1)->Extension, "ext");
  EXPECT_EQ(reader.Size(), 4);
  EXPECT_EQ(reader.Type(), PrecommitType);
}

// One vote out of two gives 0.5, with x for a bit that is set and _ for one that is clear. The
// majority prints as <nil> because the quorum for two validators is 2*2/3+1 = 2.
TEST(VoteSet, TextForms) {
  auto f = MakeValidators(2);
  auto vs = Precommits(f);
  auto v = SignedVote(f, 0, PrecommitType, MakeBlockID());
  vs->AddVote(v);
  vs->SetPeerMaj23("p1", MakeBlockID());
  EXPECT_EQ(vs->LogString(), "Votes:1/2(0.500)");
  EXPECT_EQ(vs->BitArrayString(), "BA{2:x_} 1/2 = 0.50");
  EXPECT_EQ(vs->StringShort(), "VoteSet{H:1 R:0 T:SIGNED_MSG_TYPE_PRECOMMIT +2/3:<nil>(0.5) BA{2:x_} map[p1:" +
                                   MakeBlockID().String() + "]}");
  EXPECT_EQ(vs->String(), "VoteSet{\n  H:1 R:0 T:SIGNED_MSG_TYPE_PRECOMMIT\n  " + v->String() +
                              "\n  nil-Vote\n  BA{2:x_}\n  map[p1:" + MakeBlockID().String() + "]\n}");
  EXPECT_EQ(vs->GetByAddress(v->ValidatorAddress.Bytes()), vs->GetByIndex(0));
  // An address outside the validator set panics instead of returning null, so a caller must know
  // that the validator is a member.
  EXPECT_THROW(vs->GetByAddress(std::string(20, 'q')), fe::Panic);
}

TEST(VoteSet, JSON) {
  namespace json = engine::libs::json;
  auto f = MakeValidators(2);
  auto vs = Precommits(f);
  auto v = SignedVote(f, 0, PrecommitType, MakeBlockID());
  vs->AddVote(v);
  vs->SetPeerMaj23("p1", MakeBlockID());
  // MakeBlockID(): hash 32 x 0x68, part-set hash 32 x 0x69.
  std::string hash68, hash69;
  // The comma joins both appends into the loop body. After 32 rounds each string has 64 hex
  // digits, the text of a 32-byte hash.
  for (int i = 0; i < 32; ++i) hash68 += "68", hash69 += "69";
  EXPECT_EQ(*vs->MarshalJSON(), R"({"votes":[")" + v->String() +
                                    R"(","nil-Vote"],"votes_bit_array":"BA{2:x_} 1/2 = 0.50","peer_maj_23s":{"p1":)"
                                    R"({"hash":")" + hash68 + R"(","parts":{"total":1,"hash":")" + hash69 + R"("}}}})");
  // A vote set is written through its hook wherever it is held.
  EXPECT_EQ(*json::Marshal(vs), *vs->MarshalJSON());

  // With no validators the votes are null and the bit array prints as nil, yet the peer claims
  // remain an empty object. A reader of this JSON has to accept both forms of empty.
  auto none = NewVoteSet(kChainID, 1, 0, PrevoteType, std::make_shared<ValidatorSet>());
  EXPECT_EQ(*none->MarshalJSON(), R"({"votes":null,"votes_bit_array":"nil-BitArray 0/0 = 0.00","peer_maj_23s":{}})");
}

}  // namespace
}  // namespace engine::types
