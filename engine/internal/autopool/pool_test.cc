/*
 * The tests run real pools with real threads, so they wait for a condition before checking what
 * the workers did. Most of them use an epoch of an hour to keep the monitor from changing the
 * number of workers; the two about scaling use epochs of a few milliseconds. State that a callback
 * touches is declared before the pool, so that the pool's destructor ends the threads before that
 * state goes away.
 */
#include "engine/internal/autopool/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/internal/autopool/recording_logger_test.h"
#include "framework/core/wait_test.h"

namespace engine::internal::autopool {
namespace {

using framework::core::testing::WaitFor;
using std::chrono::milliseconds;
using testing::RecordingLogger;

// An epoch long enough that no decision falls inside a test that does not
// want one.
constexpr auto kNoEpoch = std::chrono::hours(1);

// Fixes the latency threshold at 100 ms and the percentile at 90. With a null log the scaler falls
// back to a no-op logger and its decisions leave no entries.
std::shared_ptr<ThroughputLatencyScaler> Scaler(int min, int max, Duration epoch = kNoEpoch,
                                                libs::log::LoggerRef log = nullptr) {
  return NewThroughputLatencyScaler(min, max, milliseconds(100), epoch, std::move(log), 90);
}

// Holds every callback until opened.
class Gate {
 public:
  void Pass() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return open_; });
  }
  void Open() {
    {
      // Set under the lock: otherwise a callback that has just found open_ false could miss the
      // notification and sleep on. The gate never closes again, so later callbacks pass at once.
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The items a callback saw, in the order it saw them.
struct Seen {
  void Add(int v) {
    std::lock_guard l(mu);
    items.push_back(v);
  }
  // Returns a copy, so a test can sort or compare it while workers go on adding.
  std::vector<int> Items() {
    std::lock_guard l(mu);
    return items;
  }
  size_t Size() { return Items().size(); }
  std::mutex mu;
  std::vector<int> items;
};

TEST(AutoPool, StartsTheMinimumAndDeliversBothWays) {
  Seen seen;
  std::atomic<int> scaled{0};
  Pool<int> pool(Scaler(3, 6), [&](int v) { seen.Add(v); }, 8, {WithOnScale([&] { ++scaled; })});
  EXPECT_EQ(pool.Cap(), 8);
  pool.Start();
  pool.Start();  // already started: left alone
  EXPECT_EQ(pool.NumWorkers(), 3);
  EXPECT_EQ(scaled.load(), 3);
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      pool.Push(i);
    } else {
      // i is odd here, so the priorities are 2, 4, 6, 8 and 10: i = 1 gives 2 and i = 9 gives 10.
      // An Error converts to true when it is set, so false means accepted.
      ASSERT_FALSE(pool.PushPriority(1 + i % 10, i));
    }
  }
  ASSERT_TRUE(WaitFor([&] { return seen.Size() == 20; }));
  auto items = seen.Items();
  // Three workers and two routes in give no fixed order; only the set of items can be checked.
  std::sort(items.begin(), items.end());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(items[static_cast<size_t>(i)], i);
  // One above the 10 levels of the pool's default priority queue.
  EXPECT_TRUE(pool.PushPriority(11, 99) == ErrPriority);
  pool.Stop();
}

TEST(AutoPool, PrioritiesDecideTheOrderOfWaitingItems) {
  Seen seen;
  // With a single worker the callbacks run one after another, so Seen holds the items in the order
  // they were received.
  Pool<int> pool(Scaler(1, 1), [&](int v) { seen.Add(v); }, 1);
  // Queued before the pipe runs, so that all four wait together.
  const std::vector<std::pair<int, int>> pushes = {{3, 31}, {10, 101}, {1, 11}, {10, 102}};
  for (const auto& [prio, v] : pushes) ASSERT_FALSE(pool.PushPriority(prio, v));
  pool.Start();
  ASSERT_TRUE(WaitFor([&] { return seen.Size() == 4; }));
  EXPECT_EQ(seen.Items(), (std::vector<int>{101, 102, 31, 11}));
  pool.Stop();
}

TEST(AutoPool, PanicCostsOneItemAndTheWorkerGoesOn) {
  auto log = std::make_shared<RecordingLogger>();
  // The scaler writes to the same log as the pool, so its decision can be read back below.
  auto scaler = Scaler(1, 1, kNoEpoch, log);
  Seen seen;
  Pool<int> pool(
      scaler,
      [&](int v) {
        // handleMessage catches this, logs what() and returns before Track; the worker's loop then
        // takes item 3.
        if (v == 2) throw std::runtime_error("boom");
        seen.Add(v);
      },
      4, {WithLogger(log)});
  pool.Start();
  for (int i = 1; i <= 3; ++i) pool.Push(i);
  ASSERT_TRUE(WaitFor([&] { return seen.Size() == 2; }));
  EXPECT_EQ(seen.Items(), (std::vector<int>{1, 3}));
  auto panics = log->Entries("Panic handling message");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].level, libs::log::Level::kError);
  EXPECT_EQ(panics[0].kv.at("panic"), "boom");
  EXPECT_EQ(pool.NumWorkers(), 1);
  // The worker tracks an item's time after its handler returned: once the
  // pool has stopped, all three are done. The failed item is not tracked:
  // the epoch counts two items.
  pool.Stop();
  // Called by hand: the epoch of an hour has not ended, and the monitor woken by Stop finds the
  // pool stopped and leaves without deciding. This is therefore the one decision logged.
  scaler->Decide(1, 0, 4);
  auto decisions = log->Entries("Scaler");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].kv.at("throughput"), std::to_string(2.0));
}

