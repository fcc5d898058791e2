// A bounded FIFO channel between threads: blocking sends and receives, each
// of which can be abandoned through a flag, and a close that ends receiving
// once the channel is empty.
//
// The ring is a bounded multi-producer multi-consumer queue (a sequence
// number per cell, Vyukov's design): a sender and a receiver touch different
// positions and no common lock, which keeps a steady stream from contending.
// Only a thread that finds the ring full or empty takes the mutex, to sleep.
#ifndef ENGINE_INTERNAL_AUTOPOOL_CHANNEL_H_
#define ENGINE_INTERNAL_AUTOPOOL_CHANNEL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace engine::internal::autopool {

template <typename T>
class Channel {
 public:
  // A capacity below 1 is taken as 1: a channel without room could never
  // hand an item over.
  explicit Channel(int capacity)
      : cap_(capacity > 0 ? static_cast<uint64_t>(capacity) : 1),
        ring_(cap_ > 1 ? cap_ : 2),
        cells_(new Cell[ring_]) {
    for (uint64_t i = 0; i < ring_; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    while (TryPop()) {
    }
  }

  // Waits for room; false (the item dropped) when the channel is closed or
  // `abandon` is set while waiting. Whoever sets `abandon` calls Wake.
  bool Send(T&& item, const std::atomic<bool>* abandon = nullptr) {
    for (;;) {
      if (closed_.load(std::memory_order_acquire)) return false;
      if (TryPush(item)) {
        WakeOne(recvWaiters_, notEmpty_);
        return true;
      }
      std::unique_lock l(mu_);
      sendWaiters_.fetch_add(1);  // a full fence before the ring is looked at again
      while (Full() && !closed_.load() && !(abandon != nullptr && abandon->load())) notFull_.wait(l);
      sendWaiters_.fetch_sub(1);
      if (abandon != nullptr && abandon->load() && Full()) return false;
    }
  }

  // The oldest item; nothing once `abandon` is set (checked first) or the
  // channel is closed and empty.
  std::optional<T> Receive(const std::atomic<bool>& abandon) {
    for (;;) {
      if (abandon.load(std::memory_order_acquire)) return std::nullopt;
      if (auto v = TryPop()) {
        WakeOne(sendWaiters_, notFull_);
        return v;
      }
      std::unique_lock l(mu_);
      recvWaiters_.fetch_add(1);
      while (Empty() && !closed_.load() && !abandon.load()) notEmpty_.wait(l);
      recvWaiters_.fetch_sub(1);
      if (!abandon.load() && closed_.load() && Empty()) return std::nullopt;
    }
  }

  // Wakes every waiter so that it looks at its `abandon` flag again.
  void Wake() {
    std::lock_guard l(mu_);
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  void Close() {
    std::lock_guard l(mu_);
    closed_.store(true);
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  int Len() const {
    const uint64_t tail = dequeuePos_.load(std::memory_order_acquire);
    const uint64_t head = enqueuePos_.load(std::memory_order_acquire);
    return head > tail ? static_cast<int>(std::min(head - tail, cap_)) : 0;
  }
  int Cap() const { return static_cast<int>(cap_); }

 private:
  struct Cell {
    std::atomic<uint64_t> seq;
    alignas(T) unsigned char storage[sizeof(T)];
    T* value() { return std::launder(reinterpret_cast<T*>(storage)); }
  };

  bool TryPush(T& item) {
    uint64_t pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
      // A ring larger than the capacity (capacity 1) is bounded by the
      // positions; a stale read of the receivers' position only errs
      // toward full, and a lost race reloads `pos`.
      if (ring_ != cap_ && pos - dequeuePos_.load(std::memory_order_acquire) >= cap_) return false;
      Cell& c = cells_[pos % ring_];
      const uint64_t seq = c.seq.load(std::memory_order_acquire);
      if (seq == pos) {
        if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          new (c.storage) T(std::move(item));
          c.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (seq < pos) {
        return false;  // full
      } else {
        pos = enqueuePos_.load(std::memory_order_relaxed);
      }
    }
  }

  std::optional<T> TryPop() {
    uint64_t pos = dequeuePos_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = cells_[pos % ring_];
      const uint64_t seq = c.seq.load(std::memory_order_acquire);
      if (seq == pos + 1) {
        if (dequeuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          std::optional<T> v(std::move(*c.value()));
          c.value()->~T();
          c.seq.store(pos + ring_, std::memory_order_release);
          return v;
        }
      } else if (seq < pos + 1) {
        return std::nullopt;  // empty
      } else {
        pos = dequeuePos_.load(std::memory_order_relaxed);
      }
    }
  }

  // Whether the next push or pop would find no cell ready; read under mu_
  // by a thread about to sleep, after it counted itself as a waiter.
  bool Full() {
    const uint64_t pos = enqueuePos_.load();
    return pos - dequeuePos_.load() >= cap_ || cells_[pos % ring_].seq.load() < pos;
  }
  bool Empty() {
    const uint64_t pos = dequeuePos_.load();
    return cells_[pos % ring_].seq.load() < pos + 1;
  }

  // After a push or pop: wakes one sleeper of the other side, if any. The
  // read-modify-write of the count pairs with the sleeper's own before it
  // looks at the ring again: one of them is first on the count, so either
  // the sleeper sees the change or this sees the sleeper.
  void WakeOne(std::atomic<int>& waiters, std::condition_variable& cv) {
    if (waiters.fetch_add(0) > 0) {
      std::lock_guard l(mu_);
      cv.notify_one();
    }
  }

  const uint64_t cap_;
  const uint64_t ring_;  // cells: the capacity, at least 2 (one cell cannot tell full from empty)
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<uint64_t> enqueuePos_{0};
  alignas(64) std::atomic<uint64_t> dequeuePos_{0};
  alignas(64) std::atomic<int> sendWaiters_{0};
  std::atomic<int> recvWaiters_{0};
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
};

}  // namespace engine::internal::autopool

#endif  // ENGINE_INTERNAL_AUTOPOOL_CHANNEL_H_
