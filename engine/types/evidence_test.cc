/*
 * Pins the encodings, hashes, validation errors, printed text and JSON of the two evidence kinds,
 * mostly against fixed vectors. Helper functions build evidence from constant bytes, so vector
 * tests need no real signatures, while the fixture supplies a signed four-validator set for tests
 * that look up powers or compare commits. Table-driven cases start from a valid value, break one
 * thing and match the exact message, so rewording an error breaks them. Conversion tests encode,
 * decode and compare Bytes as well as Hash, because the light-client hash ignores several fields.
 * The JSON tests depend on type registration, which their own fixture performs before the test
 * body runs.
 */
#include "engine/types/evidence.h"

#include <functional>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/block_test_util.h"
#include "engine/types/errors/errors.h"
#include "engine/types/test_util.h"
#include "engine/types/validator_test_util.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/evidence.pb.h"
#include "olvenar/types/light_block.pb.h"

namespace engine::types {
namespace {

using namespace testutil;
using framework::core::Time;
using testing::Hex;

// Two precommits of one validator at height 3, round 1, with fixed
// signatures: the votes of tests/oracles/block_evidence_vectors.py.
VotePtr FixedVote(char hash_byte, int64_t sec) {
  // The block hash and the part-set hash get neighbouring bytes, so an encoder that swapped them
  // would fail the vector: '\x11' gives a block hash of 0x11 bytes and a part-set hash of 0x12
  // bytes. ValidatorIndex keeps its default and so does not appear in the expected encoding.
  auto v = std::make_shared<Vote>();
  v->Type = PrecommitType;
  v->Height = 3;
  v->Round = 1;
  v->BlockID.Hash = HexBytes(std::string(32, hash_byte));
  v->BlockID.PartSetHeader.Total = 1;
  v->BlockID.PartSetHeader.Hash = HexBytes(std::string(32, static_cast<char>(hash_byte + 1)));
  // The 500 nanoseconds make the sub-second part visible: F403 in the protobuf vector and
  // ".0000005" in the JSON text.
  v->Timestamp = Time::Unix(sec, 500);
  v->ValidatorAddress = HexBytes(std::string(20, '\x0B'));
  // A filler of the right length, not a signature over the vote. FixedDVE still passes
  // ValidateBasic with it, which shows that this check does not verify signatures.
  v->Signature = std::string(64, '\x5A');
  return v;
}

// Builds new votes on every call, so a test may change the result without affecting another. VoteA
// must keep the lower hash byte (0x11 against 0x21), or ValidateBasic refuses the pair for its
// order.
DuplicateVoteEvidencePtr FixedDVE() {
  auto ev = std::make_shared<DuplicateVoteEvidence>();
  ev->VoteA = FixedVote('\x11', 1700000000);
  ev->VoteB = FixedVote('\x21', 1700000001);
  ev->TotalVotingPower = 10;
  ev->ValidatorPower = 3;
  ev->Timestamp = Time::Unix(1700000100, 0);
  return ev;
}

// The header_full header of tests/oracles/engine_types_vectors.py.
Header FullHeader() {
  Header h;
  h.Version = {11, 1};
  h.ChainID = "test-chain";
  h.Height = 3;
  h.Time = Time::Unix(1700000000, 123456789);
  h.LastBlockID = BlockID{HexBytes(std::string(32, '\x01')), {2, HexBytes(std::string(32, '\x02'))}};
  h.LastCommitHash = HexBytes(std::string(32, '\x03'));
  h.DataHash = HexBytes(std::string(32, '\x04'));
  h.ValidatorsHash = HexBytes(std::string(32, '\x05'));
  h.NextValidatorsHash = HexBytes(std::string(32, '\x06'));
  h.ConsensusHash = HexBytes(std::string(32, '\x07'));
  // 20 bytes where the other hashes have 32, so the header hash is also exercised with an
  // application hash of another length.
  h.AppHash = HexBytes(std::string(20, '\x08'));
  h.LastResultsHash = HexBytes(std::string(32, '\x09'));
  h.EvidenceHash = HexBytes(std::string(32, '\x0A'));
  h.ProposerAddress = HexBytes(std::string(20, '\x0B'));
  return h;
}

// Commit and validator set stay unset. That is enough for hashing, records, text and header
// comparison, but ValidateBasic refuses a block without a validator set, so tests that need valid
// evidence use MakeLightBlock instead.
LightClientAttackEvidencePtr LCAOver(Header h, int64_t common_height) {
  auto ev = std::make_shared<LightClientAttackEvidence>();
  ev->ConflictingBlock = std::make_shared<LightBlock>();
  ev->ConflictingBlock->SignedHeader = std::make_shared<SignedHeader>();
  ev->ConflictingBlock->SignedHeader->Header = std::make_shared<Header>(std::move(h));
  ev->CommonHeight = common_height;
  ev->TotalVotingPower = 9;
  ev->Timestamp = Time::Unix(1700000100, 0);
  return ev;
}

// Vectors from tests/oracles/block_evidence_vectors.py.
TEST(EvidenceHash, DuplicateVoteFixedVectors) {
  auto ev = FixedDVE();
  // Each vote is a length-prefixed message of 179 bytes (B301), VoteA first. The tail 180A 2003
  // 2A06... holds the total power 10, the validator's power 3 and the time, so a change to any of
  // these changes the hash below.
  EXPECT_EQ(Hex(ev->Bytes()),
            "0AB30108021003180122480A2011111111111111111111111111111111111111111111111111111111111111111224080112"
            "2012121212121212121212121212121212121212121212121212121212121212122A090880E2CFAA0610F40332140B0B0B0B"
            "0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B42405A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"
            "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A12B30108021003180122480A202121212121"
            "2121212121212121212121212121212121212121212121212121211224080112202222222222222222222222222222222222"
            "2222222222222222222222222222222A090881E2CFAA0610F40332140B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B4240"
            "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A"
            "5A5A5A5A5A5A5A5A5A5A5A5A5A5A180A20032A0608E4E2CFAA06");
  EXPECT_EQ(Hex(ev->Hash()), "5554AE30CCFA969647889B0196961CD05BB85602743485762E62C7DCC1E31642");
  // The zero time is written as its seconds, not left out.
  ev->Timestamp = Time();
  // The new digest after changing a field also shows that Hash is computed from the current
  // members rather than remembered from the call above.
  EXPECT_EQ(Hex(ev->Hash()), "D94659B248E0ABF634D89E2863A257F0D2FC8530E056427A73E71D9B3936814D");
}

TEST(EvidenceHash, ListFixedVectors) {
  // The root of no items is the SHA-256 of empty input, so an empty list still has a 32-byte hash.
  EXPECT_EQ(Hex(EvidenceList{}.Hash()), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  // The root of a one-item list differs from that item's own Hash (5554AE30...), so the two can't
  // stand in for each other.
  EXPECT_EQ(Hex(EvidenceList{FixedDVE()}.Hash()), "FD29E00337566E087134BBC532A6B07BA14F8A1684D8102FFD36D8FC0A26E461");
}

// The height goes in as a zig-zag varint: 1 becomes 2 (02), -1 becomes 1 (01), 3 becomes 6 (06),
// and 300 becomes 600, written D8 04. The hashed input is therefore 31 + 1 + 1 = 33 bytes for the
// small heights and 34 for 300.
TEST(EvidenceHash, LightClientAttackOverThirtyOneHeaderBytes) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1, "DD90215642E09D7333A7C3A7AB3B4191BA42C677D34AC8F60048759DC5124001"},   // varint 02
      {-1, "ADC5985EAA67B367D0C3EDBB053B1E3DA4CCFC60EBE6D0B8DD88824A235D5948"},  // varint 01
      {3, "DBCF085ABECE563DC233020B0A3672D4B6B5DD475D93A3ED9F9A5EEC0E6DB481"},
      {300, "21DD9A48C7C589D3CDB5B9F6C8299521D4369664555985B158A28124F6ADB4E6"},  // two varint bytes
  };
  for (const auto& [h, want] : cases) EXPECT_EQ(Hex(LCAOver(FullHeader(), h)->Hash()), want) << h;