TEST(AutoPool, StopOnANeverStartedPoolDoesNothing) {
  Seen seen;
  Pool<int> pool(Scaler(1, 2), [&](int v) { seen.Add(v); }, 2);
  // Without workers Stop returns before it sets the stopped flag, which is why the Start below
  // still works.
  pool.Stop();
  pool.Start();
  pool.Push(7);
  ASSERT_TRUE(WaitFor([&] { return seen.Size() == 1; }));
  pool.Stop();
}

TEST(AutoPool, AStoppedPoolDropsAndReportsZero) {
  auto log = std::make_shared<RecordingLogger>();
  std::atomic<int> calls{0};
  Pool<int> pool(Scaler(2, 4), [&](int) { ++calls; }, 16, {WithLogger(log)});
  pool.Start();
  pool.Stop();
  // The second call finds the stopped flag set and returns before it joins anything.
  pool.Stop();
  pool.Push(1);
  auto dropped = log->Entries("Cannot push a message to a stopped pool (Push)");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].level, libs::log::Level::kError);
  EXPECT_EQ(pool.Len(), 0);
  EXPECT_EQ(pool.Cap(), 0);
  pool.Start();  // never again
  EXPECT_EQ(pool.NumWorkers(), 0);
  EXPECT_EQ(calls.load(), 0);
}

TEST(AutoPool, ScalesUnderPressureAndShrinksBackToTheMinimum) {
  Gate gate;
  std::atomic<int> done{0}, scaled{0}, shrunk{0};
  Pool<int> pool(Scaler(1, 3, milliseconds(5)),
                 [&](int) {
                   gate.Pass();
                   ++done;
                 },
                 10, {WithOnScale([&] { ++scaled; }), WithOnShrink([&] { ++shrunk; })});
  pool.Start();
  // One item held by each worker and the inbound channel kept above 60 %.
  for (int i = 0; i < 10; ++i) pool.Push(i);
  // While the gate is shut nothing is tracked, so throughput and latency are both 0 and only queue
  // pressure decides. With one worker 9 of 10 slots are filled, with two 8, and with three still
  // 7, which is above 0.6, so the maximum is what ends the growth.
  ASSERT_TRUE(WaitFor([&] { return pool.NumWorkers() == 3; }));
  // One call from Start for the minimum and two from the monitor's decisions.
  EXPECT_EQ(scaled.load(), 3);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return done.load() == 10; }));
  // Idle epochs pull the count down. If all ten items fell into one epoch, the average starts at
  // 10; the next epoch's 0 is below 0.9 * 7 and the one after below 0.9 * 4.9, which removes two
  // workers.
  ASSERT_TRUE(WaitFor([&] { return pool.NumWorkers() == 1; }));
  EXPECT_EQ(shrunk.load(), 2);
  EXPECT_EQ(scaled.load(), 3) << "it stays at the maximum, then at the minimum";
  pool.Stop();
}

TEST(AutoPool, PushScaleShrinkAndStopFromManyThreads) {
  std::atomic<int> handled{0};
  std::atomic<int> workers{0};
  // Threshold and epoch are both 1 ms, so decisions come constantly while the producers push.
  Pool<std::string> pool(NewThroughputLatencyScaler(1, 6, milliseconds(1), milliseconds(1), nullptr, 90),
                         [&](std::string s) {
                           if (s.size() % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                           ++handled;
                         },
                         8, {WithOnScale([&] { ++workers; }), WithOnShrink([&] { --workers; })});
  pool.Start();
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 5000 && !stop.load(); ++i) {
        // Lengths run from 0 to 49. The callback sleeps on multiples of 7, which makes some items
        // slower than others.
        std::string item(static_cast<size_t>(i % 50), 'x');
        if (p % 2 == 0) {
          pool.Push(std::move(item));
        } else if (pool.PushPriority(1 + i % 10, std::move(item))) {
          ADD_FAILURE() << "refused priority";
        }
        ++pushed;
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return handled.load() > 2000; }));
  // Producers may still be pushing here. A Push waiting for room holds the lock shared, so Stop
  // gets the lock only after the workers have made room; later Push calls are dropped and
  // PushPriority still stores.
  pool.Stop();
  stop = true;
  for (auto& t : producers) t.join();
  // Compared only after the joins, because a producer counts an item after pushing it and a worker
  // may handle it earlier. Items dropped by Stop, or pushed after it, are counted as pushed but
  // not handled.
  EXPECT_LE(handled.load(), pushed.load());
  // Stop removes workers without the shrink callback, so the count is the
  // number alive just before it.
  EXPECT_GE(workers.load(), 1);
  EXPECT_LE(workers.load(), 6);
}

}  // namespace
}  // namespace engine::internal::autopool
