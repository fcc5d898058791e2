#include "framework/core/queue.h"

#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/blocked_test.h"

namespace framework::core {
namespace {

using namespace std::chrono_literals;

// A waiter first polls for a short while, then sleeps: wakes and deadlines
// must end the wait alike on either side of that.
TEST(Waker, WakesAndDeadlinesWhilePollingOrAsleep) {
  using Clock = std::chrono::steady_clock;
  using Until = std::optional<Clock::time_point>;
  Waker w;
  // A wake before the wait is kept, and consumed by it.
  w.Wake();
  EXPECT_TRUE(w.WaitUntil(Until{}));
  EXPECT_FALSE(w.WaitUntil(Until{Clock::now() - 1ms}));
  // A deadline inside the polling ends it unwoken.
  EXPECT_FALSE(w.WaitUntil(Until{Clock::now() + 5us}));
  for (auto delay : {0us, 10us, 2000us}) {
    SCOPED_TRACE(delay.count());
    std::thread waker([&] {
      std::this_thread::sleep_for(delay);
      w.Wake();
    });
    EXPECT_TRUE(w.WaitUntil(Until{}));
    waker.join();
    EXPECT_FALSE(w.WaitUntil(Until{Clock::now() + 1ms}));
  }
}

TEST(Queue, BufferedKeepsOrderAndRefusesWhenFull) {
  Queue<int> q(2);
  EXPECT_EQ(q.Cap(), 2u);
  EXPECT_TRUE(q.TrySend(1));
  EXPECT_EQ(q.Send(2), QueueWait::kDone);
  EXPECT_FALSE(q.TrySend(3));
  EXPECT_EQ(q.Len(), 2u);
  EXPECT_EQ(q.TryReceive(), 1);
  EXPECT_TRUE(q.TrySend(3));
  EXPECT_EQ(q.Receive().value, 2);
  EXPECT_EQ(q.TryReceive(), 3);
  EXPECT_EQ(q.TryReceive(), std::nullopt);
}

TEST(Queue, HandOverHoldsNothing) {
  Queue<int> q(0);
  // No receiver waits: nothing can be put without waiting.
  EXPECT_FALSE(q.TrySend(1));
  EXPECT_EQ(q.Len(), 0u);
  // A sender that gives up leaves nothing behind for a later receiver.
  auto [ctx, cancel] = WithCancel(Background());
  const testing::PublishedID sender{testing::ThreadID()};
  std::thread t([&, c = cancel] {
    EXPECT_TRUE(testing::WaitUntilAsleep(sender));
    c();
  });
  EXPECT_EQ(q.Send(7, ctx), QueueWait::kContextEnded);
  t.join();
  EXPECT_EQ(q.TryReceive(), std::nullopt);
}

TEST(Queue, HandOverSendReturnsOnceReceived) {
  Queue<int> q(0);
  std::atomic<bool> received{false};
  const testing::PublishedID sender{testing::ThreadID()};
  std::thread receiver([&] {
    EXPECT_TRUE(testing::WaitUntilAsleep(sender));  // the sender waits first
    auto r = q.Receive();
    received = true;
    EXPECT_EQ(r.value, 9);
  });
  EXPECT_EQ(q.Send(9), QueueWait::kDone);
  // The receiver takes the value before the sender is released; its flag
  // follows at once.
  receiver.join();
  EXPECT_TRUE(received);

  // A receiver already waiting takes a TrySend.
  std::thread waiting([&] { EXPECT_EQ(q.Receive().value, 10); });
  while (!q.TrySend(10)) std::this_thread::yield();
  waiting.join();
}

TEST(Queue, BlockedCallsEndWithContextOrQuit) {
  struct Case {
    const char* name;
    size_t cap;
    bool send;  // a blocked Send (full queue) or a blocked Receive (empty)
    int how;    // 0 cancel, 1 deadline, 2 quit
  };
  for (const Case& c : {Case{"send cancel", 1, true, 0}, Case{"send deadline", 0, true, 1},
                        Case{"send quit", 1, true, 2}, Case{"receive cancel", 0, false, 0},
                        Case{"receive deadline", 3, false, 1}, Case{"receive quit", 0, false, 2}}) {
    SCOPED_TRACE(c.name);
    Queue<int> q(c.cap);
    if (c.send && c.cap > 0) { ASSERT_TRUE(q.TrySend(0)); }
    auto quit = std::make_shared<Notification>();
    RequestContextRef ctx;
    CancelFunc cancel = [] {};
    if (c.how == 0) std::tie(ctx, cancel) = WithCancel(Background());
    if (c.how == 1) std::tie(ctx, cancel) = WithDeadline(Background(), std::chrono::system_clock::now() + 10ms);
    const testing::PublishedID caller{testing::ThreadID()};
    std::thread t([&] {
      if (c.how == 1) return;  // the deadline ends the call by itself
      EXPECT_TRUE(testing::WaitUntilAsleep(caller));
      if (c.how == 0) cancel();
      if (c.how == 2) quit->Notify();
    });
    QueueWait got = c.send ? q.Send(1, ctx, quit) : q.Receive(ctx, quit).outcome;
    t.join();
    EXPECT_EQ(got, c.how == 2 ? QueueWait::kQuit : QueueWait::kContextEnded);
    if (c.how == 0) { EXPECT_TRUE(errors::Is(ctx->Err(), ErrCanceled)); }
    if (c.how == 1) { EXPECT_TRUE(errors::Is(ctx->Err(), ErrDeadlineExceeded)); }
    // The abandoned call left nothing queued or waiting.
    EXPECT_EQ(q.Len(), c.send && c.cap > 0 ? 1u : 0u);
    if (c.send && c.cap > 0) { EXPECT_EQ(q.TryReceive(), 0); }
    EXPECT_EQ(q.TryReceive(), std::nullopt);
    EXPECT_TRUE(c.cap == 0 || q.TrySend(5));
    cancel();
  }
}

TEST(Queue, QuitRefusesSendsButLetsReceiversDrain) {
  Queue<int> q(2);
  ASSERT_TRUE(q.TrySend(1));
  auto quit = std::make_shared<Notification>();
  quit->Notify();
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_EQ(q.Send(2, nullptr, quit), QueueWait::kQuit);
  EXPECT_EQ(q.Send(2, ctx, nullptr), QueueWait::kContextEnded);
  auto r = q.Receive(ctx, quit);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(q.Receive(nullptr, quit).outcome, QueueWait::kQuit);
}

TEST(Queue, EveryValueOnceInEachSendersOrder) {
  for (size_t cap : {0u, 1u, 8u}) {
    SCOPED_TRACE(cap);
    Queue<std::pair<int, int>> q(cap);
    constexpr int kSenders = 4, kReceivers = 3, kEach = 2000;
    std::mutex mu;
    std::map<int, std::vector<int>> got;  // sender -> values in the order received
    std::vector<std::thread> ts;
    auto quit = std::make_shared<Notification>();
    for (int r = 0; r < kReceivers; ++r) {
      ts.emplace_back([&] {
        for (;;) {
          auto v = q.Receive(nullptr, quit);
          if (!v.ok()) return;
          std::lock_guard lock(mu);
          got[v.value->first].push_back(v.value->second);
        }
      });
    }
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(q.Send({s, i}), QueueWait::kDone);
      });
    }
    for (auto& t : senders) t.join();
    // Let the receivers empty the buffer before they are told to stop.
    while (q.Len() > 0) std::this_thread::yield();
    quit->Notify();
    for (auto& t : ts) t.join();
    // Several receivers may record in a different order than they took the
    // values, so only the set is exact; with one receiver the order is too.
    for (int s = 0; s < kSenders; ++s) {
      auto& v = got[s];
      std::sort(v.begin(), v.end());
      ASSERT_EQ(v.size(), size_t{kEach});
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(v[i], i);
    }
  }
}

TEST(Queue, OneReceiverSeesEachSendersOrder) {
  for (size_t cap : {0u, 3u}) {
    Queue<std::pair<int, int>> q(cap);
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < 1000; ++i) q.Send({s, i});
      });
    }
    std::vector<int> next(3, 0);
    for (int n = 0; n < 3000; ++n) {
      auto v = q.Receive();
      ASSERT_EQ(v.value->second, next[v.value->first]++);
    }
    for (auto& t : senders) t.join();
  }
}

}  // namespace
}  // namespace framework::core