  // No validators hash, no header hash: 32 zero bytes.
  Header empty = FullHeader();
  empty.ValidatorsHash = HexBytes();
  // The input is still 33 bytes here: the 32 zeros, then 04 for common height 2. A missing header
  // hash does not shorten it.
  EXPECT_EQ(Hex(LCAOver(empty, 2)->Hash()), "82F02CF2AC0074619E6D747C35E08B29431A16943DDF81CFD9065C004EE6364A");

  // Validators, powers and time do not enter it.
  auto a = LCAOver(FullHeader(), 3);
  auto b = LCAOver(FullHeader(), 3);
  b->ByzantineValidators = {Val(7, 4)};
  b->TotalVotingPower = 99;
  b->Timestamp = Time::Unix(1, 0);
  // A consequence for EvidenceList::Has, which compares by Hash: these two count as the same
  // evidence although their contents differ.
  EXPECT_EQ(a->Hash(), b->Hash());
}

TEST(EvidenceACI, MisbehaviourRecordsFixedVectors) {
  auto dve = FixedDVE();
  auto lca = LCAOver(FullHeader(), 2);
  auto v7 = Val(7, 4);
  v7->Address = HexBytes(std::string(20, '\x99'));  // the key's address is used, not this field
  lca->ByzantineValidators = {v7, Val(8, 2), Val(9, 1)};
  EvidenceList list{dve, lca};
  auto recs = list.ToACI();
  // One record for the duplicate vote plus three for the byzantine validators, in the order of the
  // list and then of the validators.
  ASSERT_EQ(recs.size(), 4u);
  // Reads as type 1, the validator's address with power 3 (the evidence's ValidatorPower), height
  // 3, the evidence time and total power 10 (0A).
  EXPECT_EQ(Hex(recs[0].SerializeAsString()),
            "080112180A140B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B18031803220608E4E2CFAA06280A");
  // Height is the common height 2, not the conflicting header's 3, and the total power is the 9
  // set by LCAOver. The address bytes come from the key, hence no 0x99 in them.
  EXPECT_EQ(Hex(recs[1].SerializeAsString()),
            "080212180A144BB06F8E4E3A7715D201D573D0AA423762E55DAB18041802220608E4E2CFAA062809");
  EXPECT_EQ(recs[2].validator().power(), 2);
  EXPECT_EQ(recs[3].validator().power(), 1);
}

