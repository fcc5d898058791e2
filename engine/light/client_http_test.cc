// The client over real HTTP on 127.0.0.1: full nodes' route tables over
// stores of 200 heights as primary and witnesses.
#include "engine/light/client_http.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/light/chain_test_util.h"
#include "engine/light/node_test_util.h"

namespace engine::light {
namespace {

namespace fe = framework::errors;
using framework::core::Background;

// The first test trusts height 100, so 200 leaves room both to advance (150, then 200) and to go
// back (50).
constexpr int64_t kHeights = 200;

// A node of kHeights blocks, forked at `forkAt` when given.
struct Node : nodetest::Node {
  explicit Node(int64_t forkAt = 0) : nodetest::Node(kHeights, forkAt) {}
};

Time after(Time t) { return nodetest::After(t); }

class LightClientOverHTTP : public ::testing::Test {};

TEST_F(LightClientOverHTTP, SkippingAndSequentialRunsAgree) {
  Node primary, w1, w2;
  for (auto mode : {SkippingVerification(DefaultTrustLevel), SequentialVerification()}) {
    // A fresh store per pass makes each mode start again from height 100 and do its own
    // verification, while the three nodes are shared by both passes.
    auto c = NewHTTPClient(Background(), primary.ChainID(), primary.TrustAt(100), primary.Address(),
                           {w1.Address(), w2.Address()}, chaintest::MemStore(), {mode});
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    auto [lb, err] = (*c)->VerifyLightBlockAtHeight(Background(), 150, after(primary.TimeAt(kHeights)));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(lb->Hash(), primary.TrustAt(150).Hash);
    auto u = (*c)->Update(Background(), after(primary.TimeAt(kHeights)));
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    ASSERT_NE(*u, nullptr);
    EXPECT_EQ((*u)->Height(), kHeights);
    // Below the first stored block: backwards by hash links.
    auto [old, oldErr] = (*c)->VerifyLightBlockAtHeight(Background(), 50, after(primary.TimeAt(kHeights)));
    EXPECT_FALSE(oldErr) << oldErr.Message();
    // The store's lower end moved from 100 to 50, so the block reached backwards was saved as
    // well.
    EXPECT_EQ(*(*c)->FirstTrustedHeight(), 50);
    // Agreeing witnesses must stay in the list through all three calls.
    EXPECT_EQ((*c)->Witnesses().size(), 2u);
  }
}

TEST_F(LightClientOverHTTP, ForkedWitnessGetsEvidenceBothWays) {
  Node primary;
  // The two chains share heights up to 119 and differ at 120, which the asserts below confirm
  // before a client is built.
  Node forked(120);
  ASSERT_NE(primary.TrustAt(120).Hash, forked.TrustAt(120).Hash);
  ASSERT_EQ(primary.TrustAt(119).Hash, forked.TrustAt(119).Hash);
  auto logger = chaintest::LinesLogger::Make();
  // Height 1 lies below the fork, so the witness agrees with the options' block and construction
  // succeeds; the conflict first shows when height 200 is verified.
  auto c = NewHTTPClient(Background(), primary.ChainID(), primary.TrustAt(1), primary.Address(), {forked.Address()},
                         chaintest::MemStore(), {Logger(logger)});
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  auto [lb, err] = (*c)->VerifyLightBlockAtHeight(Background(), kHeights, after(primary.TimeAt(kHeights)));
  EXPECT_EQ(err, ErrLightClientAttack) << err.Message();
  // Each side's broadcast_evidence took the evidence against the other.
  EXPECT_EQ(forked.env.evidence->added.load(), 1);
  EXPECT_EQ(primary.env.evidence->added.load(), 1);
  EXPECT_EQ(logger->Count("error|Failed to report evidence to provider"), 0);
  EXPECT_EQ(logger->Count("error|ATTEMPTED ATTACK DETECTED. Sending evidence against primary by witness"), 1);
  EXPECT_EQ(logger->Count("error|Sending evidence against witness by primary"), 1);
  // The block the witness contradicted must not be stored, or later reads would hand it out as
  // trusted.
  EXPECT_FALSE((*c)->TrustedLightBlock(kHeights).has_value());
}

}  // namespace
}  // namespace engine::light
