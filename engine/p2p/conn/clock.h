// The time source of a connection's timers and rate monitors.
//
// A connection waits on its own condition variable for the earliest of its
// timers; the clock decides when that wait ends. SystemClock runs on the
// monotonic clock. VirtualClock stands still until a test moves it, so
// tickers, pong timeouts and rate waits can be driven without sleeping.
#ifndef ENGINE_P2P_CONN_CLOCK_H_
#define ENGINE_P2P_CONN_CLOCK_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "engine/libs/flowrate/flowrate.h"

namespace engine::p2p::conn {

using Duration = std::chrono::nanoseconds;

class Clock : public libs::flowrate::Clock {
 public:
  // Waits on `cv` (`lk` held, as for cv.wait) until notified or until Now()
  // reaches `deadline` (nanoseconds on this clock); may return early.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline) = 0;
  // Returns once Now() reaches `deadline`. Unlike Sleep(deadline - Now()),
  // time that moves between the caller's reading and the call still counts.
  virtual void SleepUntil(int64_t deadline) {
    const int64_t left = deadline - Now();
    if (left > 0) Sleep(Duration(left));
  }
};

// The process's monotonic clock.
Clock* SystemClock();

// Time that moves only by Advance. Waiters are woken by every Advance; a
// wait that misses a wake-up (it was about to sleep) retries after a short
// real pause, so nothing hangs on the race.
class VirtualClock final : public Clock {
 public:
  int64_t Now() override { return now_.load(std::memory_order_acquire); }
  // Returns once the virtual time has moved on by `d`.
  void Sleep(Duration d) override;
  void SleepUntil(int64_t deadline) override;
  std::chrono::system_clock::time_point WallOf(int64_t mono) override;
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline) override;

  void Advance(Duration d);
  // How many threads are in Sleep: lets a test move time only once the
  // routine it drives has gone to sleep (a Sleep measures from its call).
  int Sleepers();

 private:
  std::atomic<int64_t> now_{1'000'000'000};
  std::mutex mu_;
  std::condition_variable cv_;  // Sleep's
  std::unordered_set<std::condition_variable*> waiting_;
  int sleepers_ = 0;
};

}  // namespace engine::p2p::conn

#endif  // ENGINE_P2P_CONN_CLOCK_H_