// The test framework builds a new fixture object for each test, so changes to these members do not
// carry over. The powers add up to 10 and differ from one another, which lets a test identify a
// validator by power. b1 sorts below b2, as the ordering tests require.
class EvidenceTest : public ::testing::Test {
 protected:
  Fixture f = MakeValidators(4, {4, 3, 2, 1});
  BlockID b1 = MakeBlockID('x');
  BlockID b2 = MakeBlockID('y');
};

TEST_F(EvidenceTest, NewDuplicateVoteOrdersVotesByBlockKey) {
  auto lo = SignedVote(f, 1, PrecommitType, b1, 3);
  auto hi = SignedVote(f, 1, PrecommitType, b2, 3);
  // Both argument orders must give the same evidence, so two nodes that saw the votes in opposite
  // order agree on its bytes and hash.
  for (const auto& [v1, v2] : std::vector<std::pair<VotePtr, VotePtr>>{{lo, hi}, {hi, lo}}) {
    auto ev = NewDuplicateVoteEvidence(v1, v2, TestTime(), f.vals.get());
    ASSERT_TRUE(ev);
    // Compares pointers, not contents: the evidence holds the caller's own vote objects, so a vote
    // must not be changed after it is handed over.
    EXPECT_EQ((*ev)->VoteA, lo);
    EXPECT_EQ((*ev)->VoteB, hi);
    EXPECT_EQ((*ev)->TotalVotingPower, 10);
    // Validator 1 signed the votes and has power 3 of 4 + 3 + 2 + 1 = 10. Both numbers come from
    // the set, not from the votes.
    EXPECT_EQ((*ev)->ValidatorPower, 3);
    EXPECT_EQ((*ev)->Height(), 3);
    EXPECT_FALSE((*ev)->ValidateBasic());
  }
  // A nil vote has the smallest key of all.
  auto nil_vote = SignedVote(f, 1, PrecommitType, BlockID{}, 3);
  EXPECT_EQ((*NewDuplicateVoteEvidence(hi, nil_vote, TestTime(), f.vals.get()))->VoteA, nil_vote);

  // One block twice: vote2 first, and the order is refused.
  auto same = SignedVote(f, 1, PrecommitType, b1, 3);
  // Building succeeds for votes on the same block; the refusal comes later, from ValidateBasic,
  // which demands a strictly lower key for VoteA. Code that builds evidence must not take success
  // here as proof of a conflict.
  auto ev = NewDuplicateVoteEvidence(lo, same, TestTime(), f.vals.get());
  EXPECT_EQ((*ev)->VoteA, same);
  EXPECT_EQ((*ev)->ValidateBasic().Message(), "duplicate votes in invalid order");
}

TEST_F(EvidenceTest, NewDuplicateVoteRefusals) {
  auto v = SignedVote(f, 1, PrecommitType, b1, 3);
  EXPECT_EQ(ErrorOf(NewDuplicateVoteEvidence(nullptr, v, TestTime(), f.vals.get())).Message(), "missing vote");
  EXPECT_EQ(ErrorOf(NewDuplicateVoteEvidence(v, nullptr, TestTime(), f.vals.get())).Message(), "missing vote");
  EXPECT_EQ(ErrorOf(NewDuplicateVoteEvidence(v, v, TestTime(), nullptr)).Message(), "missing validator set");
  auto stranger = v->Copy();
  // Changes a copy, so v keeps an address that is in the set and the unknown one belongs to the
  // first argument alone.
  stranger->ValidatorAddress = HexBytes(std::string(20, '\xAB'));
  EXPECT_EQ(ErrorOf(NewDuplicateVoteEvidence(stranger, v, TestTime(), f.vals.get())).Message(),
            "validator ABABABABABABABABABABABABABABABABABABABAB not in validator set");
}

