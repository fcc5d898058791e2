#include "engine/p2p/conn/clock.h"

#include <chrono>

namespace engine::p2p::conn {

namespace {

class MonotonicClock final : public Clock {
 public:
  int64_t Now() override { return base_->Now(); }
  void Sleep(Duration d) override { base_->Sleep(d); }
  std::chrono::system_clock::time_point WallOf(int64_t mono) override { return base_->WallOf(mono); }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline) override {
    const int64_t left = deadline - Now();
    if (left <= 0) return;
    cv.wait_for(lk, std::chrono::nanoseconds(left));
  }

 private:
  libs::flowrate::Clock* base_ = libs::flowrate::SystemClock();
};

// The real pause after which a virtual wait looks at the time again.
constexpr auto kMissedWakeRetry = std::chrono::milliseconds(2);

}  // namespace

// Never destroyed: a connection's routines may still read it at exit.
Clock* SystemClock() {
  static auto* clock = new MonotonicClock;
  return clock;
}

void VirtualClock::Sleep(Duration d) {
  std::unique_lock lk(mu_);
  const int64_t until = Now() + d.count();
  ++sleepers_;
  cv_.wait(lk, [&] { return Now() >= until; });
  --sleepers_;
}

void VirtualClock::SleepUntil(int64_t deadline) {
  std::unique_lock lk(mu_);
  if (Now() >= deadline) return;
  ++sleepers_;
  cv_.wait(lk, [&] { return Now() >= deadline; });
  --sleepers_;
}

std::chrono::system_clock::time_point VirtualClock::WallOf(int64_t mono) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(mono)));
}

void VirtualClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline) {
  if (Now() >= deadline) return;
  {
    std::lock_guard g(mu_);
    waiting_.insert(&cv);
  }
  // Advance notifies without the caller's mutex, so a notification can fall
  // between the check above and the wait: the bounded wait covers that.
  cv.wait_for(lk, kMissedWakeRetry);
  std::lock_guard g(mu_);
  waiting_.erase(&cv);
}

void VirtualClock::Advance(Duration d) {
  std::lock_guard g(mu_);
  now_.fetch_add(d.count(), std::memory_order_acq_rel);
  cv_.notify_all();
  for (auto* cv : waiting_) cv->notify_all();
}

int VirtualClock::Sleepers() {
  std::lock_guard g(mu_);
  return sleepers_;
}

}  // namespace engine::p2p::conn
