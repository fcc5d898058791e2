#include "engine/libs/clist/clist.h"

#include <mutex>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::libs::clist {

namespace {

Latch armed() { return std::make_shared<framework::core::Notification>(); }

// The latch of every wait point already passed: one for all of them.
const Latch& released() {
  static const Latch l = [] {
    Latch n = armed();
    n->Notify();
    return n;
  }();
  return l;
}

}  // namespace

CElement::CElement(std::any value) : Value(std::move(value)) {}

CElement::~CElement() {
  // A chain of removed elements held only through their successor links
  // would otherwise be freed recursively, one stack frame per element.
  CElementRef n = std::move(next_);
  while (n && n.use_count() == 1) {
    CElementRef nn;
    {
      std::lock_guard lk(n->mtx_);
      nn = std::move(n->next_);
    }
    n = std::move(nn);
  }
}

CElementRef CElement::Next() const {
  std::lock_guard lk(mtx_);
  return next_;
}

CElementRef CElement::Prev() const {
  std::lock_guard lk(mtx_);
  return prev_.lock();
}

bool CElement::Removed() const {
  std::lock_guard lk(mtx_);
  return removed_;
}

CElementRef CElement::NextWait() const {
  for (;;) {
    {
      std::lock_guard lk(mtx_);
      if (next_ || removed_) return next_;
    }
    NextWaitChan()->Wait();
  }
}

CElementRef CElement::PrevWait() const {
  for (;;) {
    {
      std::lock_guard lk(mtx_);
      if (hasPrev_ || removed_) return prev_.lock();
    }
    PrevWaitChan()->Wait();
  }
}

Latch CElement::NextWaitChan() const {
  std::lock_guard lk(mtx_);
  if (nextWg_) return nextWg_;
  if (next_ || removed_) return released();
  nextWg_ = armed();
  return nextWg_;
}

Latch CElement::PrevWaitChan() const {
  std::lock_guard lk(mtx_);
  if (prevWg_) return prevWg_;
  if (hasPrev_ || removed_) return released();
  prevWg_ = armed();
  return prevWg_;
}

// A latch not made yet has no waiter to release; a passed wait point that
// is needed again gets a fresh latch when next asked for.
void CElement::SetNext(CElementRef next) {
  std::lock_guard lk(mtx_);
  const bool had = next_ != nullptr;
  next_ = std::move(next);
  if (had && !next_) {
    nextWg_.reset();
  } else if (!had && next_ && nextWg_) {
    nextWg_->Notify();
  }
}

void CElement::SetPrev(const CElementRef& prev) { setPrev(prev, prev != nullptr); }

void CElement::setPrev(std::weak_ptr<CElement> prev, bool has) {
  std::lock_guard lk(mtx_);
  const bool had = hasPrev_;
  prev_ = std::move(prev);
  hasPrev_ = has;
  if (had && !hasPrev_) {
    prevWg_.reset();
  } else if (!had && hasPrev_ && prevWg_) {
    prevWg_->Notify();
  }
}

void CElement::SetRemoved() {
  std::lock_guard lk(mtx_);
  removed_ = true;
  if (!hasPrev_ && prevWg_) prevWg_->Notify();
  if (!next_ && nextWg_) nextWg_->Notify();
}

void CElement::DetachNext() {
  std::lock_guard lk(mtx_);
  if (!removed_) throw framework::errors::Panic("DetachNext() must be called after Remove(e)");
  next_.reset();
}

void CElement::DetachPrev() {
  std::lock_guard lk(mtx_);
  if (!removed_) throw framework::errors::Panic("DetachPrev() must be called after Remove(e)");
  prev_.reset();
  hasPrev_ = false;
}

CList::CList() : wg_(armed()) {}

CList::~CList() { dropAll(); }

void CList::dropAll() {
  // Unlinked front to back so that a long list is not freed recursively.
  CElementRef e = std::move(head_);
  tail_ = nullptr;
  tailRef_.reset();
  while (e) {
    CElementRef next;
    if (e.use_count() == 1) {
      std::lock_guard lk(e->mtx_);
      next = std::move(e->next_);
    }
    e = std::move(next);
  }
}

CList& CList::Init() {
  std::lock_guard lk(mtx_);
  wg_ = armed();
  dropAll();
  curLen_ = 0;
  return *this;
}

int64_t CList::Len() const {
  std::lock_guard lk(mtx_);
  return curLen_;
}