TEST_F(EvidenceTest, DuplicateVoteValidateBasicRules) {
  struct Case {
    const char* name;
    std::function<void(DuplicateVoteEvidence&)> mutate;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"valid", [](DuplicateVoteEvidence&) {}, ""},
      {"no vote b", [](DuplicateVoteEvidence& e) { e.VoteB.reset(); },
       "one or both of the votes are empty " + FixedVote('\x11', 1700000000)->String() + ", nil-Vote"},
      {"bad vote a", [](DuplicateVoteEvidence& e) { e.VoteA->Height = -1; }, "invalid VoteA: negative or zero Height"},
      {"bad vote b", [](DuplicateVoteEvidence& e) { e.VoteB->Signature.clear(); },
       "invalid VoteB: signature is missing"},
      {"wrong order", [](DuplicateVoteEvidence& e) { std::swap(e.VoteA, e.VoteB); }, "duplicate votes in invalid order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ev = FixedDVE();
    c.mutate(*ev);
    // The valid case expects the empty text, which is the message of an Error that holds none.
    EXPECT_EQ(ev->ValidateBasic().Message(), c.want);
  }
  // The free function exists for a pointer that may be null, where a member call would be
  // undefined. The cast states which overload is meant.
  Error absent = ValidateBasic(static_cast<const DuplicateVoteEvidence*>(nullptr));
  EXPECT_EQ(absent.Message(), "duplicate_vote_evidence is required");
  // The error is also found by type, so callers can recognise a missing field without parsing the
  // message.
  EXPECT_NE(framework::errors::As<errors::ErrRequiredField>(absent), nullptr);
}

TEST_F(EvidenceTest, LightClientAttackValidateBasicRules) {
  struct Case {
    const char* name;
    std::function<void(LightClientAttackEvidence&)> mutate;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"valid", [](LightClientAttackEvidence&) {}, ""},
      {"common equals conflicting height", [](LightClientAttackEvidence& e) { e.CommonHeight = 5; }, ""},
      {"no block", [](LightClientAttackEvidence& e) { e.ConflictingBlock.reset(); }, "conflicting block is nil"},
      {"no signed header", [](LightClientAttackEvidence& e) { e.ConflictingBlock->SignedHeader.reset(); },
       "conflicting block missing signed header"},
      {"no header", [](LightClientAttackEvidence& e) { e.ConflictingBlock->SignedHeader->Header.reset(); },
       "conflicting block missing header"},
      {"zero power", [](LightClientAttackEvidence& e) { e.TotalVotingPower = 0; },
       "negative or zero total voting power"},
      {"negative common height", [](LightClientAttackEvidence& e) { e.CommonHeight = -2; },
       "negative or zero common height"},
      {"common ahead", [](LightClientAttackEvidence& e) { e.CommonHeight = 6; },
       "common height is ahead of the conflicting block height (6 > 5)"},
      {"bad light block", [](LightClientAttackEvidence& e) { e.ConflictingBlock->ValidatorSet.reset(); },
       "invalid conflicting light block: missing validator set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for every case because the mutations reach through the shared pointers into the
    // block. The starting point is valid: common height 4 is below the block's 5. Equal heights
    // are accepted too, so the bound is 5 <= 5 passes and 6 > 5 fails.
    auto ev = std::make_shared<LightClientAttackEvidence>();
    ev->ConflictingBlock = MakeLightBlock(f, 5);
    ev->CommonHeight = 4;
    ev->TotalVotingPower = 10;
    c.mutate(*ev);
    EXPECT_EQ(ev->ValidateBasic().Message(), c.want);
  }
}

