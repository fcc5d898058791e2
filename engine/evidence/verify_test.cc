/*
 * Exercises the expiry rule and both kinds of evidence proof, mostly through the pool's verify, so
 * that the pool's own checks of header and timestamp are covered as well. The tables build fresh
 * evidence for each case, usually valid evidence with one thing changed, and compare the error
 * text, where an empty text means success. Since verification stops at the first failure, the
 * texts also pin the order of the checks. Two tests call the verifying functions directly, to pass
 * a validator set or a trusted header that the pool would not choose itself.
 */
#include "engine/evidence/verify.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/evidence/pool_test_util.h"
#include "engine/types/canonical.h"

namespace engine::evidence {
namespace {

using namespace testutil;  // NOLINT

TEST(EvidenceExpiry, BothLimitsMustBePassedStrictly) {
  types::EvidenceParams p;
  p.MaxAgeNumBlocks = 100;
  p.MaxAgeDuration = 3600LL * 1000000000;  // 1 h
  const Time now = Time::Unix(1700000000, 500);
  struct Case {
    const char* name;
    int64_t blocks_ago;
    int64_t ns_ago;
    bool expired;
  };
  // With the limits at 100 blocks and one hour, each row moves one age to or past its limit. Only
  // the first row is strictly past both; negative ages stand for evidence newer than the present.
  const Case cases[] = {
      {"both passed", 101, p.MaxAgeDuration + 1, true},
      {"blocks exactly at the limit", 100, p.MaxAgeDuration + 1, false},
      {"time exactly at the limit", 101, p.MaxAgeDuration, false},
      {"only blocks passed", 500, 10, false},
      {"only time passed", 3, p.MaxAgeDuration * 10, false},
      {"from the future", -5, -5, false},
  };
  for (const auto& c : cases) {
    // The nanosecond argument goes far below zero, for the first row 500 - 3600000000001 =
    // -3599999999501, and Time::Unix has to carry it into the seconds.
    const Time ev = Time::Unix(now.UnixSeconds(), now.Nanosecond() - c.ns_ago);
    // The present height is 1000, so 101 blocks ago is height 899 and -5 is height 1005.
    EXPECT_EQ(IsEvidenceExpired(1000, now, 1000 - c.blocks_ago, ev, p), c.expired) << c.name;
  }
  // Ages past the int64 range in nanoseconds or heights do not wrap.
  EXPECT_TRUE(IsEvidenceExpired(INT64_MAX, Time::Date(9999, 1, 1, 0, 0, 0, 0), INT64_MIN + 1, Time(), p));
  // The mirror image: both ages are hugely negative, and a wrap to a positive number would make
  // the evidence look expired.
  EXPECT_FALSE(IsEvidenceExpired(INT64_MIN + 1, Time(), INT64_MAX, Time::Date(9999, 1, 1, 0, 0, 0, 0), p));
}

// A vote re-signed by its validator after a change.
et::VotePtr Resigned(const Chain& c, et::VotePtr v, int idx, const std::function<void(et::Vote&)>& change) {
  // Works on a copy, so the vote passed in stays as it was. The change comes before ToProto
  // because the new signature has to cover the changed content. The index must be that of the
  // vote's own validator, or the result is signed with the wrong key.
  auto out = v->Copy();
  change(*out);
  auto pb = out->ToProto();
  c.f.signers[static_cast<size_t>(idx)]->SignVote(kChainID, pb);
  out->Signature = pb.signature();
  return out;
}

TEST(EvidenceVerify, CommonChecksInOrder) {
  Chain c(10);
  auto pool = c.NewPool();
  const std::string t5 = TestTime(5).String();
  struct Case {
    const char* name;
    std::function<et::EvidencePtr()> make;
    std::string want;  // empty: passes
  };
  // The lambdas run only in the loop below, one piece of evidence per row. The chain ends at
  // height 10, so height 11 is the first without a header.
  const Case cases[] = {
      {"valid", [&] { return c.DVE(5); }, ""},
      {"above the latest block", [&] { return c.DVE(11); }, "don't have header #11"},
      {"time one nanosecond off",
       [&] {
         auto e = c.DVE(5);
         // The smallest possible difference: one nanosecond is enough for a refusal.
         e->Timestamp = Time::Unix(TestTime(5).UnixSeconds(), TestTime(5).Nanosecond() + 1);
         return e;
       },
       "evidence has a different time to the block it is associated with (" +
           Time::Unix(TestTime(5).UnixSeconds(), TestTime(5).Nanosecond() + 1).String() + " != " + t5 + ")"},
      {"the same instant at another offset",
       [&] {
         auto e = c.DVE(5);
         // Only the offset changes, not the instant, so the times must be compared as instants and
         // not by their fields or text.
         e->Timestamp = TestTime(5).In(3600);
         return e;
       },
       ""},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(pool->verify(*cs.make()).Message(), cs.want) << cs.name;
  }
}

TEST(EvidenceVerify, ExpiredOnlyWhenBothLimitsPass) {
  struct Case {
    const char* name;
    int64_t now_height;
    int64_t now_offset_s;  // LastBlockTime = TestTime(now_offset_s)
    bool expired;
  };
  const int64_t day2 = 48 * 3600;
  // The evidence is at height 5 and the block limit is 100000. 100006 - 5 = 100001 is one block
  // over, while 20 - 5 = 15 is far below; 5 + 172800 + 1 puts the time one second over 48 hours.
  const Case cases[] = {
      {"100001 blocks but an hour old", 100006, 5 + 3600, false},
      {"48 h old but few blocks", 20, 5 + day2 + 1, false},
      {"both passed", 100006, 5 + day2 + 1, true},
  };
  for (const auto& cs : cases) {
    Chain c(10);
    // The state claims a height far above the ten blocks the chain really has. That is enough
    // here, since only block 5 is needed, and it is set before the pool is made from it.
    c.states->state = c.StateAt(cs.now_height, 100000, 48 * kHour, TestTime(cs.now_offset_s));
    auto pool = c.NewPool();
    const Error err = pool->verify(*c.DVE(5));
    if (!cs.expired) {
      EXPECT_FALSE(err) << cs.name << ": " << err.Message();
      continue;
    }
    // The text names the oldest values still allowed: 100006 - 100000 = 6, just above the
    // evidence's height 5, and the time of the last block less 48 hours.
    EXPECT_EQ(err.Message(),
              fmt::format("evidence from height 5 (created at: {}) is too old; min height is {} and "
                          "evidence can not be older than {}",
                          TestTime(5).String(), cs.now_height - 100000, TestTime(cs.now_offset_s - day2).String()))
        << cs.name;
  }
}

TEST(EvidenceVerify, DuplicateVoteChecksInOrder) {
  Chain c(10);
  auto pool = c.NewPool();
  // The cases rest on evidence by validator 0, so its address is the one expected in the messages.
  const auto addr = c.f.vals->Validators[0]->Address.String();
  struct Case {
    const char* name;
    std::function<void(et::DuplicateVoteEvidence&)> change;
    std::string want;  // a prefix when it ends with '*'
  };
  const Case cases[] = {
      {"not a validator",
       [&](et::DuplicateVoteEvidence& e) {
         // Votes are held by pointer, so each case replaces the vote with a copy before changing
         // it.
         e.VoteA = e.VoteA->Copy();
         e.VoteA->ValidatorAddress = et::HexBytes(std::string(20, '\x77'));
       },
       "address 7777777777777777777777777777777777777777 was not a validator at height 5"},
      // Both signatures are broken too: the rounds are looked at first.
      {"rounds differ",
       [&](et::DuplicateVoteEvidence& e) {
         e.VoteB = e.VoteB->Copy();
         e.VoteB->Round = 1;
         e.VoteA = e.VoteA->Copy();
         e.VoteA->Signature = std::string(64, '\x01');
       },
       "h/r/s does not match: 5/0/SIGNED_MSG_TYPE_PREVOTE vs 5/1/SIGNED_MSG_TYPE_PREVOTE"},
      {"types differ",
       [&](et::DuplicateVoteEvidence& e) {
         // Signed again after the change, so the differing type is the only thing wrong with this
         // vote.
         e.VoteB = Resigned(c, e.VoteB, 0, [](et::Vote& v) { v.Type = et::PrecommitType; });
       },
       "h/r/s does not match: 5/0/SIGNED_MSG_TYPE_PREVOTE vs 5/0/SIGNED_MSG_TYPE_PRECOMMIT"},
      {"addresses differ",
       [&](et::DuplicateVoteEvidence& e) {
         // Vote A still names validator 0, so the lookup succeeds and the failure comes from
         // comparing the two addresses. The stale signature does not matter, as signatures are
         // verified later.
         e.VoteB = e.VoteB->Copy();
         e.VoteB->ValidatorAddress = c.f.vals->Validators[1]->Address;
       },
       "validator addresses do not match: " + addr + " vs " + c.f.vals->Validators[1]->Address.String()},
      // Both votes correctly signed, for one block.
      {"same block IDs",
       [&](et::DuplicateVoteEvidence& e) {
         // Re-signing keeps vote B's signature valid, so the refusal can only come from the equal
         // block IDs.
         e.VoteB = Resigned(c, e.VoteB, 0, [&](et::Vote& v) { v.BlockID = e.VoteA->BlockID; });
       },
       "block IDs are the same (*"},
      {"validator power", [&](et::DuplicateVoteEvidence& e) { e.ValidatorPower = 3; },
       "validator power from evidence and our validator set does not match (3 != 4)"},
      {"total power", [&](et::DuplicateVoteEvidence& e) { e.TotalVotingPower = 11; },
       "total voting power from the evidence and our validator set does not match (11 != 10)"},
      {"forged vote A",
       [&](et::DuplicateVoteEvidence& e) {
         e.VoteA = e.VoteA->Copy();
         // Flipping one bit keeps the signature's length, so it is the verification that fails and
         // not a check of the size.
         e.VoteA->Signature[0] ^= 1;
       },
       "verifying VoteA: invalid signature"},
      {"forged vote B",
       [&](et::DuplicateVoteEvidence& e) {
         // Vote A is left intact, so its check passes first and the error names VoteB.
         e.VoteB = e.VoteB->Copy();
         e.VoteB->Signature[0] ^= 1;
       },
       "verifying VoteB: invalid signature"},
      {"an extension plays no part",
       [&](et::DuplicateVoteEvidence& e) {
         // The vote's signature is not renewed and still verifies, and the made-up extension
         // signature is not looked at.
         e.VoteB = e.VoteB->Copy();
         e.VoteB->Extension = "x";
         e.VoteB->ExtensionSignature = std::string(64, '\x02');
       },
       ""},
  };
  for (const auto& cs : cases) {
    auto ev = c.DVE(5);  // validator 0 has power 4
    cs.change(*ev);
    const std::string got = pool->verify(*ev).Message();
    // The star is cut from the expected text and the result is clipped to the same length. A
    // result shorter than the prefix still fails.
    if (!cs.want.empty() && cs.want.back() == '*') {
      EXPECT_EQ(got.substr(0, cs.want.size() - 1), cs.want.substr(0, cs.want.size() - 1)) << cs.name;
    } else {
      EXPECT_EQ(got, cs.want) << cs.name;
    }
  }
  // The table could only give a prefix for this case, because the block ID is not known until the
  // evidence is made; here the whole text is compared.
  auto same = c.DVE(5);
  same->VoteB = Resigned(c, same->VoteB, 0, [&](et::Vote& v) { v.BlockID = same->VoteA->BlockID; });
  EXPECT_EQ(pool->verify(*same).Message(),
            "block IDs are the same (" + same->VoteA->BlockID.String() + ") - not a real duplicate vote");
  // Checks the error's identity as well as its text: the cause set by verifySignature must survive
  // the way through the pool.
  EXPECT_TRUE(fe::Is(pool->verify(*c.ForgedB(5)), et::ErrVoteInvalidSignature));
}

TEST(EvidenceVerify, DuplicateVoteKeyMustDeriveTheAddress) {
  Chain c(10);
  auto ev = c.DVE(5);
  // Changed on a copy, because the chain's own set supplies the other key and the expected texts.
  auto vals = c.f.vals->Copy();
  // The set names validator 0's address with validator 1's key.
  vals->Validators[0]->PubKey = c.f.vals->Validators[1]->PubKey;
  const auto& key = *c.f.vals->Validators[1]->PubKey;
  // Called directly, since the pool would use its own set with matching keys. The lookup by vote
  // A's address still finds entry 0, and the key check comes before the powers and signatures, so
  // this is the text returned.
  EXPECT_EQ(VerifyDuplicateVote(*ev, kChainID, *vals).Message(), "address (" + ev->VoteA->ValidatorAddress.String() +
                                                                     ") doesn't match pubkey (" + key.String() + " - " +
                                                                     key.Address().String() + ")");
}

TEST(EvidenceVerify, LightClientAttacks) {
  Chain c(10);
  auto pool = c.NewPool();
  auto other = MakeValidators(4, {1, 2, 3, 4});
  for (size_t i = 0; i < 4; ++i) other.signers[i] = std::make_shared<TestSigner>(100 + static_cast<int>(i));
  struct Case {
    const char* name;
    std::function<et::LightClientAttackEvidencePtr()> make;
    std::string want;  // a prefix when it ends with '*'
  };
  // A lunatic attack whose i-th byzantine validator is changed.
  auto byzantine = [&c](size_t i, std::function<void(et::Validator&)> change) {
    // The returned lambda outlives this call, so it holds the index and the change by value; only
    // the chain is held by reference.
    return [&c, i, change] {
      auto e = c.Lunatic(4, 7);
      // The entry is replaced with a copy first, so the change cannot reach another holder of the
      // same validator.
      e->ByzantineValidators[i] = e->ByzantineValidators[i]->Copy();
      change(*e->ByzantineValidators[i]);
      return e;
    };
  };
  const Case cases[] = {
      {"lunatic", [&] { return c.Lunatic(4, 7); }, ""},
      // Equal heights: another data hash is a correctly derived header.
      {"equivocation",
       [&] {
         // Both heights are 6, so the test against the common validators is skipped and the header
         // must count as correctly derived.
         auto h = MakeHeader(6, *c.f.vals);
         h.DataHash = et::HexBytes(std::string(32, 'q'));
         return c.Attack(h, 6);
       },
       ""},
      // Only the power-1 validator: a tenth, below a third.
      {"too few trusted signers",
       [&] {
         // Heights 7 and 4 differ, so the common validators are asked first. The signers hold 1 of
         // 10, not more than a third, and the error comes from that check and not from the block's
         // own commit.
         auto h = MakeHeader(7, *c.f.vals);
         h.AppHash = et::HexBytes(std::string(32, 'z'));
         return c.Attack(h, 4, "AAAC");
       },
       "skipping verification of conflicting block failed: *"},
      {"equal heights, not derived",
       [&] {
         auto h = MakeHeader(6, *c.f.vals);
         // Unlike the data hash above, the application hash is a derived field, so the same
         // construction at equal heights is refused before any commit is verified.
         h.AppHash = et::HexBytes(std::string(32, 'z'));
         return c.Attack(h, 6);
       },
       "common height is the same as conflicting block height so expected the conflicting block to be correctly "
       "derived yet it wasn't"},
      {"signers are not the block's validators",
       [&] {
         auto e = c.Lunatic(4, 7);
         // The light block is copied before its set is replaced. The commit keeps its signers from
         // the common set, so the first check passes and the second, against the one validator now
         // named, fails.
         e->ConflictingBlock = std::make_shared<et::LightBlock>(*e->ConflictingBlock);
         e->ConflictingBlock->ValidatorSet = *et::NewValidatorSet({other.vals->Validators[0]->Copy()});
         return e;
       },
       "invalid commit from conflicting block: *"},
      {"total power",
       [&] {
         auto e = c.Lunatic(4, 7);
         // The powers are 4, 3, 2 and 1, in total 10. Both commit checks come earlier and pass, as
         // this evidence is otherwise valid.
         e->TotalVotingPower = 9;
         return e;
       },
       "total voting power from the evidence and our validator set does not match (9 != 10)"},
      {"our own header", [&] { return c.Attack(MakeHeader(7, *c.f.vals), 4); },
       "trusted header hash matches the evidence's conflicting header hash: " +
           MakeHeader(7, *c.f.vals).Hash().String()},
      {"byzantine validators out of order",
       [&] {
         auto e = c.Lunatic(4, 7);
         // The same four validators are named, so only the comparison by index can notice the
         // swap; it stops at index 0.
         std::swap(e->ByzantineValidators[0], e->ByzantineValidators[1]);
         return e;
       },
       "evidence contained an unexpected byzantine validator address; expected: " +
           c.f.vals->Validators[0]->Address.String() + ", got: " + c.f.vals->Validators[1]->Address.String()},
      {"one byzantine validator missing",
       [&] {
         auto e = c.Lunatic(4, 7);
         // Leaves a correct prefix of the list, so the sizes must be compared before the entries.
         e->ByzantineValidators.pop_back();
         return e;
       },
       "expected 4 byzantine validators from evidence but got 3"},
      {"byzantine power", byzantine(2, [](et::Validator& v) { v.VotingPower = 7; }),
       "evidence contained unexpected byzantine validator power; expected 2, got 7"},
      {"byzantine key absent", byzantine(1, [](et::Validator& v) { v.PubKey = nullptr; }),
       "byzantine validator at index 1 has nil pubkey"},
      {"byzantine key of another", byzantine(1, [&](et::Validator& v) { v.PubKey = c.f.vals->Validators[3]->PubKey; }),
       "byzantine validator at index 1 has address " + c.f.vals->Validators[1]->Address.String() +
           " that does not match pubkey address " + c.f.vals->Validators[3]->Address.String()},
      // Signatures of another round at one height: nobody to blame, and a
      // decoded list (here empty) is always present.
      {"amnesia",
       [&] {
         auto h = MakeHeader(6, *c.f.vals);
         h.DataHash = et::HexBytes(std::string(32, 'q'));
         auto e = c.Attack(h, 6);
         // The round is part of what a vote signs, so after this change all four signatures are
         // made again for height 6 and round 1. Otherwise the commit check would fail before the
         // byzantine validators are looked at.
         e->ConflictingBlock->SignedHeader->Commit->Round = 1;
         for (size_t i = 0; i < 4; ++i) {
           auto v = SignedVote(c.f, static_cast<int>(i), et::PrecommitType,
                               e->ConflictingBlock->SignedHeader->Commit->BlockID, 6, 1);
           e->ConflictingBlock->SignedHeader->Commit->Signatures[i] = et::VoteCommitSig(v.get());
         }
         // Claimed and expected lists are now both empty and still do not count as a match, hence
         // the "got 0".
         e->ByzantineValidators.clear();
         return e;
       },
       "expected nil validators from an amnesia light client attack but got 0"},
      // Above the latest block: judged against the latest header.
      {"above the chain, latest header later",
       [&] {
         auto h = MakeHeader(12, *c.f.vals);
         // Height 12 has no header of its own, so the latest one, at height 10, is the trusted
         // header. A time of 9 is not after its time of 10, which breaks the rule that time grows
         // with height. The next case has time 12, and there the refusal has the pool's own
         // wording.
         h.Time = TestTime(9);
         return c.Attack(h, 4);
       },
       ""},
      {"above the chain, latest header earlier", [&] { return c.Lunatic(4, 12); },
       "latest block time (" + TestTime(10).String() + ") is before conflicting block time (" + TestTime(12).String() +
           ")"},
      {"common header missing", [&] { return c.Lunatic(11, 12); }, "don't have header #11"},
  };
  for (const auto& cs : cases) {
    // Evidence is built inside the loop, so a change made by one case cannot leak into the next.
    const std::string got = pool->verify(*cs.make()).Message();
    if (!cs.want.empty() && cs.want.back() == '*') {
      EXPECT_EQ(got.substr(0, cs.want.size() - 1), cs.want.substr(0, cs.want.size() - 1)) << cs.name << ": " << got;
    } else {
      EXPECT_EQ(got, cs.want) << cs.name;
    }
  }
}

TEST(EvidenceVerify, LightClientAttackTimeMustNotIncrease) {
  Chain c(10);
  // A trusted header below the conflicting one and older than it: the
  // conflicting block is ordinary forward progress.
  auto ev = c.Lunatic(4, 7);
  // The common header at height 4 differs from the conflicting height 7, so the commit is first
  // weighed against the common validators and passes.
  et::SignedHeader common{std::make_shared<et::Header>(c.blocks->LoadBlockMeta(4)->Header),
                          c.blocks->LoadBlockCommit(4)};
  // The chain does have block 7, and the pool would compare with that one. Passing block 6 by hand
  // is what puts the trusted header below the conflicting one.
  et::SignedHeader trusted{std::make_shared<et::Header>(c.blocks->LoadBlockMeta(6)->Header),
                           c.blocks->LoadBlockCommit(6)};
  auto vals = c.f.vals->Copy();
  // The commits and the total power are valid, so the time check is the first to fail: height 7 >
  // 6 and time 7 is after 6.
  EXPECT_EQ(VerifyLightClientAttack(*ev, common, trusted, *vals).Message(),
            "conflicting block doesn't violate monotonically increasing time (" + TestTime(7).String() + " is after " +
                TestTime(6).String() + ")");
}

}  // namespace
}  // namespace engine::evidence
