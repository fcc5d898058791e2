/*
 * Turns done_ from false to true once, under mu_, and then releases whatever was registered
 * before: blocked threads, wakers and derived contexts. Registration tests done_ under the same
 * lock, so a caller either gets into a list that Notify will take or sees the signal and acts on
 * it at once. WaitAnyUntil puts one shared waiter on several notifications and, once woken, looks
 * for the signalled one.
 */
#include "framework/core/notification.h"

namespace framework::core {

bool Notification::Notify() {
  std::vector<std::weak_ptr<Waiter>> waiters;
  std::vector<CancelFunc> cancels;
  {
    std::lock_guard lock(mu_);
    if (done_) return false;
    done_ = true;
    // The lists are taken out under the lock but run after its release, so a waker or cancel
    // function that calls back into this notification does not deadlock on mu_.
    waiters.swap(waiters_);
    cancels.swap(cancels_);
  }
  cv_.notify_all();
  for (auto& w : waiters) {
    if (auto s = w.lock()) s->Wake();
  }
  for (auto& c : cancels) c();
  return true;
}

bool Notification::IsNotified() const {
  std::lock_guard lock(mu_);
  return done_;
}

void Notification::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

bool Notification::WaitUntil(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [&] { return done_; });
}

void Notification::AddWaker(const std::shared_ptr<Waker>& w) const {
  {
    std::lock_guard lock(mu_);
    if (!done_) {
      std::erase_if(waiters_, [](const auto& x) { return x.expired(); });
      waiters_.push_back(w);
      return;
    }
  }
  w->Wake();
}

RequestContextRef Notification::Context(RequestContextRef parent) const {
  auto [ctx, cancel] = WithCancel(std::move(parent));
  {
    std::lock_guard lock(mu_);
    if (!done_) {
      cancels_.push_back(cancel);
      return ctx;
    }
  }
  cancel();
  return ctx;
}

std::optional<size_t> WaitAnyUntil(std::span<const NotificationRef> ns,
                                   std::optional<std::chrono::steady_clock::time_point> until) {
  auto waiter = std::make_shared<Notification::Waiter>();
  auto first_done = [&]() -> std::optional<size_t> {
    for (size_t i = 0; i < ns.size(); ++i) {
      if (ns[i]->IsNotified()) return i;
    }
    return std::nullopt;
  };
  for (const auto& n : ns) {
    bool done = false;
    {
      std::lock_guard lock(n->mu_);
      done = n->done_;
      if (!done) {
        // Waiters of earlier calls that have returned are dropped here, so
        // a notification waited on in a loop does not collect them.
        std::erase_if(n->waiters_, [](const auto& w) { return w.expired(); });
        n->waiters_.push_back(waiter);
      }
    }
    // first_done takes each notification's lock: not while one is held.
    if (done) return first_done();
  }
  {
    std::unique_lock lock(waiter->mu);
    if (until) {
      if (!waiter->cv.wait_until(lock, *until, [&] { return waiter->fired; })) return std::nullopt;
    } else {
      waiter->cv.wait(lock, [&] { return waiter->fired; });
    }
  }
  // The wake does not say which notification fired, so all are scanned from the front: if 2 woke
  // the waiter and 0 was signalled before the scan, the result is 0. Notify sets done_ before it
  // wakes.
  return first_done();
}

}  // namespace framework::core