TEST_F(EvidenceTest, ConflictingHeaderIsInvalidComparesFiveHashes) {
  const Header trusted = MakeHeader(5, *f.vals);
  struct Case {
    const char* name;
    std::function<void(Header&)> mutate;
    bool want;
  };
  const std::vector<Case> cases = {
      {"same", [](Header&) {}, false},
      {"time, data, proposer", [](Header& h) {
         // These fields may differ between two headers that both follow from the same chain state,
         // so a difference in them must not count as an invalid header.
         h.Time = TestTime(99), h.DataHash = HexBytes(std::string(32, 'z')), h.ProposerAddress = HexBytes(std::string(20, 'z'));
       }, false},
      {"validators", [](Header& h) { h.ValidatorsHash = HexBytes(std::string(32, 'z')); }, true},
      {"next validators", [](Header& h) { h.NextValidatorsHash = HexBytes(std::string(32, 'z')); }, true},
      {"consensus", [](Header& h) { h.ConsensusHash = HexBytes(std::string(32, 'z')); }, true},
      {"app", [](Header& h) { h.AppHash = HexBytes(std::string(32, 'z')); }, true},
      {"last results", [](Header& h) { h.LastResultsHash = HexBytes(std::string(32, 'z')); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the trusted header, so exactly the mutated fields differ and a case can't
    // pass because of an earlier one.
    Header h = trusted;
    c.mutate(h);
    EXPECT_EQ(LCAOver(h, 1)->ConflictingHeaderIsInvalid(trusted), c.want);
  }
}

TEST_F(EvidenceTest, GetByzantineValidatorsByAttackKind) {
  // Common set: validators 0..3; the conflicting block is signed by 0, 2, 3
  // (1 absent) under a set of the same four.
  auto trusted = MakeSignedHeader(f, 5);
  auto ev = std::make_shared<LightClientAttackEvidence>();
  // The letters stand for the validator slots in order: C signed the block, A is absent, and N,
  // used further down, signed nil.
  ev->ConflictingBlock = MakeLightBlock(f, 5, "CACC");
  ev->CommonHeight = 4;
  ev->TotalVotingPower = 10;

  // Lunatic: a conflicting app hash; signers outside the common set are left
  // out, the rest sorted by power.
  {
    // Copying the evidence copies pointers, so the signed header and the header are duplicated as
    // well before AppHash changes. Without that, ev itself would carry the bad hash and the two
    // cases below would be handled as this kind of attack.
    auto lunatic = std::make_shared<LightClientAttackEvidence>(*ev);
    auto sh = std::make_shared<SignedHeader>(*ev->ConflictingBlock->SignedHeader);
    sh->Header = std::make_shared<Header>(*sh->Header);
    sh->Header->AppHash = HexBytes(std::string(32, 'z'));
    lunatic->ConflictingBlock = std::make_shared<LightBlock>(LightBlock{sh, f.vals});
    // Validator 2 signed the conflicting block but is missing from this set, so the signers 0, 2
    // and 3 reduce to 0 and 3, with powers 4 and 1.
    auto common = *NewValidatorSet({f.vals->Validators[0]->Copy(), f.vals->Validators[3]->Copy()});
    auto got = lunatic->GetByzantineValidators(common.get(), trusted.get());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->Address, f.vals->Validators[0]->Address);
    EXPECT_EQ(got[1]->Address, f.vals->Validators[3]->Address);
  }
  // Amnesia: same header hashes, another round.
  {
    auto other_round = std::make_shared<SignedHeader>(*trusted);
    // The copied signed header still points to the commit of trusted, so the commit is cloned
    // before its round is changed.
    other_round->Commit = trusted->Commit->Clone();
    other_round->Commit->Round = 1;
    EXPECT_TRUE(ev->GetByzantineValidators(f.vals.get(), other_round.get()).empty());
  }
  // Equivocation: slots that signed both commits; the trusted commit has
  // validator 3 nil and only three slots' worth of commits.
  {
    // Slot by slot, CACC against CCCN: slot 0 signed both, slot 1 is absent from the first, slot 2
    // signed both, slot 3 is nil in the second. Slots 0 and 2 remain, with powers 4 and 2.
    auto t = MakeSignedHeader(f, 5, "CCCN");
    auto got = ev->GetByzantineValidators(f.vals.get(), t.get());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->VotingPower, 4);
    EXPECT_EQ(got[1]->VotingPower, 2);
  }
  EXPECT_TRUE(ev->GetByzantineValidators(nullptr, trusted.get()).empty());
  EXPECT_TRUE(ev->GetByzantineValidators(f.vals.get(), nullptr).empty());
}

TEST_F(EvidenceTest, StringForms) {
  auto ev = FixedDVE();
  EXPECT_EQ(ev->String(), "DuplicateVoteEvidence{VoteA: " + ev->VoteA->String() + ", VoteB: " +
                              ev->VoteB->String() + "}");

  auto lca = LCAOver(FullHeader(), 3);
  lca->ByzantineValidators = {Val(7, 4), Val(8, 2)};
  // Setting validators and time leaves the digest after the # equal to the vector for common
  // height 3, since neither enters the hash.
  lca->Timestamp = Time::Unix(1704067200, 0);
  EXPECT_EQ(lca->String(), "LightClientAttackEvidence{\n\t\tConflictingBlock: " +
                               lca->ConflictingBlock->StringIndented("") +
                               ",\n\t\tCommonHeight: 3,\n\t\tByzatineValidators: [" +
                               lca->ByzantineValidators[0]->String() + " " + lca->ByzantineValidators[1]->String() +
                               "],\n\t\tTotalVotingPower: 9,\n\t\tTimestamp: 2024-01-01 00:00:00 +0000 UTC}#"
                               "DBCF085ABECE563DC233020B0A3672D4B6B5DD475D93A3ED9F9A5EEC0E6DB481");

  EvidenceList list{ev, ev};
  // The two tabs follow the last item as well; they end an item rather than separate two.
  EXPECT_EQ(list.String(), ev->String() + "\t\t" + ev->String() + "\t\t");
}

