// Four validators in one process over the in-memory network.
#include <gtest/gtest.h>

#include "engine/consensus/reactor_test_util.h"

namespace engine::consensus {
namespace {

using namespace testutil;

TEST(ConsensusNetwork, FourValidatorsDecideTenHeights) {
  Network n;
  n.Start();
  ASSERT_TRUE(n.WaitHeight({0, 1, 2, 3}, 10));
  n.ExpectSameChain({0, 1, 2, 3}, 10);
  for (auto& node : n.nodes) EXPECT_TRUE(node->evidence->reports.empty());
}

}  // namespace
}  // namespace engine::consensus
