// A Waker: the wake-up end that one waiting thread hands to every source it
// waits on (a notification, a request context, a queue), so that it can wait
// on all of them at once. A source calls Wake; the waiter rechecks its
// sources after each Wait returns. A Wake between the waiter's check and its
// Wait is kept (the flag stays set), so no wake-up is lost.
#ifndef FRAMEWORK_CORE_WAKER_H_
#define FRAMEWORK_CORE_WAKER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace framework::core {

struct Waker {
  // Sets the flag and wakes the waiter. Safe from any thread, with any lock
  // held except this one's.
  void Wake() {
    {
      std::lock_guard lock(mu);
      fired = true;
    }
    cv.notify_all();
  }
  // Blocks until woken (at once when a wake is pending) or `until` passes;
  // whether it was woken. Consumes the pending wake.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::optional<std::chrono::time_point<Clock, Duration>> until) {
    std::unique_lock lock(mu);
    if (until) {
      if (!cv.wait_until(lock, *until, [&] { return fired; })) return false;
    } else {
      cv.wait(lock, [&] { return fired; });
    }
    fired = false;
    return true;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_WAKER_H_
