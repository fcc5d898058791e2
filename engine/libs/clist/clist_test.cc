#include "engine/libs/clist/clist.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/blocked_test.h"
#include "framework/errors/panic.h"

namespace engine::libs::clist {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::PublishedID;
using framework::core::testing::ThreadID;
using framework::core::testing::WaitUntilAsleep;

int V(const CElementRef& e) { return std::any_cast<int>(e->Value); }

std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const framework::errors::Panic& p) {
    return p.text();
  }
  return "";
}

TEST(CListTest, PushRemoveAndLinks) {
  auto l = New();
  auto a = l->PushBack(1), b = l->PushBack(2), c = l->PushBack(3);
  EXPECT_EQ(l->Len(), 3);
  EXPECT_EQ(l->Front(), a);
  EXPECT_EQ(l->Back(), c);
  EXPECT_EQ(a->Next(), b);
  EXPECT_EQ(c->Prev(), b);
  EXPECT_EQ(std::any_cast<int>(l->Remove(b)), 2);
  EXPECT_TRUE(b->Removed());
  EXPECT_EQ(a->Next(), c);
  EXPECT_EQ(c->Prev(), a);
  // The removed element keeps its links: a reader on it moves on.
  EXPECT_EQ(b->Next(), c);
  EXPECT_EQ(b->Prev(), a);
  b->DetachNext();
  b->DetachPrev();
  EXPECT_EQ(b->Next(), nullptr);
  EXPECT_EQ(b->Prev(), nullptr);
  // A push after the tail's removal links to the tail before it.
  l->Remove(c);
  EXPECT_EQ(l->Back(), a);
  auto d = l->PushBack(4);
  EXPECT_EQ(d->Prev(), a);
  EXPECT_EQ(a->Next(), d);
  EXPECT_EQ(l->Back(), d);
  l->Remove(a);
  l->Remove(d);
  EXPECT_EQ(l->Len(), 0);
  EXPECT_EQ(l->Front(), nullptr);
  EXPECT_EQ(l->Back(), nullptr);
  auto e = l->PushBack(5);
  EXPECT_EQ(e->Prev(), nullptr);
  EXPECT_EQ(l->Front(), e);
  EXPECT_EQ(l->Back(), e);
}

// A removed element stays valid for the reader holding it, after the list
// and every other reference are gone.
TEST(CListTest, RemovedElementOutlivesTheList) {
  CElementRef held;
  {
    auto l = New();
    held = l->PushBack(10);
    l->PushBack(11);
    l->Remove(held);
    l->Remove(l->Front());
  }
  EXPECT_EQ(V(held), 10);
  ASSERT_NE(held->Next(), nullptr);
  EXPECT_EQ(V(held->Next()), 11);
  EXPECT_EQ(held->NextWait(), held->Next());  // removed: no wait
}

TEST(CListTest, ContractBreaches) {
  auto l = New();
  auto lone = std::make_shared<CElement>(1);
  EXPECT_EQ(PanicText([&] { l->Remove(lone); }), "Remove(e) on empty CList");
  l->PushBack(1);
  l->PushBack(2);
  EXPECT_EQ(PanicText([&] { l->Remove(lone); }), "Remove(e) with false head");
  auto other = New();
  auto x = other->PushBack(0);
  auto y = other->PushBack(1);
  other->Remove(y);
  y->DetachNext();
  // x now has no successor in its own list but is not l's tail.
  EXPECT_EQ(PanicText([&] { l->Remove(x); }), "Remove(e) with false head");
  auto z = std::make_shared<CElement>(3);
  z->SetPrev(l->Front());
  EXPECT_EQ(PanicText([&] { l->Remove(z); }), "Remove(e) with false tail");
  auto live = l->Front();
  EXPECT_EQ(PanicText([&] { live->DetachPrev(); }), "DetachPrev() must be called after Remove(e)");
  EXPECT_EQ(PanicText([&] { live->DetachNext(); }), "DetachNext() must be called after Remove(e)");
}

// The readers below are waited for until they sleep in their wait, so that
// the push or removal wakes a waiting reader rather than meet one that has
// not started yet.
TEST(CListTest, NextWaitWakesOnPushOrRemove) {
  auto l = New();
  auto tail = l->PushBack(1);
  CElementRef got;
  PublishedID reading{0};
  std::thread reader([&] {
    reading = ThreadID();
    got = tail->NextWait();
  });
  ASSERT_TRUE(WaitUntilAsleep(reading));
  auto added = l->PushBack(2);
  reader.join();
  EXPECT_EQ(got, added);

  // The tail is removed instead: the reader wakes with no element.
  CElementRef got2 = std::make_shared<CElement>(0);
  PublishedID reading2{0};
  std::thread reader2([&] {
    reading2 = ThreadID();
    got2 = added->NextWait();
  });
  ASSERT_TRUE(WaitUntilAsleep(reading2));
  l->Remove(added);
  reader2.join();
  EXPECT_EQ(got2, nullptr);
}

