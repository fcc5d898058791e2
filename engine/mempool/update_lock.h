// updateLock: the list mempool's reader/writer lock. Any thread may release
// it exclusively: the block executor takes it on the consensus thread and
// its background update releases it on the executor's worker. A reader
// releases it on the thread that took it. A waiting writer keeps new
// readers out, so a stream of submissions never starves the commit; a
// reader must not take it twice.
//
// Readers count themselves in one of several slots, each on a cache line
// of its own, by the thread: submitting threads that come and go at every
// check then write no line that the others write too. The writer announces
// itself on a line that readers only read, and waits until every slot is
// empty. Only a blocked party, and the writer's release, touch the mutex.
// Usable with std::unique_lock and std::shared_lock.
#ifndef ENGINE_MEMPOOL_UPDATE_LOCK_H_
#define ENGINE_MEMPOOL_UPDATE_LOCK_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace engine::mempool {

class updateLock {
 public:
  void lock_shared() {
    std::atomic<uint32_t>& n = slot();
    for (;;) {
      // Counted before the writer's flag is read, and the writer sets its
      // flag before it reads the counts (both sequentially consistent): a
      // writer that finds every slot empty has no reader inside, and a
      // reader that finds no writer is one that the writer will wait for.
      n.fetch_add(1);
      if (!writer_.load()) return;
      n.fetch_sub(1);
      std::unique_lock l(mu_);
      cv_.notify_all();  // the writer may be waiting for this very count
      cv_.wait(l, [&] { return !writer_.load(); });
    }
  }

  void unlock_shared() {
    slot().fetch_sub(1);
    // The last reader out lets a waiting writer in. Taking the mutex orders
    // the wake-up after the writer's check of the counts.
    if (writer_.load()) wake();
  }

  void lock() {
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return !writer_.load(); });
      writer_.store(true);
    }
    if (empty()) return;
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return empty(); });
  }

  void unlock() {
    writer_.store(false);
    wake();
  }

 private:
  static constexpr size_t kSlots = 16;
  struct alignas(64) counter {
    std::atomic<uint32_t> n{0};
  };

  std::atomic<uint32_t>& slot() {
    // Threads take slots in turn, so that a few of them share none.
    static std::atomic<size_t> next{0};
    thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return readers_[mine].n;
  }

  bool empty() const {
    for (const counter& c : readers_) {
      if (c.n.load() != 0) return false;
    }
    return true;
  }

  void wake() {
    { std::lock_guard l(mu_); }
    cv_.notify_all();
  }

  // Set while a writer holds the lock or waits for the readers inside.
  alignas(64) std::atomic<bool> writer_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::array<counter, kSlots> readers_;
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_UPDATE_LOCK_H_
