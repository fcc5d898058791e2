/*
 * Exercises the bounded channel first from a single thread, for capacity, order, closing and
 * giving up, and then between threads, for waking and for many senders and receivers at once.
 * Flags that are already set turn a would-be wait into an immediate refusal, which lets one thread
 * test a full channel without hanging. The threaded tests pass results through atomics and join
 * before the final checks.
 */
#include "engine/internal/autopool/channel.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/wait_test.h"

namespace engine::internal::autopool {
namespace {

using framework::core::testing::WaitFor;

TEST(AutoPoolQueue, ChannelHoldsItsCapacityInOrder) {
  const std::atomic<bool> give_up{true};  // a full channel refuses at once
  const std::atomic<bool> keep{false};
  for (int cap : {1, 2, 5}) {
    Channel<std::string> ch(cap);
    EXPECT_EQ(ch.Cap(), cap);
    // Send tries to push before it looks at the flag, so a set flag does not refuse an item while
    // there is room.
    for (int i = 0; i < cap; ++i) ASSERT_TRUE(ch.Send(std::to_string(i), &give_up)) << cap;
    EXPECT_FALSE(ch.Send("over", &give_up)) << cap;
    EXPECT_EQ(ch.Len(), cap);
    for (int round = 0; round < 3; ++round) {  // positions wrap around the ring
      EXPECT_EQ(*ch.Receive(keep), std::to_string(round));
      ASSERT_TRUE(ch.Send(std::to_string(cap + round), &give_up));
      EXPECT_FALSE(ch.Send("over", &give_up));
    }
    // With capacity 2, the rounds take 0, 1 and 2 and add 2, 3 and 4, which leaves 3 and 4.
    for (int i = 3; i < cap + 3; ++i) EXPECT_EQ(*ch.Receive(keep), std::to_string(i)) << cap;
    EXPECT_EQ(ch.Len(), 0);
  }
  EXPECT_EQ(Channel<int>(0).Cap(), 1);
}

TEST(AutoPoolQueue, ChannelCloseAndAbandon) {
  const std::atomic<bool> keep{false};
  Channel<int> ch(4);
  ASSERT_TRUE(ch.Send(1));
  ch.Close();
  EXPECT_FALSE(ch.Send(2));
  EXPECT_EQ(*ch.Receive(keep), 1) << "a closed channel still hands out what it holds";
  EXPECT_FALSE(ch.Receive(keep).has_value());

  Channel<int> other(4);
  ASSERT_TRUE(other.Send(3));
  const std::atomic<bool> abandoned{true};
  EXPECT_FALSE(other.Receive(abandoned).has_value()) << "the flag is looked at first";
}

TEST(AutoPoolQueue, ChannelWakesBlockedSidesAndFlags) {
  Channel<int> ch(1);
  std::atomic<bool> stop{false};
  std::atomic<int> got{-1};
  std::thread receiver([&] { got = ch.Receive(stop).value_or(-2); });
  ASSERT_TRUE(ch.Send(7));
  ASSERT_TRUE(WaitFor([&] { return got.load() == 7; }));
  receiver.join();

  ASSERT_TRUE(ch.Send(8));
  std::atomic<bool> sent{false};
  std::thread sender([&] { sent = ch.Send(9); });
  EXPECT_EQ(*ch.Receive(stop), 8);
  ASSERT_TRUE(WaitFor([&] { return sent.load(); }));
  sender.join();

  // A waiting sender and a waiting receiver give up once their flag is set.
  std::atomic<bool> sendResult{true};
  std::thread blocked([&] { sendResult = ch.Send(10, &stop); });
  Channel<int> empty(2);
  std::atomic<bool> received{true};
  std::thread idle([&] { received = empty.Receive(stop).has_value(); });
  // The flag is set before Wake: a waiter woken earlier would find it clear and sleep again.
  stop = true;
  ch.Wake();
  empty.Wake();
  blocked.join();
  idle.join();
  EXPECT_FALSE(sendResult.load());
  EXPECT_FALSE(received.load());
}

TEST(AutoPoolQueue, ChannelUnderManySendersAndReceivers) {
  constexpr int kSenders = 4, kEach = 20000;
  Channel<int> ch(8);
  std::atomic<bool> keep{false};
  std::atomic<long long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (auto v = ch.Receive(keep)) {
        sum += *v;
        ++count;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ch.Send(s * kEach + i));
    });
  }
  for (auto& t : senders) t.join();
  // Receivers leave their loop once the channel is closed and empty, so it is closed after the
  // last send.
  ch.Close();
  for (auto& t : threads) t.join();
  // The values run from 0 to 79999, each sent once, so the sum is 80000 * 79999 / 2 = 3199960000,
  // too large for a 32-bit int.
  const long long n = static_cast<long long>(kSenders) * kEach;
  EXPECT_EQ(count.load(), n);
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

}  // namespace
}  // namespace engine::internal::autopool
