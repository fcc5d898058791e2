// Sixteen threads calling typed methods and batches on one client while the
// chain grows and its events arrive over the same client's websocket.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/rpc/client/http/http_test_util_test.h"
#include "framework/core/wait_test.h"

namespace engine::rpc::client::http {
namespace {

using framework::core::Background;
using framework::core::testing::WaitFor;

TEST(HTTPTypedClient, SixteenThreadsShareOneClientWhileEventsArrive) {
  testing::TypedEnv e;
  // The callers ask for block and header 1, so the chain has to hold a block before they start.
  e.Grow(1, 1);
  ASSERT_FALSE(e.client->Start());
  auto events = e.client->Subscribe(Background(), "load", "ov.event = 'NewBlock'", 100);
  ASSERT_TRUE(events.has_value());
  // Blocks stepped before the bus knows the subscriber would be missed, and the count of 5 below
  // would not be reached.
  ASSERT_TRUE(WaitFor([&] { return e.bus->NumClients() == 1; }));

  constexpr int kThreads = 16;
  constexpr int kRounds = 10;
  std::atomic<int> failures{0};
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      // The 50 ms deadline brings the reader back to check done when no event comes; without it
      // the join could hang.
      auto [ctx, cancel] =
          framework::core::WithDeadline(Background(), std::chrono::system_clock::now() + std::chrono::milliseconds(50));
      if ((*events)->Receive(ctx).ok()) ++received;
      cancel();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Even threads make single calls and odd ones send batches: 8 threads of each, 10 rounds
        // apiece.
        if (t % 2 == 0) {
          if (!e.client->Status(Background()) || !e.client->Block(Background(), 1)) ++failures;
        } else {
          auto batch = e.client->NewBatch();
          (void)batch->Health(Background());
          (void)batch->Header(Background(), 1);
          auto out = batch->Send(Background());
          // Two calls were queued, so two answers are due.
          if (!out || out->size() != 2) ++failures;
        }
      }
    });
  }
  // Runs while the callers are still at work.
  for (int h = 0; h < 5; ++h) e.Step(1);
  for (auto& c : callers) c.join();
  ASSERT_TRUE(WaitFor([&] { return received.load() == 5; }));
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(e.client->Stop());
}

}  // namespace
}  // namespace engine::rpc::client::http
