/*
 * Values are stored per level under the priority queue's lock, and a signal tells a sleeping
 * consumer that something may have arrived. The signal carries no count, so a consumer has to pop
 * until the queue is empty and only then wait, and pop again after waking.
 */
#include "engine/internal/autopool/queue.h"

#include <utility>

namespace engine::internal::autopool {

namespace fe = framework::errors;

const fe::Error ErrPriority = fe::New("invalid priority");

void Queue::Push(std::any value) {
  std::unique_lock l(mu_);
  list_.push_back(std::move(value));
}

std::optional<std::any> Queue::Pop() {
  std::unique_lock l(mu_);
  if (list_.empty()) return std::nullopt;
  std::any v = std::move(list_.front());
  list_.pop_front();
  return v;
}

int Queue::Len() const {
  std::shared_lock l(mu_);
  return static_cast<int>(list_.size());
}

void Signal::Post() {
  if (pending_.exchange(true)) return;
  // Either a waiter counted itself before this read and is woken, or it
  // counts itself later and then finds the flag set.
  if (waiters_.load() > 0) {
    // The flag was set outside the lock. Taking the lock here keeps the notification from falling
    // between a waiter's test of the flag and its sleep, where it would be lost.
    std::lock_guard l(mu_);
    cv_.notify_one();
  }
}

void Signal::Wait() {
  // Must come before the flag is tested, as the counterpart of Post, which sets the flag before it
  // reads this count.
  waiters_.fetch_add(1);
  {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return pending_.exchange(false); });
  }
  waiters_.fetch_sub(1);
}

bool Signal::TryTake() { return pending_.exchange(false); }

// A count of zero or less gives no levels, and Push then refuses every priority.
PriorityQueue::PriorityQueue(int priorities)
    : priorities_(priorities), levels_(static_cast<size_t>(priorities > 0 ? priorities : 0)) {}

fe::Error PriorityQueue::Push(std::any value, int priority) {
  if (priority < 1 || priority > priorities_) return ErrPriority;
  {
    std::lock_guard l(mu_);
    const int level = priority - 1;
    levels_[static_cast<size_t>(level)].Push(std::move(value));
    if (level > highestNonEmptyLevel_) highestNonEmptyLevel_ = level;
  }
  // Posted after the value is stored; posted earlier, it could wake a consumer that finds nothing
  // and goes back to sleep with the value left waiting.
  valuesAvailable_.Post();
  return {};
}

std::optional<std::any> PriorityQueue::Pop() {
  std::lock_guard l(mu_);
  for (int i = highestNonEmptyLevel_; i >= 0; --i) {
    auto v = levels_[static_cast<size_t>(i)].Pop();
    if (!v) continue;
    // With values at priorities 5 and 2, popping the first empties level 4, and the walk down
    // passes levels 3 and 2 and stops at level 1. It ends at -1 when nothing is left.
    if (levels_[static_cast<size_t>(i)].Len() == 0) {
      int next = i - 1;
      while (next >= 0 && levels_[static_cast<size_t>(next)].Len() == 0) --next;
      highestNonEmptyLevel_ = next;
    } else {
      highestNonEmptyLevel_ = i;
    }
    return v;
  }
  highestNonEmptyLevel_ = -1;
  return std::nullopt;
}

std::shared_ptr<PriorityQueue> NewPriorityQueue(int priorities) {
  return std::make_shared<PriorityQueue>(priorities);
}

}  // namespace engine::internal::autopool
