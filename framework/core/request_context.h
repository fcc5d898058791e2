// The request context: cancellation, a deadline and values attached by key,
// handed down a call tree.
//
// A RequestContext is immutable and shared (RequestContextRef); deriving one
// (WithValue, WithCancel, WithDeadline) makes a child that answers for its
// own key, cancellation or deadline and asks its parent for the rest.
// Cancelling a parent cancels every child made under it. Deadlines are
// wall-clock instants and are noticed when Done or Err is consulted (no timer
// task). Derivation, cancellation and the Done signal are thread-safe.
#ifndef FRAMEWORK_CORE_REQUEST_CONTEXT_H_
#define FRAMEWORK_CORE_REQUEST_CONTEXT_H_

#include <any>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/core/waker.h"
#include "framework/errors/errors.h"

namespace framework::core {

// Deadlines are wall-clock instants.
using WallTime = std::chrono::system_clock::time_point;

// The key of a keyed value: a value of any copyable, equality-comparable
// type. Two keys match when their types are the same and the values compare
// equal, so keys of a private type cannot collide with anybody else's. Text
// literals become std::string keys.
class ValueKey {
 public:
  template <typename T>
    requires(!std::same_as<std::decay_t<T>, ValueKey> && !std::same_as<std::decay_t<T>, const char*> &&
             std::equality_comparable<std::decay_t<T>>)
  ValueKey(T&& key)  // NOLINT: implicit on purpose
      : key_(std::make_shared<std::decay_t<T>>(std::forward<T>(key))),
        type_(&typeid(std::decay_t<T>)),
        equal_(&Equal<std::decay_t<T>>) {}
  ValueKey(const char* text) : ValueKey(std::string(text)) {}  // NOLINT

  // The key's value when it is of type T, else null.
  template <typename T>
  const T* Get() const {
    return *type_ == typeid(T) ? static_cast<const T*>(key_.get()) : nullptr;
  }

  friend bool operator==(const ValueKey& a, const ValueKey& b) {
    return *a.type_ == *b.type_ && a.equal_(a.key_.get(), b.key_.get());
  }

 private:
  template <typename T>
  static bool Equal(const void* a, const void* b) {
    return *static_cast<const T*>(a) == *static_cast<const T*>(b);
  }

  std::shared_ptr<const void> key_;
  const std::type_info* type_;
  bool (*equal_)(const void*, const void*);
};

// Closed when the context is cancelled or its deadline has passed.
class CancelNode;

class DoneSignal {
 public:
  explicit DoneSignal(std::optional<WallTime> deadline) : deadline_(deadline) {}

  bool IsDone() const;
  // Blocks until done.
  void Wait() const;
  // Blocks until done or `until`; whether it is done.
  bool WaitUntil(WallTime until) const;

  // Why it is done (ErrCanceled, ErrDeadlineExceeded); absent while not done.
  errors::Error Err() const;
  // Wakes `w` on cancellation (at once when already done). A deadline
  // passing wakes nobody: a waiter also waits until Deadline. Only a weak
  // reference is kept.
  void AddWaker(const std::shared_ptr<Waker>& w) const;

 private:
  friend class CancelNode;
  // Closes the signal with `why` (first call only) and cancels the children.
  void Cancel(const errors::Error& why) const;
  // Registers a child to cancel with this one; cancels it now when done.
  void AddChild(const std::shared_ptr<const DoneSignal>& child) const;
  // Marks the deadline as passed when it has; the lock is held.
  bool expiredLocked(std::unique_lock<std::mutex>& lock) const;

  std::optional<WallTime> deadline_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable bool done_ = false;
  mutable errors::Error err_;
  mutable std::vector<std::weak_ptr<const DoneSignal>> children_;
  mutable std::vector<std::weak_ptr<Waker>> wakers_;
};

class RequestContext {
 public:
  virtual ~RequestContext() = default;

  // The instant by which the work should stop; absent when there is none.
  virtual std::optional<WallTime> Deadline() const = 0;
  // The signal closed on cancellation; null when the context can never be
  // cancelled.
  virtual std::shared_ptr<const DoneSignal> Done() const = 0;
  // Absent while not done, else why: ErrCanceled or ErrDeadlineExceeded.
  virtual errors::Error Err() const = 0;
  // The value attached under the key, or an empty std::any.
  virtual std::any Value(const ValueKey& key) const = 0;
};

using RequestContextRef = std::shared_ptr<const RequestContext>;
using CancelFunc = std::function<void()>;

// "context canceled" and "context deadline exceeded".
extern const errors::Error ErrCanceled;
extern const errors::Error ErrDeadlineExceeded;

// The empty context: never cancelled, no deadline, no values (one shared
// instance).
RequestContextRef Background();
// A child that answers `key` with `value` and passes every other key on.
RequestContextRef WithValue(RequestContextRef parent, ValueKey key, std::any value);
// A child cancelled by the returned function (idempotent) or with its parent.
std::pair<RequestContextRef, CancelFunc> WithCancel(RequestContextRef parent);
// WithCancel that is also done at `deadline` (or the parent's, if earlier).
std::pair<RequestContextRef, CancelFunc> WithDeadline(RequestContextRef parent, WallTime deadline);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_REQUEST_CONTEXT_H_
