/*
 * Races waiters against signallers on one notification, then checks waiting on several at once and
 * the context derived from one.
 */
#include "framework/core/notification.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace framework::core {
namespace {

TEST(Notification, SignalledOnceAndSeenByEveryWaiter) {
  auto n = std::make_shared<Notification>();
  std::atomic<int> woke{0}, winners{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { n->Wait(); ++woke; });
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { winners += n->Notify() ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, 4);
  EXPECT_EQ(winners, 1);
  // A deadline of now still gives true, since the wait tests the signalled state before its time
  // limit.
  EXPECT_TRUE(n->WaitUntil(std::chrono::steady_clock::now()));
}

TEST(Notification, WaitAnyAndContext) {
  std::vector<NotificationRef> ns = {std::make_shared<Notification>(), std::make_shared<Notification>()};
  EXPECT_EQ(WaitAnyUntil(ns, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)), std::nullopt);
  auto ctx = ns[1]->Context();
  EXPECT_FALSE(ctx->Err());
  std::thread t([&] { ns[1]->Notify(); });
  // Only index 1 is signalled, so the answer is 1 whether the thread runs before or after the wait
  // begins.
  EXPECT_EQ(WaitAny(ns), 1u);
  t.join();
  ctx->Done()->Wait();
  EXPECT_TRUE(errors::Is(ctx->Err(), ErrCanceled));
  // A context asked for after the signal is cancelled at once.
  EXPECT_TRUE(ns[1]->Context()->Done()->IsDone());
}

}  // namespace
}  // namespace framework::core
