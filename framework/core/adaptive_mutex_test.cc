#include "framework/core/adaptive_mutex.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace framework::core {
namespace {

// Threads that take the lock in turn, each section long enough (a yield)
// for a second thread to get in if the lock let it: never two inside.
TEST(AdaptiveMutex, SectionsNeverOverlap) {
  AdaptiveMutex adaptive;
  std::mutex plain;
  struct Case {
    const char* name;
    std::function<void()> lock, unlock;
  };
  const Case cases[] = {
      {"adaptive mutex", [&] { adaptive.lock(); }, [&] { adaptive.unlock(); }},
      {"plain mutex taken spinning", [&] { LockSpinning(plain.native_handle()); }, [&] { plain.unlock(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> inside{0}, most{0};
    int owned = 0;  // touched only inside: a race here is what ThreadSanitizer reports
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          c.lock();
          const int now = inside.fetch_add(1) + 1;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          ++owned;
          if (i % 8 == 0) std::this_thread::yield();
          inside.fetch_sub(1);
          c.unlock();
        }
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(owned, 4 * 2000);
  }
}

// A lock held elsewhere is waited for, and taken once it is let go.
TEST(AdaptiveMutex, WaiterGetsTheLockAfterItsRelease) {
  std::mutex plain;
  plain.lock();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    LockSpinning(plain.native_handle());
    got = true;
    plain.unlock();
  });
  // Held here: the waiter watches, then sleeps, and is never in meanwhile.
  for (int i = 0; i < 100 && !got; ++i) std::this_thread::yield();
  EXPECT_FALSE(got.load());
  plain.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
}

}  // namespace
}  // namespace framework::core