CElementRef CList::Front() const {
  std::lock_guard lk(mtx_);
  return head_;
}

CElementRef CList::Back() const {
  std::lock_guard lk(mtx_);
  return tailRef_.lock();
}

CElementRef CList::FrontWait() const {
  for (;;) {
    Latch wg;
    {
      std::lock_guard lk(mtx_);
      if (head_) return head_;
      wg = wg_;
    }
    wg->Wait();
  }
}

CElementRef CList::BackWait() const {
  for (;;) {
    Latch wg;
    {
      std::lock_guard lk(mtx_);
      if (tail_) return tailRef_.lock();
      wg = wg_;
    }
    wg->Wait();
  }
}

Latch CList::WaitChan() const {
  std::lock_guard lk(mtx_);
  return wg_;
}

CElementRef CList::PushBack(std::any value) { return PushBackElement(std::make_shared<CElement>(std::move(value))); }

CElementRef CList::PushBackElement(CElementRef e) {
  CElement* const me = e.get();
  // Its references are made before it waits: the linking, which every push
  // waits for, only moves them.
  me->pushSelf_ = e;
  me->pushRef_ = e;
  CElement* newest = pending_.load(std::memory_order_relaxed);
  do {
    me->pendingNext_ = newest;
  } while (!pending_.compare_exchange_weak(newest, me, std::memory_order_release, std::memory_order_relaxed));
  // Watched for a while, like the lock itself, before sleeping on the lock.
  constexpr int kWatch = 256;
  for (int i = 0;; ++i) {
    if (me->pushState_.load(std::memory_order_acquire) != CElement::kWaiting) break;
    if (i == kWatch) {
      std::lock_guard lk(mtx_);
      linkPending();
      break;
    }
    if (!mtx_.LooksHeld() && mtx_.try_lock()) {
      linkPending();
      mtx_.unlock();
      break;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  if (me->pushState_.load(std::memory_order_acquire) == CElement::kFull) {
    throw framework::errors::Panic(fmt::format("clist: maximum length list reached {}", maxLen_));
  }
  return e;
}

void CList::linkPending() {
  CElement* oldest = nullptr;
  for (CElement* x = pending_.exchange(nullptr, std::memory_order_acquire); x;) {
    CElement* const n = x->pendingNext_;
    x->pendingNext_ = oldest;
    oldest = x;
    x = n;
  }
  while (oldest) {
    CElement* const x = oldest;
    // Read before its pusher is let go: from then on it may be gone.
    oldest = x->pendingNext_;
    x->pendingNext_ = nullptr;
    if (curLen_ >= maxLen_) {
      x->pushSelf_.reset();
      CElementRef drop = std::move(x->pushRef_);  // its pusher holds another
      x->pushState_.store(CElement::kFull, std::memory_order_release);
      continue;
    }
    if (curLen_ == 0) wg_->Notify();
    ++curLen_;
    if (!tail_) {
      head_ = std::move(x->pushRef_);
    } else {
      // Fully linked before it becomes reachable from the old tail, whose
      // lock publishes it; until then no one else sees it, so its own lock
      // is not taken.
      x->prev_ = std::move(tailRef_);
      x->hasPrev_ = true;
      tail_->SetNext(std::move(x->pushRef_));
    }
    tail_ = x;
    tailRef_ = std::move(x->pushSelf_);
    x->pushState_.store(CElement::kLinked, std::memory_order_release);
  }
}

std::any CList::Remove(const CElementRef& e) {
  std::lock_guard lk(mtx_);
  CElementRef prev = e->Prev();
  CElementRef next = e->Next();
  if (!head_ || !tail_) throw framework::errors::Panic("Remove(e) on empty CList");
  if (!prev && head_ != e) throw framework::errors::Panic("Remove(e) with false head");
  if (!next && tail_ != e.get()) throw framework::errors::Panic("Remove(e) with false tail");
  if (curLen_ == 1) wg_ = armed();
  --curLen_;
  if (!prev) {
    head_ = next;
  } else {
    prev->SetNext(next);
  }
  if (!next) {
    tail_ = prev.get();
    tailRef_ = prev;
  } else {
    next->SetPrev(prev);
  }
  // Its own links stay, so a reader on it continues with Next.
  e->SetRemoved();
  return e->Value;
}

std::unique_ptr<CList> New() {
  auto l = std::make_unique<CList>();
  l->Init();
  return l;
}

}  // namespace engine::libs::clist
