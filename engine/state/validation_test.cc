/*
 * Builds blocks on a test chain, changes a detail and compares the whole error text that
 * validateBlock gives. The fixture's chain stands at height 2, so most cases judge block 3; a
 * second chain without any blocks covers the rules for the first one. After a change to the last
 * commit the tests also rewrite LastCommitHash, and they clear the block's caches before
 * validating. Otherwise the block's own consistency check could fail before the check under test
 * is reached.
 */
#include "engine/state/validation.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/state/execution_test_util.h"
#include "engine/types/evidence.h"
#include "engine/types/params.h"
#include "engine/types/validation.h"

namespace engine::state {
namespace {

using engine::libs::bytes::HexBytes;
using framework::core::Time;
using testing::Chain;

// Negative steps are used too: the median row takes the added nanosecond off again to print the
// expected time.
Time plusNanos(Time t, int64_t ns) { return Time::Unix(t.UnixSeconds(), t.Nanosecond() + ns); }

// A chain of four validators at height 2; the cases judge the next block.
class BlockValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two steps give the next block a last commit with real signatures and the state a last
    // validator set, which the commit and median checks need.
    chain.Step();
    chain.Step();
  }
  Chain chain{4};
};

// One change and the message it must lead to; an empty text means that the block passes.
struct Case {
  const char* name;
  // Gets the state as well as the block, since the row on the initial height changes nothing but
  // the state.
  std::function<void(types::Block&, State&)> mutate;
  // The expected text, made from the block and state after the change.
  std::function<std::string(types::Block&, const State&)> want;
};

