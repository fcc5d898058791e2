#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/state/execution.h"
#include "engine/state/execution_test_util.h"

namespace engine::state {
namespace {

using testing::Chain;

// Block sync validates on its own task while consensus applies: both share
// the executor's caches.
TEST(BlockExecutor, ValidateOnASecondThreadBesideApply) {
  Chain c(4);
  c.Step();
  for (int h = 0; h < 8; ++h) {
    for (int t = 0; t < 5; ++t) (void)c.mempool->CheckTx(types::Tx("k" + std::to_string(h * 10 + t) + "=v"), nullptr, {});
    auto [block, id] = c.Propose();
    const State mine = c.state.Copy();
    std::atomic<int> failures{0};
    std::thread sync([&, block = block] {
      for (int i = 0; i < 10; ++i) {
        Error err = (i % 2) ? c.exec->ValidateBlockSkipLastCommit(mine, block) : c.exec->ValidateBlock(mine, block);
        if (err) ++failures;
      }
    });
    // Consensus validates the proposal, then applies the decided block.
    EXPECT_FALSE(c.exec->ValidateBlock(c.state, block));
    auto next = c.exec->ApplyVerifiedBlock(c.state, id, block);
    sync.join();
    ASSERT_TRUE(next) << next.error().Message();
    c.state = std::move(*next);
    EXPECT_EQ(failures.load(), 0);
  }
  c.exec->WaitMempoolUpdate();
  EXPECT_EQ(c.state.LastBlockHeight, 9);
}

// The mempool stays held until the background update ends: a reap right
// after the commit waits for it.
TEST(BlockExecutor, ReapWaitsForTheBackgroundUpdate) {
  Chain c(1);
  std::atomic<bool> updated{false};
  c.mempool->on_update = [&](int64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    updated = true;
  };
  // Enough transactions that the results hash and the saved answer are
  // also made on tasks of their own.
  for (int i = 0; i < 600; ++i) (void)c.mempool->CheckTx(types::Tx("a" + std::to_string(i) + "=1"), nullptr, {});
  auto [block, id] = c.Propose();
  auto next = c.exec->ApplyVerifiedBlock(c.state, id, block);
  ASSERT_TRUE(next);
  auto txs = c.mempool->ReapMaxBytesMaxGas(-1, -1);
  EXPECT_TRUE(updated.load());
  EXPECT_TRUE(txs.empty());  // the committed transactions left before the reap ran
  c.exec->WaitMempoolUpdate();
}

}  // namespace
}  // namespace engine::state