TEST_F(EvidenceTest, BadEvidenceFromPeersPrintsWithoutCrashing) {
  // Evidence as decoded from a peer, without signed header or block:
  // logging it, directly or through the invalid-evidence error, must work.
  auto no_header = std::make_shared<LightClientAttackEvidence>();
  no_header->ConflictingBlock = std::make_shared<LightBlock>();
  auto no_block = std::make_shared<LightClientAttackEvidence>();
  for (const auto& ev : {no_header, no_block}) {
    Error err = NewErrInvalidEvidence(ev, ev->ValidateBasic());
    // A prefix test: rfind from position 0 can match only at the start. The shared prefix covers
    // both refusals, "conflicting block missing signed header" and "conflicting block is nil".
    EXPECT_EQ(err.Message().rfind("Invalid evidence: conflicting block ", 0), 0u) << err.Message();
    EXPECT_NE(err.Message().find(ev->String()), std::string::npos);
  }
  EXPECT_NE(no_header->String().find("ConflictingBlock: LightBlock{\n  nil-SignedHeader\n  nil-ValidatorSet\n}"),
            std::string::npos);
  EXPECT_NE(no_block->String().find("ConflictingBlock: nil-LightBlock,"), std::string::npos);
  // Duplicate-vote evidence whose votes carry a type no vote may have.
  auto bad_votes = FixedDVE();
  bad_votes->VoteA->Type = 7;
  Error err = NewErrInvalidEvidence(bad_votes, bad_votes->ValidateBasic());
  EXPECT_NE(err.Message().find("/7(Unknown)"), std::string::npos) << err.Message();
  // An empty Error is a legal reason and prints as "<nil>", like the absent evidence.
  EXPECT_EQ(NewErrInvalidEvidence(nullptr, {}).Message(), "Invalid evidence: <nil>. Evidence: <nil>");
  EXPECT_EQ(NewErrEvidenceOverflow(5, 7).Message(), "Too much evidence: Max 5, got 7");
}

TEST_F(EvidenceTest, HasComparesByHash) {
  auto ev = FixedDVE();
  auto copy = FixedDVE();
  auto other = FixedDVE();
  // ValidatorPower is part of the encoding, so 4 instead of 3 gives another hash even though the
  // votes are identical.
  other->ValidatorPower = 4;
  EvidenceList list{ev};
  EXPECT_TRUE(list.Has(*copy));
  EXPECT_FALSE(list.Has(*other));
  EXPECT_FALSE(EvidenceList{}.Has(*ev));
}

TEST_F(EvidenceTest, ProtoRoundTripOfBothKinds) {
  auto dve = *NewDuplicateVoteEvidence(SignedVote(f, 1, PrecommitType, b1, 3), SignedVote(f, 1, PrecommitType, b2, 3),
                                       TestTime(), f.vals.get());
  auto lca = std::make_shared<LightClientAttackEvidence>();
  // The slots cover a signature for the block, one for nil and an absent one, so the three forms
  // all pass through the conversion.
  lca->ConflictingBlock = MakeLightBlock(f, 5, "CNAC");
  lca->CommonHeight = 4;
  lca->ByzantineValidators = {f.vals->Validators[0]->Copy()};
  lca->TotalVotingPower = 10;
  lca->Timestamp = TestTime(5);
  for (const EvidencePtr& ev : std::vector<EvidencePtr>{dve, lca}) {
    auto pb = EvidenceToProto(ev.get());
    ASSERT_TRUE(pb);
    olvenar::types::Evidence parsed;
    // Goes through serialized bytes rather than handing the message straight back, so what is
    // tested is the form a peer would receive.
    ASSERT_TRUE(parsed.ParseFromString(pb->SerializeAsString()));
    auto [back, err] = EvidenceFromProto(&parsed);
    ASSERT_FALSE(err) << err.Message();
    // The stronger check for the light-client kind: a lost validator, power or time would change
    // Bytes but leave Hash equal.
    EXPECT_EQ(back->Bytes(), ev->Bytes());
    EXPECT_EQ(back->Hash(), ev->Hash());
    EXPECT_EQ(back->Time(), ev->Time());
  }
}

