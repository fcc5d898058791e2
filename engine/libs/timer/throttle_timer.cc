/*
 * Runs a background thread that sleeps until a deadline and then tries to hand a notification to a
 * receiver waiting on Ch. Set, Unset and Stop only change flags and the deadline under mtx_, then
 * wake the thread to look again. Firing takes the Rendezvous lock while mtx_ is held, so the two
 * locks nest in that order.
 */
#include "engine/libs/timer/throttle_timer.h"

namespace engine::libs::timer {

void Rendezvous::Receive() {
  std::unique_lock lk(mu_);
  ++waiting_;
  cv_.wait(lk, [&] { return pending_ > 0; });
  --pending_;
  --waiting_;
}

bool Rendezvous::ReceiveFor(Duration timeout) {
  std::unique_lock lk(mu_);
  ++waiting_;
  bool got = cv_.wait_for(lk, timeout, [&] { return pending_ > 0; });
  if (got) --pending_;
  --waiting_;
  return got;
}

bool Rendezvous::TrySend() {
  std::lock_guard lk(mu_);
  // A receiver that has been handed a notification still counts as waiting until it wakes: with
  // one waiter and one pending, 1 <= 1 refuses a second send.
  if (waiting_ <= pending_) return false;
  ++pending_;
  cv_.notify_all();
  return true;
}

ThrottleTimer::ThrottleTimer(std::string name, Duration dur) : Name(std::move(name)), dur_(dur) {
  // Created stopped: the timer is not set.
  thread_ = std::thread([this] { run(); });
}

ThrottleTimer::~ThrottleTimer() {
  {
    std::lock_guard lk(mtx_);
    exit_ = true;
    armed_ = false;
  }
  cv_.notify_all();
  thread_.join();
}

void ThrottleTimer::run() {
  std::unique_lock lk(mtx_);
  while (!exit_) {
    if (!armed_) {
      cv_.wait(lk);
      continue;
    }
    // The flag and clock are checked again because Unset or Set may have run before the wait
    // regained the lock.
    if (cv_.wait_until(lk, deadline_) == std::cv_status::timeout && armed_ &&
        std::chrono::steady_clock::now() >= deadline_) {
      armed_ = false;
      fire();
    }
  }
}

void ThrottleTimer::fire() {
  if (!quit_ && Ch.TrySend()) {
    isSet_ = false;
    return;
  }
  // isSet_ stays true through the retries below, so further Set calls do not move the deadline.
  if (quit_) return;
  // Nobody waiting: retry one period later.
  armed_ = true;
  deadline_ = std::chrono::steady_clock::now() + dur_;
}

void ThrottleTimer::Set() {
  std::lock_guard lk(mtx_);
  if (isSet_) return;
  isSet_ = true;
  armed_ = true;
  deadline_ = std::chrono::steady_clock::now() + dur_;
  cv_.notify_all();
}

void ThrottleTimer::Unset() {
  std::lock_guard lk(mtx_);
  isSet_ = false;
  armed_ = false;
  cv_.notify_all();
}

bool ThrottleTimer::Stop() {
  std::lock_guard lk(mtx_);
  quit_ = true;
  bool was = armed_;
  armed_ = false;
  cv_.notify_all();
  return was;
}

bool Stop(ThrottleTimer* t) { return t == nullptr ? false : t->Stop(); }

}  // namespace engine::libs::timer
