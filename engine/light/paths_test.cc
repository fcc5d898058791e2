/*
 * Checks which route the client takes to a new block, by the heights it asks for, the trace it
 * builds, the error it reports and the providers it ends up with. Mock providers serve blocks from
 * a generated chain, and hooks on single heights record requests or swap in bad answers. Some
 * tests call the bisection directly through ClientTestPeer; the others go through
 * VerifyLightBlockAtHeight, which also brings in the store and the witnesses. The time of each
 * check is passed in, so expiry does not depend on the real clock.
 */
#include <gtest/gtest.h>

#include "engine/light/chain_test_util.h"
#include "engine/light/client.h"

namespace engine::light {
namespace {

namespace fe = framework::errors;
using framework::core::Background;
using namespace chaintest;  // chains, mocks, stores and trust of the tests

// Three validators of power 1 from height to height: with trust level 1/3
// a set vouches only for a set sharing two of its three members.
//   1..5 {0,1,2}   6..9 {1,2,3}   10..16 {2,3,4}   17 {3,4,5}
// so 1 vouches for 6 but not 10 or 17, 6 for 10 but not 17, 10 for 17.
std::vector<int> rotatingSeeds(int64_t h) {
  if (h <= 5) return {0, 1, 2};
  if (h <= 9) return {1, 2, 3};
  if (h <= 16) return {2, 3, 4};
  return {3, 4, 5};
}

std::vector<int64_t> heights(const std::vector<LightBlockPtr>& blocks) {
  std::vector<int64_t> hs;
  for (const auto& b : blocks) hs.push_back(b->Height());
  return hs;
}

// A client over one chain with a primary, a single witness and an empty store, trusting the block
// at `trusted`. The mutex makes it neither copyable nor movable, which the hooks rely on because
// they capture this.
struct PathSetup {
  explicit PathSetup(TestChain c, int64_t trusted = 1, std::vector<Option> opts = {})
      : chain(std::move(c)), primary(MockOf(chain, "primary")), witness(MockOf(chain, "witness")) {
    auto r = NewClient(Background(), kChainID, TrustAt(chain, trusted), primary, {witness}, store, std::move(opts));
    // ASSERT macros cannot be used in a constructor, so a failure is recorded here and client
    // stays null.
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    if (r) client = *r;
  }
  // Records the heights asked of the primary, in order, for heights in
  // [from, to].
  void RecordRequests(int64_t from, int64_t to) {
    for (int64_t h = from; h <= to; ++h) {
      auto lb = chain.At(h);
      // Hooks are installed after construction, so requests made by NewClient are not in asked.
      // The lock covers calls that arrive from another thread.
      primary->SetHook(h, [this, h, lb](const RequestContextRef&) -> Result<LightBlockPtr> {
        std::lock_guard l(mu);
        asked.push_back(h);
        return lb;
      });
    }
  }
  // Has to be declared before primary and witness: members are initialised in declaration order,
  // and both mocks are built from it.
  TestChain chain;
  std::shared_ptr<provider::mock::Mock> primary;
  std::shared_ptr<provider::mock::Mock> witness;
  StorePtr store = MemStore();
  ClientPtr client;
  std::mutex mu;
  std::vector<int64_t> asked;
};

TEST(LightVerificationPaths, BisectsAtNineSixteenths) {
  PathSetup s(TestChain(17, rotatingSeeds));
  // Heights 1 and 17 are handed to the bisection directly, so only the pivots between them are
  // recorded. A second fetch of 10 would show up as {10, 6, 10}.
  s.RecordRequests(2, 16);
  ClientTestPeer peer(*s.client);
  auto trace = peer.VerifySkipping(s.primary, s.chain.At(1), s.chain.At(17), NowAfter(17));
  ASSERT_TRUE(trace.has_value()) << trace.error().Message();
  // 17 fails, so 1 + 16*9/16 = 10; 10 fails, so 1 + 9*9/16 = 6, which
  // verifies; from 6, 17 fails again and the cached 10 verifies; then 17.
  EXPECT_EQ(s.asked, (std::vector<int64_t>{10, 6}));
  EXPECT_EQ(heights(*trace), (std::vector<int64_t>{1, 6, 10, 17}));
}

TEST(LightVerificationPaths, TwoApartAsksForTheMiddle) {
  // Block 1 shares no validator with 2 or 3, so 3 cannot be reached directly. The pivot is 1 + 2 *
  // 9 / 16 = 2, and 2 still verifies because it is adjacent to 1.
  PathSetup s(TestChain(3, [](int64_t h) { return h == 1 ? std::vector<int>{0, 1, 2} : std::vector<int>{3, 4, 5}; }));
  s.RecordRequests(2, 2);
  ClientTestPeer peer(*s.client);
  auto trace = peer.VerifySkipping(s.primary, s.chain.At(1), s.chain.At(3), NowAfter(3));
  ASSERT_TRUE(trace.has_value()) << trace.error().Message();
  EXPECT_EQ(s.asked, std::vector<int64_t>{2});
  EXPECT_EQ(heights(*trace), (std::vector<int64_t>{1, 2, 3}));
}

// What becomes of a pivot the source does not hand out.
TEST(LightVerificationPaths, PivotFailures) {
  // One answer for the pivot at height 10, with the outcome expected from the bisection alone and
  // from the whole client.
  struct Case {
    const char* name;
    Error answer;
    bool cantTrust;        // the bisection gives back the trust failure itself
    std::string viaPrimary;  // what verifyLightBlock then reports
  };
  const Case cases[] = {
      {"not found", provider::ErrLightBlockNotFound, true, "nil or single block primary trace"},
      {"no response", provider::ErrNoResponse, true, "nil or single block primary trace"},
      {"too high", provider::ErrHeightTooHigh, true, "nil or single block primary trace"},
      {"bad block", provider::NewErrBadLightBlock(fe::New("garbled")), false,
       "verify from #1 to #10 failed: client provided bad signed header: garbled"},
  };
  for (const auto& c : cases) {
    PathSetup s(TestChain(17, rotatingSeeds));
    // Height 10 is the first pivot between 1 and 17, so the bisection meets this answer at once.
    // The hook refers to c, which lives as long as s within the iteration.
    s.primary->SetHook(10, [&](const RequestContextRef&) -> Result<LightBlockPtr> { return fe::Fail(c.answer); });
    ClientTestPeer peer(*s.client);
    auto trace = peer.VerifySkipping(s.primary, s.chain.At(1), s.chain.At(17), NowAfter(17));
    ASSERT_FALSE(trace.has_value()) << c.name;
    EXPECT_EQ(dynamic_cast<const ErrNewValSetCantBeTrusted*>(trace.error().get()) != nullptr, c.cantTrust) << c.name;
    if (!c.cantTrust) {
      const auto* vf = dynamic_cast<const ErrVerificationFailed*>(trace.error().get());
      ASSERT_NE(vf, nullptr) << c.name;
      // The error names the pivot that could not be had, not the target 17.
      EXPECT_EQ(vf->To, 10);
    }
    // The same failure through the client. An unwrapped trust failure reaches the detector with an
    // empty trace, and the detector's message is what comes out; a bad block keeps its
    // ErrVerificationFailed.
    auto [lb, err] = s.client->VerifyLightBlockAtHeight(Background(), 17, NowAfter(17));
    EXPECT_EQ(err.Message(), c.viaPrimary) << c.name;
    EXPECT_FALSE(s.client->TrustedLightBlock(17).has_value()) << c.name;
  }
}

TEST(LightVerificationPaths, SequentialWalksEveryHeight) {
  auto logger = chaintest::LinesLogger::Make();
  // Trust starts at 10, so the walk covers 11, 12 and 13, and the trace of length 4 includes the
  // trusted block.
  PathSetup s(TestChain(13), 10, {SequentialVerification(), Logger(logger)});
  auto [lb, err] = s.client->VerifyLightBlockAtHeight(Background(), 13, NowAfter(13));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.primary->Calls(11), 1);
  EXPECT_EQ(s.primary->Calls(12), 1);
  EXPECT_EQ(s.primary->Calls(13), 1);  // the target itself, fetched once
  // The witness is asked for the target only, not for the heights on the way.
  EXPECT_EQ(s.witness->Calls(13), 1);
  EXPECT_EQ(logger->LastInt("debug|Running detector against trace", "length"), 4);
  EXPECT_EQ(logger->LastInt("debug|Running detector against trace", "finalizeBlockHeight"), 13);
}

TEST(LightVerificationPaths, ExpiredTrustKeepsThePrimary) {
  // Both modes must wrap the expiry in an ErrVerificationFailed and leave the providers alone,
  // since an expired header is not an ErrInvalidHeader.
  for (auto opt : {SequentialVerification(), SkippingVerification(DefaultTrustLevel)}) {
    PathSetup s(TestChain(13), 10, {opt});
    // Long past the trusted header's period.
    const Time late = chaintest::ChainTime(10 + 1000 * 60);
    auto [lb, err] = s.client->VerifyLightBlockAtHeight(Background(), 13, late);
    const auto* vf = dynamic_cast<const ErrVerificationFailed*>(err.get());
    ASSERT_NE(vf, nullptr) << err.Message();
    EXPECT_NE(dynamic_cast<const ErrOldHeaderExpired*>(vf->Reason.get()), nullptr);
    EXPECT_EQ(s.client->Primary(), s.primary);
    EXPECT_EQ(s.client->Witnesses().size(), 1u);
  }
}

// A block the primary serves that passes its basic checks but is signed by
// too few validators.
LightBlockPtr underSigned(const TestChain& chain, int64_t h) {
  // Both the block and its signed header are copied before the commit is exchanged. The originals
  // belong to the chain and may be served by the other mocks too.
  auto lb = std::make_shared<engine::types::LightBlock>(*chain.At(h));
  auto sh = std::make_shared<engine::types::SignedHeader>(*lb->SignedHeader);
  const auto& f = chain.SetAt(h);
  // The BlockID is carried over, so the new commit still refers to the same header and only its
  // signatures differ.
  sh->Commit = engine::types::testutil::MakeCommit(f, sh->Commit->BlockID, h, "CCAA");
  lb->SignedHeader = sh;
  return lb;
}

TEST(LightVerificationPaths, InvalidIntermediateHeaderReplacesThePrimary) {
  TestChain chain(13);
  auto primary = MockOf(chain, "primary");
  auto w1 = MockOf(chain, "w1");
  auto w2 = MockOf(chain, "w2");
  auto bad = underSigned(chain, 12);
  // Height 12 lies between the trusted 10 and the target 13, which makes it an intermediate block.
  // After the replacement it is asked for again, this time from the promoted witness.
  primary->SetHook(12, [bad](const RequestContextRef&) -> Result<LightBlockPtr> { return bad; });
  auto c = NewClient(Background(), kChainID, TrustAt(chain, 10), primary, {w1, w2}, MemStore(),
                     {SequentialVerification()});
  ASSERT_TRUE(c.has_value());
  auto [lb, err] = (*c)->VerifyLightBlockAtHeight(Background(), 13, NowAfter(13));
  ASSERT_FALSE(err) << err.Message();
  auto p = (*c)->Primary();
  // Either witness may be promoted; the test does not depend on which one.
  EXPECT_TRUE(p == w1 || p == w2);
  EXPECT_EQ((*c)->Witnesses().size(), 1u);  // the old primary is dropped
  EXPECT_TRUE((*c)->TrustedLightBlock(13).has_value());
}

TEST(LightVerificationPaths, InvalidTargetKeepsThePrimary) {
  // The counterpart to the test above: here the bad block is the target itself, and in both modes
  // the client reports it without looking for another primary.
  for (auto opt : {SequentialVerification(), SkippingVerification(DefaultTrustLevel)}) {
    TestChain chain(13);
    auto primary = MockOf(chain, "primary");
    auto w1 = MockOf(chain, "w1");
    auto w2 = MockOf(chain, "w2");
    auto c = NewClient(Background(), kChainID, TrustAt(chain, 10), primary, {w1, w2}, MemStore(), {opt});
    ASSERT_TRUE(c.has_value());
    auto bad = underSigned(chain, 13);
    // Set after NewClient, so the client is built on good answers and first meets the bad block in
    // the call below.
    primary->SetHook(13, [bad](const RequestContextRef&) -> Result<LightBlockPtr> { return bad; });
    auto [lb, err] = (*c)->VerifyLightBlockAtHeight(Background(), 13, NowAfter(13));
    const auto* vf = dynamic_cast<const ErrVerificationFailed*>(err.get());
    ASSERT_NE(vf, nullptr) << err.Message();
    EXPECT_EQ(vf->To, 13);
    EXPECT_NE(dynamic_cast<const ErrInvalidHeader*>(vf->Reason.get()), nullptr);
    EXPECT_EQ((*c)->Primary(), primary);
    EXPECT_EQ((*c)->Witnesses().size(), 2u);
    EXPECT_FALSE((*c)->TrustedLightBlock(13).has_value());
  }
}

TEST(LightVerificationPaths, BetweenStoredBlocksStartsFromTheOneBelow) {
  PathSetup s(TestChain(10), 1, {SequentialVerification()});
  // Puts 10 into the store, so that the later request for 5 falls between two stored blocks.
  ASSERT_FALSE(s.client->VerifyLightBlockAtHeight(Background(), 10, NowAfter(10)).second);
  // Sequential verification saves only its target: 1 and 10 are stored.
  s.RecordRequests(2, 9);
  auto [lb, err] = s.client->VerifyLightBlockAtHeight(Background(), 5, NowAfter(10));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.asked, (std::vector<int64_t>{5, 2, 3, 4}));  // the target, then the walk up from 1
  // Verifying a lower block must not move the latest trusted height down.
  EXPECT_EQ(*s.client->LastTrustedHeight(), 10);
}