TEST(CListTest, FrontWaitAndWaitChanLatches) {
  auto l = New();
  Latch empty = l->WaitChan();
  EXPECT_FALSE(empty->IsNotified());
  CElementRef front;
  PublishedID reading{0};
  std::thread reader([&] {
    reading = ThreadID();
    front = l->FrontWait();
  });
  ASSERT_TRUE(WaitUntilAsleep(reading));
  auto e = l->PushBack(5);
  reader.join();
  EXPECT_EQ(front, e);
  EXPECT_TRUE(empty->IsNotified());
  // Emptied again: a new latch, which the next push releases.
  l->Remove(e);
  Latch again = l->WaitChan();
  EXPECT_NE(again, empty);
  EXPECT_FALSE(again->IsNotified());
  // Waitable together with other handles.
  auto other = std::make_shared<framework::core::Notification>();
  const PublishedID waiting{ThreadID()};
  std::thread pusher([&] {
    EXPECT_TRUE(WaitUntilAsleep(waiting)) << "WaitAny never slept";
    l->PushBack(6);
  });
  std::vector<Latch> handles{other, again};
  EXPECT_EQ(framework::core::WaitAny(handles), 1u);
  pusher.join();
  // Element latches: released by a successor, re-armed when it goes.
  auto t = l->Back();
  Latch n1 = t->NextWaitChan();
  EXPECT_FALSE(n1->IsNotified());
  auto t2 = l->PushBack(7);
  EXPECT_TRUE(n1->IsNotified());
  l->Remove(t2);
  EXPECT_FALSE(t->NextWaitChan()->IsNotified());
  EXPECT_TRUE(t2->NextWaitChan()->IsNotified());  // removed: both released
  EXPECT_TRUE(t2->PrevWaitChan()->IsNotified());
}

TEST(CListTest, LongListFreesWithoutRecursion) {
  auto l = New();
  CElementRef first = l->PushBack(0);
  for (int i = 1; i < 200000; ++i) l->PushBack(i);
  for (CElementRef e = l->Front(); e;) {
    CElementRef next = e->Next();
    l->Remove(e);
    e = next;
  }
  first.reset();  // the last holder of a chain of 200000 removed elements
  l.reset();
}

// Readers walk while a writer pushes and removes (ThreadSanitizer build).
TEST(CListTest, ConcurrentReadersAndWriter) {
  auto l = New();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      CElementRef e = l->FrontWait();
      while (!done.load() && e) {
        CElementRef n = e->Next();
        if (n) {
          e = n;
        } else if (e->Removed()) {
          e = l->Front();
        } else {
          e->NextWaitChan()->WaitUntil(std::chrono::steady_clock::now() + 5ms);
        }
        if (!e) e = l->FrontWait();
      }
    });
  }
  for (int i = 0; i < 5000; ++i) {
    l->PushBack(i);
    if (l->Len() > 50) l->Remove(l->Front());
  }
  done.store(true);
  l->PushBack(-1);
  for (auto& t : readers) t.join();
}

// Pushes from many threads at once, linked by whichever of them holds the
// list: each returns with its element in the list behind an earlier one,
// and the list ends up holding every element once, linked both ways.
TEST(CListTest, ConcurrentPushesEachReturnLinked) {
  auto l = New();
  constexpr int kThreads = 8, kEach = 2000;
  std::atomic<int> unlinked{0};
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        CElementRef e = l->PushBack(t * kEach + i);
        CElementRef p = e->Prev();
        if (p ? p->Next() != e : l->Front() != e) unlinked.fetch_add(1);
      }
    });
  }
  for (auto& t : pushers) t.join();
  EXPECT_EQ(unlinked.load(), 0);
  EXPECT_EQ(l->Len(), kThreads * kEach);
  std::vector<int> seen(kThreads * kEach, 0);
  std::vector<int> lastOf(kThreads, -1);
  CElementRef prev;
  int n = 0;
  for (CElementRef e = l->Front(); e; prev = e, e = e->Next(), ++n) {
    ASSERT_EQ(e->Prev(), prev);
    const int v = V(e);
    ++seen[static_cast<size_t>(v)];
    // A thread's own pushes keep their order.
    EXPECT_LT(lastOf[static_cast<size_t>(v / kEach)], v);
    lastOf[static_cast<size_t>(v / kEach)] = v;
  }
  EXPECT_EQ(n, kThreads * kEach);
  EXPECT_EQ(l->Back(), prev);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kEach);
}

TEST(CListTest, ForEachWalksInOrderUntilToldToStopAndHoldsPushesBack) {
  auto l = New();
  for (int i = 0; i < 5; ++i) l->PushBack(i);
  std::vector<int> seen;
  l->ForEach([&](const CElement& e) {
    seen.push_back(std::any_cast<int>(e.Value));
    return seen.size() < 3;
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));

  // A push from another thread waits for the walk to end.
  PublishedID pusherID{0};
  std::atomic<bool> pushed{false};
  std::thread pusher;
  int visited = 0;
  l->ForEach([&](const CElement&) {
    if (visited++ == 0) {
      pusher = std::thread([&] {
        pusherID = ThreadID();
        l->PushBack(5);
        pushed = true;
      });
      EXPECT_TRUE(WaitUntilAsleep(pusherID));
      EXPECT_FALSE(pushed.load());
    }
    return true;
  });
  pusher.join();
  EXPECT_EQ(visited, 5);
  EXPECT_EQ(l->Len(), 6);
}

}  // namespace
}  // namespace engine::libs::clist
