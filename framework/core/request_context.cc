/*
 * Builds a tree of contexts where cancellation travels down and value lookups travel up. Each
 * cancellable node owns a DoneSignal and holds its parent strongly, while the parent's signal
 * refers to the child's only weakly. Value nodes lend out their parent's signal, so a cancellable
 * child below one registers with the nearest signal above. No timer runs: a passed deadline closes
 * a signal when a call next checks it under the lock.
 */
#include "framework/core/request_context.h"

#include <algorithm>

namespace framework::core {

const errors::Error ErrCanceled = errors::New("context canceled");
const errors::Error ErrDeadlineExceeded = errors::New("context deadline exceeded");

// Expiry closes just this signal and leaves its children alone. They need no call, because
// CancelNode::Make gives a child a deadline no later than its parent's, so each expires by its own
// check.
bool DoneSignal::expiredLocked(std::unique_lock<std::mutex>&) const {
  if (!done_ && deadline_ && std::chrono::system_clock::now() >= *deadline_) {
    done_ = true;
    err_ = ErrDeadlineExceeded;
    cv_.notify_all();
  }
  return done_;
}

bool DoneSignal::IsDone() const {
  std::unique_lock lock(mu_);
  return expiredLocked(lock);
}

void DoneSignal::Wait() const {
  std::unique_lock lock(mu_);
  while (!expiredLocked(lock)) {
    if (deadline_) {
      cv_.wait_until(lock, *deadline_);
    } else {
      cv_.wait(lock);
    }
  }
}

bool DoneSignal::WaitUntil(WallTime until) const {
  std::unique_lock lock(mu_);
  while (!expiredLocked(lock)) {
    WallTime limit = deadline_ ? std::min(until, *deadline_) : until;
    // A timeout at the deadline, not at `until`, goes round again so the loop condition can close
    // the signal. With the deadline in 5 s and `until` in 10 s, the wait ends after 5 s and the
    // result is true.
    if (cv_.wait_until(lock, limit) == std::cv_status::timeout && std::chrono::system_clock::now() >= until) {
      return expiredLocked(lock);
    }
  }
  return true;
}

errors::Error DoneSignal::Err() const {
  std::unique_lock lock(mu_);
  // Without this check a passed deadline would still read as not done here.
  expiredLocked(lock);
  return err_;
}

void DoneSignal::Cancel(const errors::Error& why) const {
  std::vector<std::weak_ptr<const DoneSignal>> children;
  std::vector<std::weak_ptr<Waker>> wakers;
  {
    std::unique_lock lock(mu_);
    // The first reason stays: a later cancel cannot replace it.
    if (done_) return;
    done_ = true;
    err_ = why;
    // Taking the lists out lets the calls below run without mu_, so a waker may consult this
    // signal without deadlock. Later additions see done_ and are handled at once.
    children.swap(children_);
    wakers.swap(wakers_);
    cv_.notify_all();
  }
  for (auto& w : wakers) {
    if (auto s = w.lock()) s->Wake();
  }
  // Outside the lock: children lock themselves (parent first, never back).
  for (auto& w : children) {
    if (auto c = w.lock()) c->Cancel(why);
  }
}

void DoneSignal::AddChild(const std::shared_ptr<const DoneSignal>& child) const {
  errors::Error why;
  {
    // Check and insertion share one lock, so a concurrent Cancel either finds the child in the
    // list or has already set done_ for this call to see.
    std::unique_lock lock(mu_);
    if (!expiredLocked(lock)) {
      // Drop children that are gone so that a long-lived parent does not grow.
      std::erase_if(children_, [](const auto& w) { return w.expired(); });
      children_.push_back(child);
      return;
    }
    why = err_;
  }
  child->Cancel(why);
}

void DoneSignal::AddWaker(const std::shared_ptr<Waker>& w) const {
  {
    std::unique_lock lock(mu_);
    if (!expiredLocked(lock)) {
      std::erase_if(wakers_, [](const auto& x) { return x.expired(); });
      wakers_.push_back(w);
      return;
    }
  }
  w->Wake();
}

namespace {

class BackgroundContext final : public RequestContext {
 public:
  std::optional<WallTime> Deadline() const override { return std::nullopt; }
  std::shared_ptr<const DoneSignal> Done() const override { return nullptr; }
  errors::Error Err() const override { return {}; }
  std::any Value(const ValueKey&) const override { return {}; }
};

class ValueContext final : public RequestContext {
 public:
  ValueContext(RequestContextRef parent, ValueKey key, std::any value)
      : parent_(std::move(parent)), key_(std::move(key)), value_(std::move(value)) {}
  std::optional<WallTime> Deadline() const override { return parent_->Deadline(); }
  std::shared_ptr<const DoneSignal> Done() const override { return parent_->Done(); }
  errors::Error Err() const override { return parent_->Err(); }
  // The nearest match wins, so a child's value hides an ancestor's.
  std::any Value(const ValueKey& key) const override { return key == key_ ? value_ : parent_->Value(key); }

 private:
  RequestContextRef parent_;
  ValueKey key_;
  std::any value_;
};

}  // namespace

// Stays outside the unnamed namespace because DoneSignal befriends this very class.
class CancelNode final : public RequestContext {
 public:
  CancelNode(RequestContextRef parent, std::optional<WallTime> deadline)
      : parent_(std::move(parent)), signal_(std::make_shared<DoneSignal>(deadline)) {}

  static std::pair<RequestContextRef, CancelFunc> Make(RequestContextRef parent, std::optional<WallTime> deadline) {
    if (!parent) parent = Background();
    // The earlier deadline wins: a parent's 12:00 replaces a requested 13:00, and a child without
    // one inherits it.
    if (auto pd = parent->Deadline(); pd && (!deadline || *pd < *deadline)) deadline = pd;
    auto node = std::make_shared<CancelNode>(parent, deadline);
    if (auto done = parent->Done()) done->AddChild(node->signal_);
    // The cancel function keeps neither the context nor its signal alive; once the signal is gone,
    // calling it does nothing.
    std::weak_ptr<const DoneSignal> weak = node->signal_;
    CancelFunc cancel = [weak] {
      if (auto s = weak.lock()) s->Cancel(ErrCanceled);
    };
    return {std::move(node), std::move(cancel)};
  }

  // Read without the lock, as deadline_ is set at construction and not changed afterwards.
  std::optional<WallTime> Deadline() const override { return signal_->deadline_; }
  std::shared_ptr<const DoneSignal> Done() const override { return signal_; }
  errors::Error Err() const override { return signal_->Err(); }
  std::any Value(const ValueKey& key) const override { return parent_->Value(key); }

 private:
  RequestContextRef parent_;
  std::shared_ptr<const DoneSignal> signal_;
};

RequestContextRef Background() {
  static const RequestContextRef background = std::make_shared<BackgroundContext>();
  return background;
}

RequestContextRef WithValue(RequestContextRef parent, ValueKey key, std::any value) {
  if (!parent) parent = Background();
  return std::make_shared<ValueContext>(std::move(parent), std::move(key), std::move(value));
}

std::pair<RequestContextRef, CancelFunc> WithCancel(RequestContextRef parent) {
  return CancelNode::Make(std::move(parent), std::nullopt);
}

std::pair<RequestContextRef, CancelFunc> WithDeadline(RequestContextRef parent, WallTime deadline) {
  return CancelNode::Make(std::move(parent), deadline);
}

}  // namespace framework::core
