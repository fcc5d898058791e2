#include "engine/libs/timer/throttle_timer.h"

#include <atomic>

#include <gtest/gtest.h>

#include "framework/core/wait_test.h"

namespace engine::libs::timer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using framework::core::testing::kWaitLimit;

// Periods are long enough against scheduling noise; the checks are about
// counts and order, with generous bounds on time: a delivery is waited for
// up to the shared limit, only its absence for a short while.
TEST(ThrottleTimerTest, SetsCoalesceIntoOne) {
  ThrottleTimer t("flush", 50ms);
  auto begin = Clock::now();
  t.Set();
  t.Set();
  t.Set();
  ASSERT_TRUE(t.Ch.ReceiveFor(kWaitLimit));
  EXPECT_GE(Clock::now() - begin, 45ms);
  EXPECT_FALSE(t.Ch.ReceiveFor(150ms));  // no second notification
  t.Stop();
}

TEST(ThrottleTimerTest, RetriedUntilTaken) {
  ThrottleTimer t("flush", 20ms);
  t.Set();
  std::this_thread::sleep_for(100ms);  // expiries pass with nobody waiting
  EXPECT_TRUE(t.Ch.ReceiveFor(kWaitLimit));
  EXPECT_FALSE(t.Ch.ReceiveFor(100ms));
  t.Set();  // after a delivery the timer can be set again
  EXPECT_TRUE(t.Ch.ReceiveFor(kWaitLimit));
  t.Stop();
}

TEST(ThrottleTimerTest, UnsetAndStopDeliverNothing) {
  ThrottleTimer t("flush", 30ms);
  t.Set();
  t.Unset();
  EXPECT_FALSE(t.Ch.ReceiveFor(120ms));
  t.Set();
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Ch.ReceiveFor(120ms));
  EXPECT_FALSE(Stop(nullptr));
  ThrottleTimer idle("idle", 30ms);
  EXPECT_FALSE(idle.Stop());
}

}  // namespace
}  // namespace engine::libs::timer