// The rows follow the order of the checks in validateBlock. Replacing DataHash contradicts the
// block's own data, so that row stops at ValidateBasic; the version and chain id rows get past it
// and fail on the comparison with the state.
TEST_F(BlockValidation, ChecksInOrderWithTheirTexts) {
  const Case cases[] = {
      {"valid", [](types::Block&, State&) {}, [](types::Block&, const State&) { return std::string(); }},
      {"own consistency", [](types::Block& b, State&) { b.Header.DataHash = HexBytes(std::string(32, 'x')); },
       [](types::Block& b, const State&) { return b.ValidateBasic().Message(); }},
      {"version", [](types::Block& b, State&) { b.Header.Version.App = 5; },
       [](types::Block&, const State&) { return std::string("wrong Block.Header.Version. Expected {11 0}, got {11 5}"); }},
      {"chain id", [](types::Block& b, State&) { b.Header.ChainID = "other"; },
       [](types::Block&, const State&) {
         return std::string("wrong Block.Header.ChainID. Expected test-chain, got other");
       }},
      {"height", [](types::Block& b, State&) { b.Header.Height = 4; },
       [](types::Block&, const State&) { return std::string("wrong Block.Header.Height. Expected 3, got 4"); }},
      {"last block id", [](types::Block& b, State&) { b.Header.LastBlockID = types::testutil::MakeBlockID('q'); },
       [](types::Block& b, const State& s) {
         return fmt::format("wrong Block.Header.LastBlockID.  Expected {}, got {}", s.LastBlockID.String(),
                            b.Header.LastBlockID.String());
       }},
      {"app hash", [](types::Block& b, State&) { b.Header.AppHash = HexBytes("\x01\xab"); },
       [](types::Block&, const State& s) {
         // The bytes 0x01 0xab print as upper-case hex, "01AB".
         return fmt::format("wrong Block.Header.AppHash.  Expected {}, got 01AB", HexBytes(s.AppHash));
       }},
      {"consensus hash", [](types::Block& b, State&) { b.Header.ConsensusHash = HexBytes(std::string(32, '\xcd')); },
       [](types::Block&, const State& s) {
         return fmt::format("wrong Block.Header.ConsensusHash.  Expected {}, got ", s.ConsensusParams.Hash()) +
                std::string("CDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCD");
       }},
      {"last results hash", [](types::Block& b, State&) { b.Header.LastResultsHash = HexBytes(std::string(32, '\xef')); },
       [](types::Block&, const State& s) {
         return fmt::format("wrong Block.Header.LastResultsHash.  Expected {}, got {}", HexBytes(s.LastResultsHash),
                            HexBytes(std::string(32, '\xef')));
       }},
      {"validators hash", [](types::Block& b, State&) { b.Header.ValidatorsHash = HexBytes(std::string(32, '\x11')); },
       [](types::Block&, const State& s) {
         // 32 bytes of 0x11 print as 64 ones.
         return fmt::format("wrong Block.Header.ValidatorsHash.  Expected {}, got {}", HexBytes(s.Validators->Hash()),
                            std::string(64, '1'));
       }},
      {"next validators hash",
       [](types::Block& b, State&) { b.Header.NextValidatorsHash = HexBytes(std::string(32, '\x22')); },
       [](types::Block&, const State& s) {
         return fmt::format("wrong Block.Header.NextValidatorsHash.  Expected {}, got {}",
                            HexBytes(s.NextValidators->Hash()), std::string(64, '2'));
       }},
      {"bad last commit signature",
       [](types::Block& b, State&) {
         // Flipping one bit spoils the signature but keeps its length, so the commit still looks
         // well formed and the block gets as far as VerifyCommit.
         b.LastCommit->Signatures[1].Signature[0] ^= 1;
         // Comes before Hash(), so that the header receives the hash of the changed commit and not
         // one kept from before.
         b.LastCommit->ClearCaches();
         b.Header.LastCommitHash = b.LastCommit->Hash();
       },
       [](types::Block& b, const State& s) {
         // Takes the text from VerifyCommit itself, with the arguments validateBlock passes; 2 is
         // the block's height 3 less one.
         return types::VerifyCommit(s.ChainID, s.LastValidators.get(), s.LastBlockID, 2, b.LastCommit.get())
             .Message();
       }},
      // The header's own check already refuses a short address, before
      // membership is looked at.
      {"proposer size", [](types::Block& b, State&) { b.Header.ProposerAddress = HexBytes(std::string(19, 'a')); },
       [](types::Block&, const State&) {
         return std::string("invalid header: invalid ProposerAddress length; got: 19, expected: 20");
       }},
      {"proposer not a validator",
       [](types::Block& b, State&) { b.Header.ProposerAddress = HexBytes(std::string(20, '\x0a')); },
       [](types::Block&, const State&) {
         // The address has the right length of 20 bytes but belongs to no validator, so the
         // membership check is the one that refuses it.
         return std::string("block.Header.ProposerAddress 0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A is not a validator");
       }},
      {"time one nanosecond after the median",
       [](types::Block& b, State&) { b.Header.Time = plusNanos(b.Header.Time, 1); },
       [](types::Block& b, const State&) {
         // The chain made the block with the exact median as its time, so the expected time is the
         // changed one less a nanosecond.
         return fmt::format("invalid block time. Expected {}, got {}", plusNanos(b.Header.Time, -1).String(),
                            b.Header.Time.String());
       }},
      {"time not after the last block",
       [](types::Block& b, State& s) { b.Header.Time = s.LastBlockTime; },
       [](types::Block& b, const State& s) {
         // A time equal to the last block's is already too early. It isn't the median either, but
         // this check comes before the median is computed, so its text is the one returned.
         return fmt::format("block time {} not greater than last block time {}", b.Header.Time.String(),
                            s.LastBlockTime.String());
       }},
      {"height below the initial height", [](types::Block&, State& s) { s.InitialHeight = 100; },
       [](types::Block&, const State&) { return std::string("block height 3 lower than initial height 100"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Block and state are made anew for each row, so a change can't reach the next one.
    auto block = chain.NextBlock();
    State st = chain.state;
    c.mutate(*block, st);
    // The mutation writes to fields directly; whatever the block had cached from before must go,
    // or validation could judge old values.
    block->ClearCaches();
    // Built after the change, because several texts quote the changed block or state.
    const std::string want = c.want(*block, st);
    Error err = validateBlock(st, *block);
    EXPECT_EQ(err.Message(), want);
    // The comparison above looks at the message; this makes sure that a row with a text also
    // yields a value that counts as an error.
    if (!want.empty()) {
      EXPECT_TRUE(err);
    }
  }
}

// Covers what differs at the initial height: no signatures in the last commit, a time equal to
// genesis time, and a height equal to InitialHeight.
TEST_F(BlockValidation, InitialBlockRules) {
  Chain fresh(1);  // a new chain of its own
  // The genesis block passes as made.
  auto block = fresh.NextBlock();
  EXPECT_FALSE(validateBlock(fresh.state, *block));
  {
    SCOPED_TRACE("initial height with a last-commit signature");
    auto b = fresh.NextBlock();
    // The signature is borrowed from an unrelated commit. It need not verify, since at the initial
    // height the mere presence of a signature is refused and VerifyCommit isn't called.
    b->LastCommit->Signatures.push_back(types::testutil::MakeCommit(types::testutil::MakeValidators(1),
                                                                    types::testutil::MakeBlockID(), 0, "C")
                                            ->Signatures[0]);
    b->LastCommit->ClearCaches();
    b->Header.LastCommitHash = b->LastCommit->Hash();
    b->ClearCaches();
    EXPECT_EQ(validateBlock(fresh.state, *b).Message(), "initial block can't have LastCommit signatures");
  }
  {
    SCOPED_TRACE("initial height away from genesis time");
    auto b = fresh.NextBlock();
    // One nanosecond is enough, because the first block's time must equal genesis time and not
    // just follow it.
    b->Header.Time = plusNanos(b->Header.Time, 1);
    b->ClearCaches();
    EXPECT_EQ(validateBlock(fresh.state, *b).Message(),
              fmt::format("block time {} is not equal to genesis time {}", b->Header.Time.String(),
                          fresh.state.LastBlockTime.String()));
  }
  {
    SCOPED_TRACE("wrong first height");
    auto b = fresh.NextBlock();
    // With no block in the state yet, the message names the initial height, 1, and not the last
    // height plus one.
    b->Header.Height = 2;
    b->ClearCaches();
    EXPECT_EQ(validateBlock(fresh.state, *b).Message(), "wrong Block.Header.Height. Expected 1 for initial block, got 2");
  }
}

TEST_F(BlockValidation, FutureTimeWithTolerance) {
  auto block = chain.NextBlock();
  const Time t = block->Header.Time;
  // The clock is derived from the block's time, so the real time plays no part. It stands 60 s
  // behind, which makes clock plus tolerance equal to the block time, and the check asks for
  // strictly earlier.
  const Time clock = Time::Unix(t.UnixSeconds() - 60, t.Nanosecond());
  // Exactly the tolerance ahead of the clock: refused.
  Error err = validateBlock(chain.state, *block,
                            {withBlockTimeTolerance(std::chrono::seconds(60)), withClock([clock] { return clock; })});
  EXPECT_EQ(err.Message(), fmt::format("block time {} is too far in the future (wall clock {} + tolerance 1m0s)",
                                       t.String(), clock.String()));
  // One nanosecond less ahead: accepted.
  const Time later = plusNanos(clock, 1);
  // The bound is now one nanosecond past the block time, so the block lies before it.
  EXPECT_FALSE(validateBlock(chain.state, *block,
                             {withBlockTimeTolerance(std::chrono::seconds(60)), withClock([later] { return later; })}));
  // Tolerance 0 turns the check off.
  EXPECT_FALSE(validateBlock(chain.state, *block,
                             {withBlockTimeTolerance(std::chrono::seconds(0)), withClock([clock] { return clock; })}));
}

TEST_F(BlockValidation, SkippedLastCommitStillNeedsKnownSigners) {
  {
    SCOPED_TRACE("bad signature, skipped");
    auto b = chain.NextBlock();
    // Spoils the signature alone; the address and the time stay, so the median comes out as
    // before.
    b->LastCommit->Signatures[0].Signature[0] ^= 1;
    b->LastCommit->ClearCaches();
    b->Header.LastCommitHash = b->LastCommit->Hash();
    b->ClearCaches();
    // The same block passes with the option and fails without it, which shows that the bad
    // signature is its sole fault.
    EXPECT_FALSE(validateBlock(chain.state, *b, {withSkipLastCommit()}));
    EXPECT_TRUE(validateBlock(chain.state, *b));
  }
  {
    SCOPED_TRACE("signer outside the last set: the median still fails");
    auto b = chain.NextBlock();
    const HexBytes stranger(std::string(20, '\x77'));
    // With signatures skipped, nothing before the median compares this address with the last set.
    // The error names the stranger's 20 bytes of 0x77 as 40 sevens.
    b->LastCommit->Signatures[0].ValidatorAddress = stranger;
    b->LastCommit->ClearCaches();
    b->Header.LastCommitHash = b->LastCommit->Hash();
    b->ClearCaches();
    EXPECT_EQ(validateBlock(chain.state, *b, {withSkipLastCommit()}).Message(),
              "error validating block while calculating median time: commit validator not found in validator set: " +
                  std::string(40, '7'));
  }
}

TEST_F(BlockValidation, EvidenceByteLimit) {
  // Duplicate votes of a current validator at height 2.
  types::testutil::Fixture signer{chain.state.LastValidators, {}};
  // The signers are added in the order of the validator set, so that index 0 below means the same
  // validator in both lists.
  for (const auto& v : chain.state.LastValidators->Validators) signer.signers.push_back(chain.SignerOf(v->Address));
  // Two prevotes by one validator at the same height for different blocks, 'a' and 'b', are what
  // makes duplicate-vote evidence.
  auto va = types::testutil::SignedVote(signer, 0, types::PrevoteType, types::testutil::MakeBlockID('a'), 2);
  auto vb = types::testutil::SignedVote(signer, 0, types::PrevoteType, types::testutil::MakeBlockID('b'), 2);
  auto ev = types::NewDuplicateVoteEvidence(va, vb, chain.state.LastBlockTime, chain.state.LastValidators.get());
  ASSERT_TRUE(ev);
  auto base = chain.NextBlock();
  // The block is built again from the parts of a normal next block, with the evidence passed to
  // MakeBlock instead of added afterwards, so the header is made with the evidence in place.
  auto block = *chain.state.MakeBlock(base->Header.Height, base->Data.Txs, base->LastCommit, {*ev},
                                      base->Header.ProposerAddress);
  // The limits are taken from the measured size, so the test doesn't depend on how many bytes the
  // evidence encodes to: the exact size passes and one byte less is refused.
  const int64_t size = block->Evidence.ByteSize();
  State st = chain.state;
  // The header's ConsensusHash was made before this change and must still match, so the test also
  // relies on that hash not covering the evidence limit.
  st.ConsensusParams.Evidence.MaxBytes = size;
  EXPECT_FALSE(validateBlock(st, *block));
  st.ConsensusParams.Evidence.MaxBytes = size - 1;
  EXPECT_EQ(validateBlock(st, *block).Message(), fmt::format("Too much evidence: Max {}, got {}", size - 1, size));
}

}  // namespace
}  // namespace engine::state
