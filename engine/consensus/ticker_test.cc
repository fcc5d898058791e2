#include "engine/consensus/ticker.h"

#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "framework/core/wait_test.h"

namespace engine::consensus {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::kWaitLimit;
using types::RoundStepType;
namespace ct = engine::consensus::types;

constexpr int64_t kMs = 1000000;

timeoutInfo TI(int64_t dur_ms, int64_t h, int32_t r, RoundStepType s) { return {dur_ms * kMs, h, r, s}; }

// The next delivered timeout, or nothing within `wait`.
std::optional<timeoutInfo> Next(TimeoutTicker& t, std::chrono::milliseconds wait) {
  auto [ctx, cancel] = framework::core::WithDeadline(framework::core::Background(),
                                                     std::chrono::system_clock::now() + wait);
  auto got = t.Chan().Receive(ctx);
  cancel();
  return got.value;
}

struct Ticker {
  std::unique_ptr<TimeoutTicker> t = NewTimeoutTicker();
  Ticker() { EXPECT_EQ(t->Start(), Error()); }
  ~Ticker() { t->Stop(); }
};

// A later round wins whatever its step; in one round only a later step; an
// earlier height or round never. A held timeout that is to be replaced
// lasts a minute, so that a slow ticker cannot let it fire before it takes
// the next one.
TEST(TimeoutTicker, KeepsOnlyTheNewest) {
  constexpr int64_t kReplaced = 60000, kKept = 300;
  struct Case {
    std::string name;
    timeoutInfo held, next;
    bool replaced;
  } cases[] = {
      {"same step again", TI(kKept, 5, 0, ct::RoundStepPropose), TI(1, 5, 0, ct::RoundStepPropose), false},
      {"later step", TI(kReplaced, 5, 0, ct::RoundStepPropose), TI(1, 5, 0, ct::RoundStepPrevoteWait), true},
      {"earlier step", TI(kKept, 5, 0, ct::RoundStepPrevoteWait), TI(1, 5, 0, ct::RoundStepPropose), false},
      {"later round, earlier step", TI(kReplaced, 5, 0, ct::RoundStepPrecommitWait),
       TI(1, 5, 1, ct::RoundStepNewRound), true},
      {"earlier round", TI(kKept, 5, 1, ct::RoundStepPropose), TI(1, 5, 0, ct::RoundStepCommit), false},
      {"earlier height", TI(kKept, 5, 0, ct::RoundStepNewHeight), TI(1, 4, 9, ct::RoundStepPropose), false},
      {"later height", TI(kReplaced, 5, 3, ct::RoundStepCommit), TI(1, 6, 0, ct::RoundStepNewHeight), true},
      {"held step 0 takes any step", TI(kReplaced, 5, 0, RoundStepType{0}), TI(1, 5, 0, RoundStepType{0}), true},
  };
  for (const auto& tc : cases) {
    Ticker x;
    x.t->ScheduleTimeout(tc.held);
    x.t->ScheduleTimeout(tc.next);
    auto got = Next(*x.t, kWaitLimit);
    ASSERT_TRUE(got) << tc.name;
    EXPECT_EQ(*got, tc.replaced ? tc.next : tc.held) << tc.name << ": got " << got->String();
    // The one not kept does not come (within a while).
    EXPECT_FALSE(Next(*x.t, tc.replaced ? 400ms : 50ms)) << tc.name;
  }
}

TEST(TimeoutTicker, AnExpiredTimeoutBlocksTheSameOne) {
  Ticker x;
  const auto ti = TI(1, 5, 0, ct::RoundStepPropose);
  x.t->ScheduleTimeout(ti);
  ASSERT_EQ(Next(*x.t, kWaitLimit), ti);
  x.t->ScheduleTimeout(ti);
  EXPECT_FALSE(Next(*x.t, 200ms));
  const auto later = TI(1, 5, 0, ct::RoundStepPrevote);
  x.t->ScheduleTimeout(later);
  EXPECT_EQ(Next(*x.t, kWaitLimit), later);
}

// A duration an hour in the past fires within the wait limit, which the
// hour itself, or a huge unsigned wait, would not.
TEST(TimeoutTicker, ANegativeDurationFiresAtOnce) {
  Ticker x;
  const timeoutInfo past{-3600000 * kMs, 6, 0, ct::RoundStepNewHeight};
  x.t->ScheduleTimeout(past);
  EXPECT_EQ(Next(*x.t, kWaitLimit), past);
  EXPECT_EQ((timeoutInfo{-5000 * kMs, 6, 0, ct::RoundStepNewHeight}.String()), "-5s ; 6/0 RoundStepNewHeight");
}

// Expiries nobody takes yet wait in their own tasks: the ticker goes on
// taking requests, far beyond what its two queues hold.
TEST(TimeoutTicker, DeliveriesNeverMakeTheTickerWait) {
  Ticker x;
  constexpr int kN = 3 * static_cast<int>(tickTockBufferSize);
  auto scheduling = std::async(std::launch::async, [&] {
    for (int r = 0; r < kN; ++r) {
      x.t->ScheduleTimeout(TI(0, 1, r, ct::RoundStepPropose));
      std::this_thread::sleep_for(10ms);  // each one fires before the next
    }
  });
  bool finished = scheduling.wait_for(kWaitLimit) == std::future_status::ready;
  EXPECT_TRUE(finished) << "ScheduleTimeout blocked while expiries were not taken";
  // The last one is never replaced: whatever came before it, it comes.
  std::vector<bool> seen(kN, false);
  while (!seen[kN - 1]) {
    auto got = Next(*x.t, kWaitLimit);
    if (!got) break;
    seen[static_cast<size_t>(got->Round)] = true;
  }
  scheduling.wait();
  EXPECT_TRUE(seen[kN - 1]);
}

TEST(TimeoutTicker, StopsCleanlyWithUntakenDeliveries) {
  auto t = NewTimeoutTicker();
  ASSERT_EQ(t->Start(), Error());
  for (int r = 0; r < 15; ++r) {
    t->ScheduleTimeout(TI(0, 1, r, ct::RoundStepPropose));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(t->Stop(), Error());
  t.reset();  // waits for the delivery tasks, which end at the stop
  // After the stop a request is dropped instead of waiting.
  auto stopped = NewTimeoutTicker();
  ASSERT_EQ(stopped->Start(), Error());
  ASSERT_EQ(stopped->Stop(), Error());
  for (int i = 0; i < 20; ++i) stopped->ScheduleTimeout(TI(0, 1, i, ct::RoundStepPropose));
}

}  // namespace
}  // namespace engine::consensus
