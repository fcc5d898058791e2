/*
 * Runs the commit checks through both verification paths and compares results, messages and the
 * number of signature checks. The parameterised suite repeats its assertions for a set that
 * batches and for one whose keys are wrapped to force single verification; Make builds either.
 * Flag strings give one letter per slot: C for the block, N for nil, A for absent. The shared
 * counter moves through wrapped keys alone, so in batch mode it stays at zero. The plain tests at
 * the end cover an empty set, agreement between the modes, and vote extensions.
 */
#include "engine/types/validation.h"

#include <atomic>

#include <gtest/gtest.h>

#include "engine/types/errors/errors.h"
#include "engine/types/vote_set.h"
#include "engine/types/vote_test_util.h"

namespace engine::types {
namespace {

using namespace testutil;
namespace fe = framework::errors;
using engine::libs::math::Fraction;

// A key that verifies like the key it wraps but names another type, and
// counts its signature checks. A set of such keys is verified singly.
class CountingKey final : public engine::crypto::PubKey {
 public:
  // The counter is borrowed and must outlive the key; it is incremented without a null check.
  CountingKey(engine::crypto::PubKeyPtr inner, std::atomic<int>* calls) : inner_(std::move(inner)), calls_(calls) {}
  engine::crypto::Address Address() const override { return inner_->Address(); }
  framework::core::Bytes Bytes() const override { return inner_->Bytes(); }
  bool Equals(const PubKey& o) const override { return inner_->Equals(o); }
  // Must stay a name that batch verification does not support, or single mode would quietly test
  // the batch path.
  std::string Type() const override { return "counted"; }
  bool VerifySignature(framework::core::BytesView m, framework::core::BytesView s) const noexcept override {
    // Counts before delegating, so failed checks are included. The method is const, but the
    // counter sits behind a pointer and can still change.
    ++*calls_;
    return inner_->VerifySignature(m, s);
  }
  std::string String() const override { return inner_->String(); }

