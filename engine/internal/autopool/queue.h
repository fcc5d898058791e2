// The pool's queues: a locked FIFO of untyped values and a multi-level
// priority queue built of them.
//
// Both are safe for concurrent use. Values are std::any so that one priority
// queue type serves pools of any item type; the pool checks the type when it
// takes a value out.
#ifndef ENGINE_INTERNAL_AUTOPOOL_QUEUE_H_
#define ENGINE_INTERNAL_AUTOPOOL_QUEUE_H_

#include <any>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "framework/errors/errors.h"

namespace engine::internal::autopool {

// "invalid priority": a priority outside 1 to the queue's number of levels.
extern const framework::errors::Error ErrPriority;

// A FIFO; oldest first.
class Queue {
 public:
  void Push(std::any value);
  // The oldest value, removed; nothing when empty.
  std::optional<std::any> Pop();
  int Len() const;

 private:
  std::deque<std::any> list_;
  mutable std::shared_mutex mu_;
};

// A wake-up with room for one pending signal: any number of posts before a
// wait count as one, and a post never blocks.
class Signal {
 public:
  void Post();
  // Blocks until a signal is pending, then takes it.
  void Wait();
  // Takes a pending signal; whether there was one.
  bool TryTake();

 private:
  // A post that finds a signal pending touches no lock, and one that finds
  // no waiter only sets the flag: pushes stay cheap while the consumer runs.
  std::atomic<bool> pending_{false};
  std::atomic<int> waiters_{0};
  std::mutex mu_;
  std::condition_variable cv_;
};

// Levels 1 to `priorities`; a higher priority is served first, and within a
// level values leave in arrival order.
class PriorityQueue {
 public:
  explicit PriorityQueue(int priorities);

  // ErrPriority (and nothing stored) for a priority below 1 or above the
  // number of levels. Posts a signal on WaitForValues.
  framework::errors::Error Push(std::any value, int priority);
  // The first value of the highest non-empty level, removed; nothing when
  // every level is empty.
  std::optional<std::any> Pop();
  // Signalled after pushes; a consumer that found the queue empty waits here.
  Signal& WaitForValues() { return valuesAvailable_; }
  int Priorities() const { return priorities_; }

 private:
  const int priorities_;
  // Priority p lives in level p - 1.
  std::vector<Queue> levels_;
  // The highest level that may hold values; -1 when empty.
  int highestNonEmptyLevel_ = -1;
  std::mutex mu_;
  Signal valuesAvailable_;
};

std::shared_ptr<PriorityQueue> NewPriorityQueue(int priorities);

}  // namespace engine::internal::autopool

#endif  // ENGINE_INTERNAL_AUTOPOOL_QUEUE_H_