TEST_F(EvidenceTest, ProtoRefusals) {
  EXPECT_EQ(EvidenceToProto(nullptr).error().Message(), "nil evidence");
  EXPECT_EQ(EvidenceFromProto(nullptr).second.Message(), "nil evidence");
  EXPECT_EQ(DuplicateVoteEvidenceFromProto(nullptr).second.Message(), "nil duplicate vote evidence");
  EXPECT_EQ(LightClientAttackEvidenceFromProto(nullptr).second.Message(), "light_client_attack_evidence is required");

  // A wrapper with neither member of its one-of set.
  olvenar::types::Evidence neither;
  EXPECT_EQ(EvidenceFromProto(&neither).second.Message(), "evidence is not recognized");

  olvenar::types::Evidence lca_no_block;
  lca_no_block.mutable_light_client_attack_evidence()->set_common_height(1);
  auto [ev, err] = EvidenceFromProto(&lca_no_block);
  EXPECT_EQ(ev, nullptr);
  EXPECT_EQ(err.Message(), "nil light block");

  olvenar::types::Evidence lca_empty_block;
  // The mutable call alone creates the sub-message, so the block is present but empty and gives a
  // different error from the absent block above.
  lca_empty_block.mutable_light_client_attack_evidence()->mutable_conflicting_block();
  EXPECT_EQ(EvidenceFromProto(&lca_empty_block).second.Message(), "empty light block");

  // Without votes: the evidence comes back with its check's error.
  olvenar::types::Evidence no_votes;
  no_votes.mutable_duplicate_vote_evidence()->set_total_voting_power(1);
  auto [dve, derr] = EvidenceFromProto(&no_votes);
  // Evidence and error come back together here, so a non-null pointer does not mean success;
  // callers have to look at the error.
  ASSERT_NE(dve, nullptr);
  EXPECT_EQ(derr.Message(), "one or both of the votes are empty nil-Vote, nil-Vote");

  // A vote that fails its own check: that error, no evidence.
  olvenar::types::DuplicateVoteEvidence bad_vote = FixedDVE()->ToProto();
  bad_vote.mutable_vote_a()->set_height(-1);
  auto [none, verr] = DuplicateVoteEvidenceFromProto(&bad_vote);
  EXPECT_EQ(none, nullptr);
  // The message has no "invalid VoteA:" prefix, because the vote is refused during its own
  // conversion, before the evidence's ValidateBasic runs.
  EXPECT_EQ(verr.Message(), "negative or zero Height");

  // A timestamp its hash could not encode again.
  olvenar::types::DuplicateVoteEvidence bad_time = FixedDVE()->ToProto();
  // Protobuf timestamps allow nanos from 0 to 999,999,999, so -1 is out of range.
  bad_time.mutable_timestamp()->set_nanos(-1);
  EXPECT_TRUE(DuplicateVoteEvidenceFromProto(&bad_time).second);
}

// A third kind, used to reach the branch of EvidenceToProto for types it does not know.
class UnknownEvidence final : public Evidence {
 public:
  std::vector<olvenar::aci::Misbehavior> ACI() const override { return {}; }
  framework::core::Bytes Bytes() const override { return {}; }
  framework::core::Bytes Hash() const override { return {}; }
  int64_t Height() const override { return 0; }
  std::string String() const override { return "?"; }
  framework::core::Time Time() const override { return {}; }
  Error ValidateBasic() const override { return {}; }
};

TEST_F(EvidenceTest, UnknownKindHasNoProtoForm) {
  UnknownEvidence u;
  auto pb = EvidenceToProto(&u);
  ASSERT_FALSE(pb);
  // Compares the prefix alone, since the printed type name follows it.
  EXPECT_EQ(pb.error().Message().rfind("toproto: evidence is not recognized: ", 0), 0u);
}


// The engine JSON of FixedDVE, from tests/oracles/block_evidence_vectors.py.
constexpr const char* kFixedDVEJSON =
    R"({"type":"olvenar/DuplicateVoteEvidence","value":{"vote_a":{"type":2,"height":"3","round":1,"bloc)"
    R"(k_id":{"hash":"1111111111111111111111111111111111111111111111111111111111111111","parts":{"total)"
    R"(":1,"hash":"1212121212121212121212121212121212121212121212121212121212121212"}},"timestamp":"202)"
    R"(3-11-14T22:13:20.0000005Z","validator_address":"0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B","valid)"
    R"(ator_index":0,"signature":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaW)"
    R"(lpaWlpaWlpaWlpaWg==","extension":null,"extension_signature":null},"vote_b":{"type":2,"height":"3)"
    R"(","round":1,"block_id":{"hash":"2121212121212121212121212121212121212121212121212121212121212121)"
    R"(","parts":{"total":1,"hash":"2222222222222222222222222222222222222222222222222222222222222222"}})"
    R"(,"timestamp":"2023-11-14T22:13:21.0000005Z","validator_address":"0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0)"
    R"(B0B0B0B0B","validator_index":0,"signature":"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpa)"
    R"(WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWg==","extension":null,"extension_signature":null},"TotalVotingP)"
    R"(ower":"10","ValidatorPower":"3","Timestamp":"2023-11-14T22:15:00Z"}})";