 private:
  engine::crypto::PubKeyPtr inner_;
  std::atomic<int>* calls_;
};

enum class Mode { Batch, Single };

// A fixture whose set is verified in the given mode: ed25519 keys batch;
// the same keys behind CountingKey are verified one by one.
Fixture Make(int n, Mode mode, std::atomic<int>* calls, std::vector<int64_t> powers = {}) {
  auto f = MakeValidators(n, std::move(powers));
  if (mode == Mode::Single) {
    // Swaps the key alone. The wrapper forwards Address, so the validators still match the slots
    // of commits signed by the same fixture.
    for (auto& v : f.vals->Validators) v->PubKey = std::make_shared<CountingKey>(v->PubKey, calls);
    // Has to follow the swap, so that the set's key-type check sees the wrapped keys.
    f.vals->checkAllKeysHaveSameType();
  }
  return f;
}

class VerifyCommitModes : public ::testing::TestWithParam<Mode> {
 protected:
  // The framework builds a new fixture object for each test, so the count starts at zero every
  // time.
  std::atomic<int> calls{0};
};

TEST_P(VerifyCommitModes, BasicChecks) {
  auto f = Make(4, GetParam(), &calls);
  auto bid = MakeBlockID();
  // Three slots against four validators, with the height and block ID right, so the size check is
  // what fails.
  auto c3 = MakeCommit(Make(3, GetParam(), &calls), bid, 5, "CCC");
  auto err = VerifyCommit(kChainID, f.vals.get(), bid, 5, c3.get());
  auto* size = fe::As<errors::ErrInvalidCommitSignatures>(err);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(err.Message(), "Invalid commit -- wrong set size: 4 vs 3");
  auto c = MakeCommit(f, bid, 5, "CCCC");
  // The requested height is 6 and the commit's is 5; the message puts the requested one first.
  err = VerifyCommitLight(kChainID, f.vals.get(), bid, 6, c.get());
  ASSERT_NE(fe::As<errors::ErrInvalidCommitHeight>(err), nullptr);
  EXPECT_EQ(err.Message(), "Invalid commit -- wrong height: 6 vs 5");
  EXPECT_EQ(VerifyCommit(kChainID, f.vals.get(), MakeBlockID('z'), 5, c.get()).Message(),
            "invalid commit -- wrong block ID: want " + MakeBlockID('z').String() + ", got " + bid.String());
  EXPECT_EQ(VerifyCommit(kChainID, nullptr, bid, 5, c.get()).Message(), "nil validator set");
  EXPECT_EQ(VerifyCommit(kChainID, f.vals.get(), bid, 5, nullptr).Message(), "nil commit");
  EXPECT_EQ(calls.load(), 0);  // nothing verified before the basic checks pass
}

TEST_P(VerifyCommitModes, PowerThresholds) {
  auto f = Make(4, GetParam(), &calls);
  auto bid = MakeBlockID();
  // Four validators of power 1 give a bound of 4 * 2 / 3 = 2, and three block votes exceed it.
  EXPECT_TRUE(VerifyCommit(kChainID, f.vals.get(), bid, 1, MakeCommit(f, bid, 1, "CCCA").get()).IsAbsent());
  // Two block votes equal the bound, which is not enough. The nil votes are verified but add
  // nothing.
  auto err = VerifyCommit(kChainID, f.vals.get(), bid, 1, MakeCommit(f, bid, 1, "CCNN").get());
  auto* ne = fe::As<ErrNotEnoughVotingPowerSigned>(err);
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->Got, 2);
  EXPECT_EQ(ne->Needed, 2);
  EXPECT_EQ(err.Message(), "invalid commit -- insufficient voting power: got 2, needed more than 2");
  // The light check skips the nil vote in slot 1 and reaches 3 at the last slot.
  EXPECT_TRUE(VerifyCommitLight(kChainID, f.vals.get(), bid, 1, MakeCommit(f, bid, 1, "CNCC").get()).IsAbsent());
}

TEST_P(VerifyCommitModes, BadSignaturesAndWhichVariantSeesThem) {
  auto f = Make(4, GetParam(), &calls);
  auto bid = MakeBlockID();
  auto c = MakeCommit(f, bid, 1, "CCCN");
  c->Signatures[3].Signature[0] ^= 1;  // a bad nil precommit
  auto sig3 = framework::core::HexUpper(c->Signatures[3].Signature);
  // The full check verifies nil precommits too, so it finds the damage that the light check on the
  // next line skips.
  EXPECT_EQ(VerifyCommit(kChainID, f.vals.get(), bid, 1, c.get()).Message(), "wrong signature (#3): " + sig3);
  EXPECT_TRUE(VerifyCommitLight(kChainID, f.vals.get(), bid, 1, c.get()).IsAbsent());

  auto late = MakeCommit(f, bid, 1, "CCCC");
  late->Signatures[3].Signature[0] ^= 1;
  // The tally reaches 3 at slot 2 and the walk stops, so the broken slot 3 is not looked at. The
  // all-signatures variant below goes on and finds it.
  EXPECT_TRUE(VerifyCommitLight(kChainID, f.vals.get(), bid, 1, late.get()).IsAbsent());
  EXPECT_EQ(VerifyCommitLightAllSignatures(kChainID, f.vals.get(), bid, 1, late.get()).Message(),
            "wrong signature (#3): " + framework::core::HexUpper(late->Signatures[3].Signature));

  // Too little power and a bad signature first: batch mode reports the
  // power before checking any signature, single mode the signature.
  auto weak = MakeCommit(f, bid, 1, "CCAA");
  weak->Signatures[0].Signature[0] ^= 1;
  auto err = VerifyCommit(kChainID, f.vals.get(), bid, 1, weak.get());
  if (GetParam() == Mode::Batch) {
    EXPECT_NE(fe::As<ErrNotEnoughVotingPowerSigned>(err), nullptr) << err.Message();
  } else {
    EXPECT_EQ(err.Message(), "wrong signature (#0): " + framework::core::HexUpper(weak->Signatures[0].Signature));
  }

  auto mismatch = MakeCommit(f, bid, 1, "CCCC");
  // Slot 1 now claims validator 2's address. Full verification goes by index, so this is reported
  // as a mismatch and not as a double vote.
  mismatch->Signatures[1].ValidatorAddress = f.vals->Validators[2]->Address;
  EXPECT_EQ(VerifyCommit(kChainID, f.vals.get(), bid, 1, mismatch.get()).Message(),
            "validator address mismatch at index 1: expected " + f.vals->Validators[1]->Address.String() + ", got " +
                f.vals->Validators[2]->Address.String());
}

// Commits come from peers: a slot flag outside absent/commit/nil must be
// refused in both modes with the same text, never reach the sign bytes.
TEST_P(VerifyCommitModes, UnknownSlotFlagIsRefused) {
  auto f = Make(4, GetParam(), &calls);
  auto bid = MakeBlockID();
  // None of these values is the absent, commit or nil flag.
  for (uint8_t flag : {uint8_t{0}, uint8_t{4}, uint8_t{9}}) {
    auto c = MakeCommit(f, bid, 1, "CCCC");
    c->Signatures[1].BlockIDFlag = flag;
    // The single path wraps a cause from ValidateBasic and the batch path has none, yet the
    // message must read the same in both.
    auto want = "invalid signatures from " + f.vals->Validators[1]->String() + " at index 1";
    EXPECT_EQ(VerifyCommit(kChainID, f.vals.get(), bid, 1, c.get()).Message(), want);
    EXPECT_EQ(VerifyCommitLightAllSignatures(kChainID, f.vals.get(), bid, 1, c.get()).Message(), want);
    EXPECT_EQ(VerifyCommitLightTrustingAllSignatures(kChainID, f.vals.get(), c.get(), Fraction{1, 3}).Message(),
              want);
  }
}

TEST_P(VerifyCommitModes, Trusting) {
  auto f = Make(4, GetParam(), &calls);
  auto bid = MakeBlockID();
  auto c = MakeCommit(f, bid, 9, "CCCC");
  // The bound is 4 * 1 / 3 = 1, so two signers are enough.
  EXPECT_TRUE(VerifyCommitLightTrusting(kChainID, f.vals.get(), c.get(), Fraction{1, 3}).IsAbsent());
  EXPECT_EQ(VerifyCommitLightTrusting(kChainID, f.vals.get(), c.get(), Fraction{1, 0}).Message(),
            "trustLevel has zero Denominator");
  // Two faults at once pin the order of the checks: the denominator is tested before the commit.
  EXPECT_EQ(VerifyCommitLightTrusting(kChainID, f.vals.get(), nullptr, Fraction{1, 0}).Message(),
            "trustLevel has zero Denominator");
  EXPECT_EQ(VerifyCommitLightTrusting(kChainID, f.vals.get(), nullptr, Fraction{1, 3}).Message(), "nil commit");
  EXPECT_EQ(VerifyCommitLightTrusting(kChainID, nullptr, c.get(), Fraction{1, 3}).Message(), "nil validator set");
  // A total power of 4 times 2^62 is 2^64, beyond int64, so the call must fail before multiplying.
  EXPECT_EQ(VerifyCommitLightTrusting(kChainID, f.vals.get(), c.get(), Fraction{uint64_t{1} << 62, 1}).Message(),
            "int64 overflow while calculating voting power needed. please provide smaller trustLevel numerator");

  // A trusted set holding only two of the signers: they count, the others
  // are skipped. 2 of 3 against needed 3*1/3 = 1 passes; 2/3 needs more than 2.
  auto trusted = std::make_shared<ValidatorSet>();
  // The third validator did not sign the commit, so it raises the total to 3 without adding to the
  // tally.
  trusted->Validators = {f.vals->Validators[0]->Copy(), f.vals->Validators[1]->Copy(),
                         NewValidator(TestSigner(100).Pub(), 1)};
  trusted->checkAllKeysHaveSameType();
  // The first two entries are copied from validators that single mode has already wrapped. The
  // third is new and needs its own wrapper, after which the key types are checked again.
  if (GetParam() == Mode::Single) trusted->Validators[2]->PubKey = std::make_shared<CountingKey>(
      trusted->Validators[2]->PubKey, &calls);
  trusted->checkAllKeysHaveSameType();
  EXPECT_TRUE(VerifyCommitLightTrusting(kChainID, trusted.get(), c.get(), Fraction{1, 3}).IsAbsent());
  auto err = VerifyCommitLightTrusting(kChainID, trusted.get(), c.get(), Fraction{2, 3});
  EXPECT_EQ(err.Message(), "invalid commit -- insufficient voting power: got 2, needed more than 2");

  auto dbl = MakeCommit(f, bid, 9, "CCCC");
  // Slot 2 repeats slot 0. The all-signatures variant is needed to see it: the ordinary one would
  // stop after slot 1, where the tally of 2 already exceeds 1.
  dbl->Signatures[2] = dbl->Signatures[0];
  EXPECT_EQ(VerifyCommitLightTrustingAllSignatures(kChainID, f.vals.get(), dbl.get(), Fraction{1, 3}).Message(),
            "double vote from " + f.vals->Validators[0]->String() + " (0 and 2)");
}

TEST_P(VerifyCommitModes, CacheSkipsVerifiedSignatures) {
  auto f = Make(4, GetParam(), &calls);
  auto bid = MakeBlockID();
  auto c = MakeCommit(f, bid, 2, "CCCC");
  auto cache = NewSignatureCache();
  ASSERT_TRUE(VerifyCommitLightTrustingWithCache(kChainID, f.vals.get(), c.get(), Fraction{1, 3}, &cache).IsAbsent());
  EXPECT_EQ(cache.Len(), 2);  // stops after the second signer
  int before = calls.load();
  // The light bound is 2, so a third signer is needed: slots 0 and 1 are hits and slot 2 is
  // verified and added.
  ASSERT_TRUE(VerifyCommitLightWithCache(kChainID, f.vals.get(), bid, 2, c.get(), &cache).IsAbsent());
  EXPECT_EQ(cache.Len(), 3);
  if (GetParam() == Mode::Single) {
    EXPECT_EQ(calls.load() - before, 1);  // only the third signature was new
  }
  before = calls.load();
  ASSERT_TRUE(VerifyCommitLightWithCache(kChainID, f.vals.get(), bid, 2, c.get(), &cache).IsAbsent());
  // All three needed signatures are now hits. In batch mode the counter never moves, so this line
  // proves something in single mode alone.
  EXPECT_EQ(calls.load(), before);
  // A cached signature over other sign bytes is not a hit.
  auto other = MakeCommit(f, bid, 2, "CCCC");
  // This signature is a key in the cache, but it was stored for validator 1. Slot 0 therefore
  // misses on the address as well, is verified in earnest, and fails.
  other->Signatures[0].Signature = c->Signatures[1].Signature;
  EXPECT_EQ(VerifyCommitLightWithCache(kChainID, f.vals.get(), bid, 2, other.get(), &cache).Message(),
            "wrong signature (#0): " + framework::core::HexUpper(other->Signatures[0].Signature));
}

// Names the two runs Batch and Single in test output in place of bare indexes.
INSTANTIATE_TEST_SUITE_P(VerifyCommit, VerifyCommitModes, ::testing::Values(Mode::Batch, Mode::Single),
                         [](const auto& info) { return info.param == Mode::Batch ? "Batch" : "Single"; });

// A trusting check against an empty set cannot ask it for a proposer: it is
// verified singly and fails for lack of power.
TEST(VerifyCommit, TrustingAgainstEmptySet) {
  auto f = MakeValidators(3);
  auto c = MakeCommit(f, MakeBlockID(), 4, "CCC");
  ValidatorSet empty;
  auto err = VerifyCommitLightTrusting(kChainID, &empty, c.get(), Fraction{1, 3});
  auto* ne = fe::As<ErrNotEnoughVotingPowerSigned>(err);
  ASSERT_NE(ne, nullptr) << err.Message();
  // No address is found in the empty set, so the tally stays 0, and the bound is 0 as well. The
  // strict comparison is what rejects this: accepting equality would let an empty set approve any
  // commit.
  EXPECT_EQ(ne->Got, 0);
  EXPECT_EQ(ne->Needed, 0);
}

TEST(VerifyCommit, SameVerdictInBothModes) {
  std::atomic<int> calls{0};
  // The powers sum to 19, so the bound is 38 / 3 = 12. In the listed order CCCCAAA holds 15 and
  // passes, while CNCNCNC holds 11 and fails, which puts cases on both sides.
  auto batch = Make(7, Mode::Batch, &calls, {5, 4, 3, 3, 2, 1, 1});
  auto single = Make(7, Mode::Single, &calls, {5, 4, 3, 3, 2, 1, 1});
  auto bid = MakeBlockID();
  for (const std::string flags : {"CCCCCCC", "CCANNNA", "CNCNCNC", "AAAAAAA", "CCCCAAA", "NNNNNNN"}) {
    // The value -1 leaves the commit intact; the others damage one slot each.
    for (int bad = -1; bad < 7; ++bad) {
      // One commit serves both sets, which relies on Make giving both the same signers in the same
      // order.
      auto c = MakeCommit(batch, bid, 3, flags);
      // Absent slots are left alone, as they hold no signature to damage.
      if (bad >= 0 && flags[static_cast<size_t>(bad)] != 'A') c->Signatures[static_cast<size_t>(bad)].Signature[5] ^= 4;
      auto a = VerifyCommitLightAllSignatures(kChainID, batch.vals.get(), bid, 3, c.get());
      auto b = VerifyCommitLightAllSignatures(kChainID, single.vals.get(), bid, 3, c.get());
      // Compares success or failure and not the text: with low power and a bad signature, batch
      // mode reports the power and single mode the signature.
      EXPECT_EQ(a.IsAbsent(), b.IsAbsent()) << flags << " " << bad << ": " << a.Message() << " / " << b.Message();
      auto fa = VerifyCommit(kChainID, batch.vals.get(), bid, 3, c.get());
      auto fb = VerifyCommit(kChainID, single.vals.get(), bid, 3, c.get());
      EXPECT_EQ(fa.IsAbsent(), fb.IsAbsent()) << flags << " " << bad;
    }
  }
}

TEST(VerifyCommit, Extended) {
  auto f = MakeValidators(3);
  auto bid = MakeBlockID();
  auto ec = std::make_shared<ExtendedCommit>();
  ec->Height = 2;
  ec->BlockID = bid;
  for (int i = 0; i < 3; ++i) {
    // The third vote is for an empty block ID, so it adds nothing to the block's power.
    auto v = SignedVote(f, i, PrecommitType, i == 2 ? BlockID{} : bid, 2, 0, i != 2);
    ec->ExtendedSignatures.push_back(VoteExtendedCommitSig(v.get()));
  }
  // Two of three for the block is not more than two thirds.
  EXPECT_NE(fe::As<ErrNotEnoughVotingPowerSigned>(VerifyCommitExtended(kChainID, f.vals.get(), bid, 2, ec.get())),
            nullptr);
  auto v2 = SignedVote(f, 2, PrecommitType, bid, 2, 0, true);
  // With the third vote now for the block, the tally is 3 against a bound of 2.
  ec->ExtendedSignatures[2] = VoteExtendedCommitSig(v2.get());
  EXPECT_TRUE(VerifyCommitExtended(kChainID, f.vals.get(), bid, 2, ec.get()).IsAbsent());
  // The commit signature is untouched, so the plain check still passes and the failure comes from
  // the extension loop.
  ec->ExtendedSignatures[1].Extension = "forged";
  auto err = VerifyCommitExtended(kChainID, f.vals.get(), bid, 2, ec.get());
  EXPECT_EQ(err.Message(), "invalid vote extension signature (val #1): invalid signature");
  // Shows that the wrapped error still exposes its cause.
  EXPECT_TRUE(fe::Is(err, ErrVoteInvalidSignature));
  EXPECT_EQ(VerifyCommitExtended(kChainID, f.vals.get(), bid, 2, nullptr).Message(), "nil extended commit");
}

}  // namespace
}  // namespace engine::types
