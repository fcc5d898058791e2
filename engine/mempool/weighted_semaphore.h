// A weighted semaphore: up to `size` units held at once; an acquisition
// waits for its units until a deadline. Thread-safe.
#ifndef ENGINE_MEMPOOL_WEIGHTED_SEMAPHORE_H_
#define ENGINE_MEMPOOL_WEIGHTED_SEMAPHORE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace engine::mempool {

class WeightedSemaphore {
 public:
  explicit WeightedSemaphore(int64_t size) : size_(size) {}

  // Whether the n units were taken before `deadline`; n above the size
  // never succeeds.
  bool Acquire(int64_t n, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(mu_);
    if (n > size_) return false;
    return cv_.wait_until(l, deadline, [&] { return size_ - held_ >= n; }) && (held_ += n, true);
  }
  void Release(int64_t n) {
    {
      std::lock_guard l(mu_);
      held_ -= n;
    }
    cv_.notify_all();
  }
  int64_t Size() const { return size_; }

 private:
  const int64_t size_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t held_ = 0;
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_WEIGHTED_SEMAPHORE_H_
