// The readers of the consensus state beside its running receive loop, for
// ThreadSanitizer: the round state, its JSON forms, the engine state and
// the validators are read from other threads while heights are decided.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/consensus/node_test_util.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "framework/core/wait_test.h"

namespace engine::consensus {
namespace {

TEST(ConsensusState, ReadersBesideTheRunningLoop) {
  const auto home = (std::filesystem::temp_directory_path() / fmt::format("cs-readers-{}", ::getpid())).string();
  std::filesystem::remove_all(home);
  // What the node does at start: the key types known to the JSON codec.
  engine::crypto::ed25519::RegisterJSONTypes();
  RegisterJSONTypes();
  testutil::TestNode n(home);
  ASSERT_FALSE(n.Open());
  ASSERT_FALSE(n.Start());
  std::atomic<bool> done{false};
  std::atomic<int64_t> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      int64_t last = 0;
      while (!done) {
        auto rs = n.cs->GetRoundState();
        EXPECT_GE(rs.Height, last);
        last = rs.Height;
        if (t == 0) {
          auto j = n.cs->GetRoundStateJSON();
          EXPECT_TRUE(j) << j.error().Message();
        } else if (t == 1) {
          auto j = n.cs->GetRoundStateSimpleJSON();
          EXPECT_TRUE(j) << j.error().Message();
        } else {
          EXPECT_EQ(n.cs->GetState().ChainID, n.genesis.ChainID);
          EXPECT_EQ(n.cs->GetValidators().second.size(), 1u);
          EXPECT_GE(n.cs->GetLastHeight(), 0);
        }
        ++reads;
      }
    });
  }
  const bool reached = n.WaitHeight(15);
  // Readers that a loaded machine kept from running so far get their turn.
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return reads > 0; }));
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_TRUE(reached);
  EXPECT_GT(reads.load(), 0);
  (void)n.cs->Stop();
  n.cs->Wait();
  EXPECT_EQ(n.log->Count("CONSENSUS FAILURE!!!"), 0);
  n.Close();
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace engine::consensus