class EvidenceJSON : public ::testing::Test {
 protected:
  // Runs before each test in this group, so registration is repeated within one process and has to
  // tolerate that. The key types are needed as well, because validators inside the evidence carry
  // public keys.
  void SetUp() override {
    engine::crypto::ed25519::RegisterJSONTypes();
    RegisterEvidenceJSONTypes();
  }
};

TEST_F(EvidenceJSON, DuplicateVoteFixedText) {
  auto ev = FixedDVE();
  auto js = engine::libs::json::Marshal(*ev);
  ASSERT_TRUE(js);
  // Fixes the member order, the type wrapper around a value marshalled directly, and 64-bit
  // integers written as strings ("3", "10") while round stays a number.
  EXPECT_EQ(*js, kFixedDVEJSON);
  DuplicateVoteEvidence back;
  ASSERT_FALSE(engine::libs::json::Unmarshal(kFixedDVEJSON, &back));
  EXPECT_EQ(back.Bytes(), ev->Bytes());
}

TEST_F(EvidenceJSON, RefusesWhatCouldNotBeHashed) {
  // Outside input: a time the protobuf form cannot hold, or a validator
  // without a key, would make Bytes abort later.
  std::string far = kFixedDVEJSON;
  // The 28 characters are the whole timestamp of vote_a; vote_b ends in 21 seconds and is not
  // touched. Year 0 lies just below the first year the protobuf form can hold.
  far.replace(far.find("2023-11-14T22:13:20.0000005Z"), 28, "0000-11-14T22:13:20.0000005Z");
  DuplicateVoteEvidence dve;
  EXPECT_TRUE(engine::libs::json::Unmarshal(far, &dve));

  Fixture f = MakeValidators(1);
  auto lca = LCAOver(FullHeader(), 2);
  auto keyless = f.vals->Validators[0]->Copy();
  // Marshalling such a validator still succeeds, as asserted below; the refusal happens on
  // decoding. The key is dropped from a copy, leaving the set's validator whole.
  keyless->PubKey.reset();
  lca->ByzantineValidators = {keyless};
  auto js = engine::libs::json::Marshal(*lca);
  ASSERT_TRUE(js);
  LightClientAttackEvidence back;
  EXPECT_TRUE(engine::libs::json::Unmarshal(*js, &back));
}

TEST_F(EvidenceJSON, InterfaceSlotsRoundTripBothKinds) {
  Fixture f = MakeValidators(3);
  auto lca = std::make_shared<LightClientAttackEvidence>();
  lca->ConflictingBlock = MakeLightBlock(f, 5, "CNA");
  lca->CommonHeight = 4;
  lca->ByzantineValidators = {f.vals->Validators[0]->Copy()};
  lca->TotalVotingPower = 3;
  lca->Timestamp = TestTime(4);
  // The list holds base-class pointers, so the decoder has to pick the concrete type from the
  // registered name in "type".
  struct Holder {
    std::vector<EvidencePtr> list;
    static auto JSONFields() { return std::tuple{engine::libs::json::Field("list", &Holder::list)}; }
  };
  Holder h{{FixedDVE(), lca}};
  auto js = engine::libs::json::Marshal(h);
  ASSERT_TRUE(js) << js.error().Message();
  EXPECT_NE(js->find(R"({"type":"olvenar/LightClientAttackEvidence","value":{"ConflictingBlock":{"signed_header":)"),
            std::string::npos);
  EXPECT_NE(js->find(R"("ByzantineValidators":[{"address":")"), std::string::npos);
  Holder back;
  ASSERT_FALSE(engine::libs::json::Unmarshal(*js, &back));
  ASSERT_EQ(back.list.size(), 2u);
  EXPECT_EQ(back.list[0]->Hash(), h.list[0]->Hash());
  // Bytes rather than Hash for the light-client kind, so that validators, powers and time are
  // compared too.
  EXPECT_EQ(back.list[1]->Bytes(), h.list[1]->Bytes());
  EXPECT_FALSE(back.list[1]->ValidateBasic());
}

}  // namespace
}  // namespace engine::types