TEST(LightVerificationPaths, BelowTheFirstStoredBlockGoesBackwards) {
  // Only 5 is stored at first, so a target of 2 lies below the first stored block.
  PathSetup s(TestChain(6), 5);
  s.RecordRequests(1, 4);
  auto [lb, err] = s.client->VerifyLightBlockAtHeight(Background(), 2, NowAfter(6));
  ASSERT_FALSE(err) << err.Message();
  // The target comes first because the client fetches it before choosing a route; then the walk
  // goes down from 5 through 4 and 3.
  EXPECT_EQ(s.asked, (std::vector<int64_t>{2, 4, 3}));
  EXPECT_EQ(s.witness->Calls(2), 0);  // no cross-check backwards
  EXPECT_EQ(*s.client->FirstTrustedHeight(), 2);
  EXPECT_EQ(*s.client->LastTrustedHeight(), 5);
  // The latest trusted block stayed at 5: 6 is verified from it.
  ASSERT_FALSE(s.client->VerifyLightBlockAtHeight(Background(), 6, NowAfter(6)).second);
}

TEST(LightVerificationPaths, BrokenBackwardsLinkFailsWhenNoWitnessAgrees) {
  PathSetup s(TestChain(6), 5);
  // The fork's block 4 is not the one that block 5 links to, so the first step down from 5 fails.
  TestChain fork = s.chain.Fork(1);
  auto forked = fork.At(4);
  s.primary->SetHook(4, [forked](const RequestContextRef&) -> Result<LightBlockPtr> { return forked; });
  auto [lb, err] = s.client->VerifyLightBlockAtHeight(Background(), 2, NowAfter(6));
  // The link error comes back as it is, without an ErrVerificationFailed around it, even though
  // finding a replacement failed as well.
  ASSERT_NE(dynamic_cast<const ErrInvalidHeader*>(err.get()), nullptr) << err.Message();
  // The one witness was promoted but could not leave the witness list.
  EXPECT_EQ(s.client->Primary(), s.witness);
  EXPECT_FALSE(s.client->TrustedLightBlock(2).has_value());
}

}  // namespace
}  // namespace engine::light
