// updateLock: the list mempool's reader/writer lock. Any thread may release
// it: the block executor takes it exclusively on the consensus thread and
// its background update releases it on the executor's worker. A waiting
// writer keeps new readers out, so a stream of submissions never starves
// the commit; a reader must not take it twice.
//
// Readers come and go with one atomic operation each; only a blocked
// party, and the writer's release, touch the mutex. Usable with
// std::unique_lock and std::shared_lock.
#ifndef ENGINE_MEMPOOL_UPDATE_LOCK_H_
#define ENGINE_MEMPOOL_UPDATE_LOCK_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace engine::mempool {

class updateLock {
 public:
  void lock_shared() { enter([](uint32_t s) { return s + 1; }); }

  void unlock_shared() {
    const uint32_t prev = state_.fetch_sub(1, std::memory_order_release);
    // The last reader out lets a waiting writer in. Taking the mutex orders
    // the wake-up after the writer's check of the count.
    if ((prev & kWriter) && (prev & kReaders) == 1) wake();
  }

  void lock() {
    enter([](uint32_t s) { return s | kWriter; });
    if ((state_.load(std::memory_order_acquire) & kReaders) == 0) return;
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return (state_.load(std::memory_order_acquire) & kReaders) == 0; });
  }

  void unlock() {
    state_.fetch_and(~kWriter, std::memory_order_release);
    wake();
  }

 private:
  static constexpr uint32_t kWriter = uint32_t{1} << 31;
  static constexpr uint32_t kReaders = kWriter - 1;

  // Waits until no writer holds or wants the lock, then moves the state
  // from s to next(s) in one step.
  template <typename Next>
  void enter(Next next) {
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (s & kWriter) {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return !(state_.load(std::memory_order_relaxed) & kWriter); });
        s = state_.load(std::memory_order_relaxed);
        continue;
      }
      if (state_.compare_exchange_weak(s, next(s), std::memory_order_acquire, std::memory_order_relaxed)) return;
    }
  }

  void wake() {
    { std::lock_guard l(mu_); }
    cv_.notify_all();
  }

  std::atomic<uint32_t> state_{0};  // kWriter: held or wanted by a writer; below it, the readers inside
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_UPDATE_LOCK_H_
