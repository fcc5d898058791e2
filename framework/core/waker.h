// A Waker: the wake-up end that one waiting thread hands to every source it
// waits on (a notification, a request context, a queue), so that it can wait
// on all of them at once. A source calls Wake; the waiter rechecks its
// sources after each Wait returns. A Wake between the waiter's check and its
// Wait is kept (the flag stays set), so no wake-up is lost.
#ifndef FRAMEWORK_CORE_WAKER_H_
#define FRAMEWORK_CORE_WAKER_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace framework::core {

namespace waker_detail {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Whether a waiter may spin at all: on one CPU the waker cannot run while
// the waiter spins.
inline bool SpinWorthwhile() {
  static const bool worthwhile = std::thread::hardware_concurrency() > 1;
  return worthwhile;
}

// Per thread: spins that found nothing make the thread's next waits skip
// the spin, twice as many each time (up to 63), and one that is woken while
// spinning resets it. A thread fed by a busy peer keeps spinning; one that
// mostly waits long (a timer, an idle loop) stops burning the CPU its
// wakers need, which counts when there are few cores for many threads.
struct SpinHistory {
  uint8_t skip = 0;
  uint8_t misses = 0;
};
inline thread_local SpinHistory spinHistory;

}  // namespace waker_detail

struct Waker {
  // How long a waiter polls the flag before it sleeps. Hand-overs between
  // two busy threads (a publisher and the loop it feeds) mostly complete
  // within this, saving both sides a futex sleep and wake-up; an idle
  // waiter pays it once and then sleeps.
  static constexpr std::chrono::microseconds kSpin{50};

  // Sets the flag and wakes the waiter. Safe from any thread, with any lock
  // held except this one's.
  void Wake() {
    {
      std::lock_guard lock(mu);
      fired = true;
      woken.store(true, std::memory_order_release);
    }
    // Without a sleeping waiter this makes no system call.
    cv.notify_all();
  }
  // Blocks until woken (at once when a wake is pending) or `until` passes;
  // whether it was woken. Consumes the pending wake.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::optional<std::chrono::time_point<Clock, Duration>> until) {
    spin(until);
    std::unique_lock lock(mu);
    if (until) {
      if (!cv.wait_until(lock, *until, [&] { return fired; })) return false;
    } else {
      cv.wait(lock, [&] { return fired; });
    }
    fired = false;
    woken.store(false, std::memory_order_relaxed);
    return true;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;

 private:
  // A copy of `fired`, written with it under `mu`, that a spinning waiter
  // polls without the lock.
  std::atomic<bool> woken{false};

  // Polls the flag for at most kSpin (never past `until`); the caller then
  // rechecks under the lock, so returning early or late is always safe.
  template <typename Clock, typename Duration>
  void spin(const std::optional<std::chrono::time_point<Clock, Duration>>& until) {
    if (!waker_detail::SpinWorthwhile() || woken.load(std::memory_order_acquire)) return;
    auto& history = waker_detail::spinHistory;
    if (history.skip > 0) {
      --history.skip;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto end = start + kSpin;
    if (until) {
      const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(*until - Clock::now());
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      end = std::min(end, start + left);
    }
    for (;;) {
      // A clock read costs about as much as a few dozen pauses.
      for (int i = 0; i < 32; ++i) {
        if (woken.load(std::memory_order_acquire)) {
          history.misses = 0;
          return;
        }
        waker_detail::CpuRelax();
      }
      if (std::chrono::steady_clock::now() >= end) break;
    }
    if (history.misses < 6) ++history.misses;
    history.skip = static_cast<uint8_t>((1u << history.misses) - 1);
  }
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_WAKER_H_
