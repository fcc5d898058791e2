// The pool on real threads: under every kind of caller at once, for
// ThreadSanitizer (eight peers' responses on two tasks, one peer that never
// answers, whose requests time out and which is announced again, pops and
// status reads on a task of their own, the timers on virtual time moved by
// the test); and idle on the system clock.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/blocksync/pool.h"
#include "framework/core/wait_test.h"

namespace engine::blocksync {
namespace {

using framework::core::testing::WaitFor;
using namespace std::chrono_literals;

constexpr int kPeers = 8;
constexpr int64_t kTop = 400;
const std::string kSilent = "peer7";

TEST(BlockPool, EightPeersResponsesTimeoutsAndPopsAtOnce) {
  p2p::conn::VirtualClock clock;
  BlockPool pool(1, &clock);
  ASSERT_FALSE(pool.Start());
  for (int i = 0; i < kPeers; ++i) pool.SetPeerRange("peer" + std::to_string(i), 1, kTop);

  std::mutex mu;
  std::condition_variable cv;
  std::deque<BlockRequest> asked;
  std::atomic<bool> done{false};
  std::atomic<int> timeouts{0}, popped{0};
  std::vector<std::thread> tasks;

  // The reactor's side: requests to the responders (the silent peer's are
  // dropped), errors answered by announcing the peer again.
  tasks.emplace_back([&] {
    while (!done) {
      auto [ctx, cancel] =
          framework::core::WithDeadline(framework::core::Background(), std::chrono::system_clock::now() + 5ms);
      auto r = pool.Requests().Receive(ctx, pool.Quit());
      cancel();
      if (r.value && r.value->PeerID != kSilent) {
        std::lock_guard l(mu);
        asked.push_back(*r.value);
        cv.notify_one();
      }
      while (auto e = pool.Errors().TryReceive()) {
        if (e->peerID == kSilent) ++timeouts;
        pool.SetPeerRange(e->peerID, 1, kTop);
      }
    }
  });
  for (int t = 0; t < 2; ++t) {
    tasks.emplace_back([&] {
      for (;;) {
        BlockRequest r;
        {
          std::unique_lock l(mu);
          cv.wait(l, [&] { return done || !asked.empty(); });
          if (done) return;
          r = asked.front();
          asked.pop_front();
        }
        (void)pool.AddBlock(r.PeerID, types::MakeBlock(r.Height, {}, nullptr, {}), nullptr, 1 << 20);
      }
    });
  }
  tasks.emplace_back([&] {
    while (!done) {
      auto peeked = pool.PeekTwoBlocks();
      (void)pool.IsCaughtUp();
      (void)pool.GetStatus();
      if (peeked.first && peeked.second) {
        pool.PopRequest();
        ++popped;
      } else {
        std::this_thread::sleep_for(100us);
      }
    }
  });

  clock.Advance(3s);
  // 50-ms steps: the silent peer's 15-s timer fires within a few hundred.
  const bool reached = WaitFor([&] {
    clock.Advance(50ms);
    return popped >= 300 && timeouts >= 1;
  });
  done = true;
  cv.notify_all();
  ASSERT_FALSE(pool.Stop());
  for (auto& t : tasks) t.join();
  EXPECT_TRUE(reached) << "popped " << popped << ", timeouts " << timeouts;
  EXPECT_EQ(pool.Height(), 1 + popped);
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Through the 3-s start delay on the system clock no peer timer is armed
// and no requester exists: the pool's tasks wait without using the CPU
// (waiting "until never" once spun a core and starved the pool's lock).
TEST(BlockPool, AnIdlePoolOnTheSystemClockDoesNotSpin) {
  BlockPool pool(1);
  const double before = ProcessCpuSeconds();
  ASSERT_FALSE(pool.Start());
  pool.SetPeerRange("p1", 1, 1);
  ASSERT_TRUE(WaitFor([&] { return std::get<2>(pool.GetStatus()) == 1; }));
  const double used = ProcessCpuSeconds() - before;
  ASSERT_FALSE(pool.Stop());
  EXPECT_LT(used, 1.0);
}

}  // namespace
}  // namespace engine::blocksync
