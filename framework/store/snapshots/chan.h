// A channel between tasks, with the semantics the snapshot streams rely on:
// a bounded FIFO whose capacity 0 means a hand-over (Send returns only once
// a receiver has taken the value).
//
// Thread safety: any number of senders and receivers. Close is called by
// the sending side once; Abandon by a receiving side that stops listening,
// which makes every pending and later Send fail instead of waiting forever
// (pending values are destroyed, which closes what they own).
#ifndef FRAMEWORK_STORE_SNAPSHOTS_CHAN_H_
#define FRAMEWORK_STORE_SNAPSHOTS_CHAN_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace framework::store::snapshots {

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits for room (for capacity 0: for a receiver to take the value).
  // False, with the value dropped, when the channel is closed or abandoned.
  bool Send(T v) {
    std::unique_lock lk(mu_);
    const size_t room = capacity_ == 0 ? 1 : capacity_;
    cv_.wait(lk, [&] { return closed_ || abandoned_ || q_.size() < room; });
    if (closed_ || abandoned_) return false;
    q_.push_back(std::move(v));
    const uint64_t ticket = ++pushed_;
    cv_.notify_all();
    if (capacity_ == 0) {
      cv_.wait(lk, [&] { return abandoned_ || popped_ >= ticket; });
      if (popped_ < ticket) return false;
    }
    return true;
  }

  // Waits for a value; nullopt once the channel is closed and empty, or
  // abandoned.
  std::optional<T> Receive() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !q_.empty() || closed_ || abandoned_; });
    return PopLocked();
  }

  // A value when one is waiting, without waiting.
  std::optional<T> TryReceive() {
    std::lock_guard lk(mu_);
    return PopLocked();
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  void Abandon() {
    std::deque<T> dropped;
    {
      std::lock_guard lk(mu_);
      abandoned_ = true;
      dropped.swap(q_);
      cv_.notify_all();
    }
  }

 private:
  std::optional<T> PopLocked() {
    if (q_.empty() || abandoned_) return std::nullopt;
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    ++popped_;
    cv_.notify_all();
    return v;
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  uint64_t pushed_ = 0;
  uint64_t popped_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_CHAN_H_
