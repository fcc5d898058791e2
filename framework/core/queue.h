// Queue<T>: a first-in first-out queue between threads, of a capacity fixed
// at construction, whose blocking calls also end when a request context ends
// or a quit notification is signalled.
//
// Capacity N > 0 buffers up to N values: Send waits only while the buffer is
// full. Capacity 0 is a hand-over queue: Send waits until a receiver has
// taken that very value, so a successful Send means it was received.
//
// Values leave in the order they were accepted; blocked senders are served
// in the order they started waiting, and so are blocked receivers. A queue is
// never closed. Every call is thread-safe.
//
// When a call may both proceed and give up:
//   - Send checks the context and the quit notification first, so after quit
//     no value is accepted (a stopped loop is never handed a command);
//   - Receive takes a value that is ready first, so a receiver can drain
//     what was queued before it was told to quit.
// A value whose hand-over completed while its sender was giving up counts
// as sent (kDone): it was received, and is never taken twice.
#ifndef FRAMEWORK_CORE_QUEUE_H_
#define FRAMEWORK_CORE_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/core/notification.h"
#include "framework/core/request_context.h"
#include "framework/core/waker.h"

namespace framework::core {

// How a blocking queue call ended.
enum class QueueWait {
  kDone,          // the value was sent or received
  kContextEnded,  // the context ended first (see its Err)
  kQuit,          // the quit notification was signalled first
};

template <typename T>
class Queue {
 public:
  explicit Queue(size_t capacity) : cap_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  size_t Cap() const { return cap_; }
  // Values buffered now (always 0 for a hand-over queue).
  size_t Len() const {
    std::lock_guard lock(mu_);
    return buf_.size();
  }

  // Puts `value`, waiting as described above. A null context or quit is
  // one that never ends.
  QueueWait Send(T value, const RequestContextRef& ctx = nullptr, const NotificationRef& quit = nullptr) {
    if (auto end = ended(ctx, quit)) return *end;
    std::shared_ptr<Pending> waiting;
    {
      std::unique_lock lock(mu_);
      if (tryPutLocked(value, lock)) return QueueWait::kDone;
      waiting = std::make_shared<Pending>();
      waiting->item.emplace(std::move(value));
      senders_.push_back(waiting);
    }
    return waitFor(waiting, senders_, ctx, quit);
  }

  // Puts `value` when that needs no waiting: room in the buffer, or for a
  // hand-over queue a receiver already waiting. False, and nothing
  // changed, otherwise.
  bool TrySend(const T& value) {
    T copy = value;
    std::unique_lock lock(mu_);
    return tryPutLocked(copy, lock);
  }

  struct Received {
    QueueWait outcome = QueueWait::kDone;
    std::optional<T> value;  // present exactly when outcome is kDone
    bool ok() const { return outcome == QueueWait::kDone; }
  };

  // Takes the first value, waiting for one as described above.
  Received Receive(const RequestContextRef& ctx = nullptr, const NotificationRef& quit = nullptr) {
    std::shared_ptr<Pending> waiting;
    {
      std::unique_lock lock(mu_);
      if (auto v = tryTakeLocked(lock)) return {QueueWait::kDone, std::move(v)};
      if (auto end = ended(ctx, quit)) return {*end, std::nullopt};
      waiting = std::make_shared<Pending>();
      receivers_.push_back(waiting);
    }
    QueueWait outcome = waitFor(waiting, receivers_, ctx, quit);
    if (outcome != QueueWait::kDone) return {outcome, std::nullopt};
    return {QueueWait::kDone, std::move(waiting->item)};
  }

  // The first value when one is ready (buffered, or offered by a waiting
  // sender), else nullopt.
  std::optional<T> TryReceive() {
    std::unique_lock lock(mu_);
    return tryTakeLocked(lock);
  }

 private:
  // One blocked call: a sender's value not yet taken, or the slot a
  // receiver's value is handed into. `done` is guarded by the queue's lock.
  struct Pending {
    Waker waker;
    std::optional<T> item;
    bool done = false;
  };
  using PendingList = std::deque<std::shared_ptr<Pending>>;

  static std::optional<QueueWait> ended(const RequestContextRef& ctx, const NotificationRef& quit) {
    if (ctx && ctx->Err()) return QueueWait::kContextEnded;
    if (quit && quit->IsNotified()) return QueueWait::kQuit;
    return std::nullopt;
  }

  // Hands `value` to a waiting receiver or buffers it; moves from it only on
  // success. The lock is released before the receiver is woken.
  bool tryPutLocked(T& value, std::unique_lock<std::mutex>& lock) {
    if (!receivers_.empty()) {
      // A receiver waits only while nothing is buffered or offered.
      auto r = std::move(receivers_.front());
      receivers_.pop_front();
      r->item.emplace(std::move(value));
      r->done = true;
      lock.unlock();
      r->waker.Wake();
      return true;
    }
    if (senders_.empty() && buf_.size() < cap_) {
      buf_.push_back(std::move(value));
      return true;
    }
    return false;
  }

  // Takes the first value: the buffer's head (refilled from the first
  // waiting sender), else a waiting sender's value directly.
  std::optional<T> tryTakeLocked(std::unique_lock<std::mutex>& lock) {
    std::optional<T> v;
    std::shared_ptr<Pending> served;
    if (!buf_.empty()) {
      v.emplace(std::move(buf_.front()));
      buf_.pop_front();
      if (!senders_.empty()) {
        served = std::move(senders_.front());
        senders_.pop_front();
        buf_.push_back(std::move(*served->item));
      }
    } else if (!senders_.empty()) {
      served = std::move(senders_.front());
      senders_.pop_front();
      v.emplace(std::move(*served->item));
    }
    if (served) {
      served->item.reset();
      served->done = true;
      lock.unlock();
      served->waker.Wake();
    }
    return v;
  }

  QueueWait waitFor(const std::shared_ptr<Pending>& p, PendingList& list, const RequestContextRef& ctx,
                    const NotificationRef& quit) {
    std::shared_ptr<const DoneSignal> done = ctx ? ctx->Done() : nullptr;
    std::optional<WallTime> deadline = ctx ? ctx->Deadline() : std::nullopt;
    if (done || quit) {
      // The waker lives in the pending call itself: one allocation per wait.
      std::shared_ptr<Waker> waker(p, &p->waker);
      if (done) done->AddWaker(waker);
      if (quit) quit->AddWaker(waker);
    }
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (p->done) return QueueWait::kDone;
      }
      if (auto end = ended(ctx, quit)) {
        std::lock_guard lock(mu_);
        if (p->done) return QueueWait::kDone;
        list.erase(std::find(list.begin(), list.end(), p));
        return *end;
      }
      p->waker.WaitUntil(deadline);
    }
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::deque<T> buf_;
  // Blocked senders exist only while the buffer is full; blocked receivers
  // only while it is empty and no sender waits.
  PendingList senders_;
  PendingList receivers_;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_QUEUE_H_
