// A one-shot notification: signalled once, waited on by any number of
// threads, alone or together with others (WaitAny), and seen as a request
// context that is cancelled when the notification is signalled (for code
// that takes a RequestContext, such as a service's quit).
#ifndef FRAMEWORK_CORE_NOTIFICATION_H_
#define FRAMEWORK_CORE_NOTIFICATION_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/core/waker.h"

namespace framework::core {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Signals the notification; true for the call that did it, false when it
  // was signalled already.
  bool Notify();
  bool IsNotified() const;
  // Blocks until signalled (at once when it already is).
  void Wait() const;
  // Blocks until signalled or `until`; whether it is signalled.
  bool WaitUntil(std::chrono::steady_clock::time_point until) const;

  // A context, child of `parent`, that is cancelled when this is signalled.
  RequestContextRef Context(RequestContextRef parent = Background()) const;
  // Wakes `w` when signalled (at once when it already is). Only a weak
  // reference is kept, so a waiter that gives up need not unregister.
  void AddWaker(const std::shared_ptr<Waker>& w) const;

 private:
  friend std::optional<size_t> WaitAnyUntil(std::span<const std::shared_ptr<Notification>>,
                                            std::optional<std::chrono::steady_clock::time_point>);
  using Waiter = Waker;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  mutable std::vector<std::weak_ptr<Waiter>> waiters_;
  mutable std::vector<CancelFunc> cancels_;
};

using NotificationRef = std::shared_ptr<Notification>;

// Blocks until one of the notifications is signalled and returns its index
// (the lowest signalled one); with `until`, nullopt when it passes first.
std::optional<size_t> WaitAnyUntil(std::span<const NotificationRef> ns,
                                   std::optional<std::chrono::steady_clock::time_point> until);
inline size_t WaitAny(std::span<const NotificationRef> ns) { return *WaitAnyUntil(ns, std::nullopt); }

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_NOTIFICATION_H_
