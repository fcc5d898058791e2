// CList: a doubly linked list for one writer side and many long-lived
// readers (the transaction and evidence pools and their gossip tasks).
//
// Readers hold elements, not positions. A removed element keeps its link to
// its successor (and, while that one lives, its predecessor), so a reader
// standing on it steps on to the element that followed it; elements are
// reference-counted and stay valid as long as a reader holds one. Every wait
// point is a latch: armed when made, released once, replaced by a new armed
// one when a new wait point is needed. A latch is waited on by blocking
// (NextWait, FrontWait, ...) or through its handle, a one-shot notification
// that can be waited on together with others (NextWaitChan, WaitChan, ...);
// the handle returned is the latch current at the time of the call. An
// element's latches are made when first asked for, and the handle of a wait
// point already passed is one released latch shared by all of them.
//
// Lock order: the list's lock, then an element's; element operations never
// take the list's lock. Waiting holds no lock.
#ifndef ENGINE_LIBS_CLIST_CLIST_H_
#define ENGINE_LIBS_CLIST_CLIST_H_

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/core/adaptive_mutex.h"
#include "framework/core/notification.h"

namespace engine::libs::clist {

// A one-shot latch and its waitable handle.
using Latch = framework::core::NotificationRef;

inline constexpr int64_t MaxLength = INT64_MAX;

class CList;
class CElement;
using CElementRef = std::shared_ptr<CElement>;

// An element's lock: its sections are a few pointer moves, seldom met by a
// second thread (a reader stepping on while the pusher links it), so a
// flag that is released by a plain store, taken with one exchange, costs
// a push far less than a mutex's calls. A holder that was put aside is
// waited for by yielding.
class elementLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      for (int i = 0; held_.load(std::memory_order_relaxed); ++i) {
        if (i < 64) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class CElement {
 public:
  explicit CElement(std::any value);
  ~CElement();
  CElement(const CElement&) = delete;
  CElement& operator=(const CElement&) = delete;

  CElementRef Next() const;
  CElementRef Prev() const;
  bool Removed() const;
  // Blocks until there is a successor or the element is removed; the
  // successor (absent for a removed last element).
  CElementRef NextWait() const;
  CElementRef PrevWait() const;
  Latch NextWaitChan() const;
  Latch PrevWaitChan() const;

  // For the list's use.
  void SetNext(CElementRef next);
  void SetPrev(const CElementRef& prev);
  void SetRemoved();
  // Drop the links of a removed element once no reader needs them. On a
  // live element: throws Panic "DetachNext() must be called after Remove(e)"
  // ("DetachPrev() ...").
  void DetachNext();
  void DetachPrev();

 private:
  friend class CList;
  void setPrev(std::weak_ptr<CElement> prev, bool has);

  // A push touches only these of the old tail, under the list's lock: the
  // lock, the successor link and whether its latch was made, on one cache
  // line of their own.
  alignas(64) mutable elementLock mtx_;
  CElementRef next_;
  // Made when first asked for; absent while no one has asked since the
  // wait point last changed.
  mutable Latch nextWg_;
  std::weak_ptr<CElement> prev_;  // weak: links never form ownership cycles
  mutable Latch prevWg_;
  bool hasPrev_ = false;
  bool removed_ = false;
  // While its push waits to be linked, by its own thread or another: the
  // element waiting after it (pushed before it), its references for the
  // list, made by its pusher, and how the push ended.
  enum : uint8_t { kWaiting, kLinked, kFull };
  std::atomic<uint8_t> pushState_{kWaiting};
  CElement* pendingNext_ = nullptr;
  CElementRef pushRef_;
  std::weak_ptr<CElement> pushSelf_;

 public:
  const std::any Value;
};

class CList {
 public:
  CList();
  ~CList();
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;

  // Empties the list (its elements are dropped, not removed).
  CList& Init();
  int64_t Len() const;
  CElementRef Front() const;
  CElementRef Back() const;
  // Block until the list is not empty.
  CElementRef FrontWait() const;
  CElementRef BackWait() const;
  // The handle of the current "not empty" latch.
  Latch WaitChan() const;

  CElementRef PushBack(std::any value);
  // Pushes an element its caller made (and never pushed), so that a caller
  // holding a lock of its own need not allocate under it. No other thread
  // touches the element's links before the push returns.
  //
  // Pushes that meet are linked together: each waits on a stack of its
  // own, and whoever takes the list's lock links all that wait, oldest
  // first, so that the lock and the tail pass once for the lot; a push
  // that finds its element linked returns without the lock. Each push
  // still returns only once its element is in the list.
  CElementRef PushBackElement(CElementRef e);
  // Calls f(const CElement&) on each element from the front for as long
  // as it returns true, with the list held: nothing is pushed or
  // removed meanwhile, so the walk takes neither element locks nor
  // references. f must not call into the list.
  template <typename F>
  void ForEach(F&& f) const {
    std::lock_guard lk(mtx_);
    for (const CElement* e = head_.get(); e; e = e->next_.get()) {
      if (!f(*e)) break;
    }
  }
  // Each element is removed at most once, from the list it was pushed to.
  // Breaches throw Panic: "Remove(e) on empty CList", "Remove(e) with false
  // head", "Remove(e) with false tail".
  std::any Remove(const CElementRef& e);

 private:
  void dropAll();

  // Plain, not reader/writer: every section is a few pointer moves, and a
  // pool's many submitting threads meet here at each push.
  mutable framework::core::AdaptiveMutex mtx_;
  Latch wg_;
  int64_t maxLen_ = MaxLength;
  // What a push writes, apart from the lock's line that its waiters watch.
  // The tail is owned through the links from the head; beside it its weak
  // reference, made by its pusher before the lock, becomes the next
  // element's link back, so that a push under the lock touches no count
  // of the old tail's.
  alignas(64) CElementRef head_;
  CElement* tail_ = nullptr;
  std::weak_ptr<CElement> tailRef_;
  int64_t curLen_ = 0;
  // The pushes waiting to be linked, newest first; apart from the rest, as
  // every push writes it.
  alignas(64) std::atomic<CElement*> pending_{nullptr};

  // Links the waiting pushes; the list's lock is held.
  void linkPending();
};

std::unique_ptr<CList> New();

}  // namespace engine::libs::clist

#endif  // ENGINE_LIBS_CLIST_CLIST_H_
