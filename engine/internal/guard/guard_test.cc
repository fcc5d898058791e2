/*
 * Exercises the guard with two clocks in play. Expiries are judged by a clock the test moves by
 * hand, while the sweeper waits on the real steady clock. The step table and the eviction test
 * therefore set a sweep interval of an hour, which keeps the sweeper out of their results; the
 * sweeper's own test uses a few milliseconds and polls.
 */
#include "engine/internal/guard/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "framework/core/wait_test.h"

namespace engine::internal::guard {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;

// A monotonic clock the test moves by hand.
struct FakeClock {
  // Atomic because the sweeper thread reads it while the test thread advances it.
  std::atomic<int64_t> ns{1'000'000'000};
  Clock fn() {
    // Captures this, so the clock must outlive the guard; the tests declare it first, and it is
    // destroyed last.
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load())); };
  }
  void Advance(std::chrono::nanoseconds d) { ns += d.count(); }
};

// Steps: c claim, h has, f forget-after (ms), t advance (ms); the bool is
// the answer of c and h.
TEST(ExpiringGuard, Table) {
  struct Step {
    char op;
    std::string key;
    int64_t ms;
    bool want;
  };
  struct Case {
    const char* name;
    int capacity;
    std::vector<Step> steps;
  };
  // An expiry of 50 ms still holds at 50 and has passed at 51, since the check is now > expiresAt.
  // In the last case a full guard of two drops a, the oldest claim, for c, although a was just
  // asked for.
  const Case cases[] = {
      {"claim twice", 4, {{'c', "a", 0, true}, {'c', "a", 0, false}}},
      {"forget now", 4, {{'c', "a", 0, true}, {'f', "a", 0, false}, {'h', "a", 0, false}, {'c', "a", 0, true}}},
      {"negative is now", 4, {{'c', "a", 0, true}, {'f', "a", -5, false}, {'c', "a", 0, true}}},
      {"held until expiry passes", 4,
       {{'c', "a", 0, true}, {'f', "a", 50, false}, {'t', "", 49, false}, {'h', "a", 0, true},
        {'t', "", 1, false}, {'h', "a", 0, true},  // strictly after the expiry
        {'t', "", 1, false}, {'h', "a", 0, false}, {'c', "a", 0, true}}},
      {"forget of an absent key does nothing", 4,
       {{'f', "a", 10, false}, {'c', "a", 0, true}, {'t', "", 1000, false}, {'h', "a", 0, true}}},
      {"the last expiry wins", 4,
       {{'c', "a", 0, true}, {'f', "a", 10000, false}, {'f', "a", 1, false}, {'t', "", 2, false},
        {'h', "a", 0, false}}},
      {"an expired key is claimed anew without expiry", 4,
       {{'c', "a", 0, true}, {'f', "a", 1, false}, {'t', "", 2, false}, {'c', "a", 0, true},
        {'t', "", 100000, false}, {'h', "a", 0, true}}},
      {"asking does not refresh", 2,
       {{'c', "a", 0, true}, {'c', "b", 0, true}, {'h', "a", 0, true}, {'c', "c", 0, true}, {'h', "a", 0, false},
        {'c', "a", 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Guard<std::string> g(c.capacity, 1h, clock.fn());
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(1, s.op) + s.key);
      switch (s.op) {
        case 'c':
          EXPECT_EQ(g.Claim(s.key), s.want);
          break;
        case 'h':
          EXPECT_EQ(g.Has(s.key), s.want);
          break;
        case 'f':
          g.ForgetAfter(s.key, std::chrono::milliseconds(s.ms));
          break;
        case 't':
          clock.Advance(std::chrono::milliseconds(s.ms));
          break;
      }
    }
  }
}

TEST(ExpiringGuard, SweeperRemovesUnaskedKeys) {
  FakeClock clock;
  Guard<std::string> g(2, 5ms, clock.fn());
  ASSERT_TRUE(g.Claim("a"));
  ASSERT_TRUE(g.Claim("b"));
  g.ForgetAfter("a", 50ms);
  EXPECT_EQ(g.pendingExpiries(), 1u);
  // Not yet expired: a sweep keeps it queued.
  const uint64_t s0 = g.sweeps();
  // The counter and the removals change under one lock hold, so a higher count means a whole sweep
  // has run.
  ASSERT_TRUE(WaitFor([&] { return g.sweeps() > s0; }));
  EXPECT_EQ(g.pendingExpiries(), 1u);
  clock.Advance(51ms);
  // Polls the pending set and not Has, which would itself remove the expired key and hide whether
  // the sweeper did.
  ASSERT_TRUE(WaitFor([&] { return g.pendingExpiries() == 0; }));
  // The sweep freed its room: c fits without evicting b.
  ASSERT_TRUE(g.Claim("c"));
  EXPECT_TRUE(g.Has("b"));
}

TEST(ExpiringGuard, CapacityEvictionLeavesTheSweepSet) {
  FakeClock clock;
  Guard<std::string> g(1, 1h, clock.fn());
  ASSERT_TRUE(g.Claim("a"));
  g.ForgetAfter("a", 10s);
  ASSERT_EQ(g.pendingExpiries(), 1u);
  ASSERT_TRUE(g.Claim("b"));  // evicts a
  // The cache's removal callback erased a inside Claim. The sweeper skips keys the cache no longer
  // holds, so without the callback a would stay in the set.
  EXPECT_EQ(g.pendingExpiries(), 0u);
}

TEST(ExpiringGuard, ConstructionChecks) {
  struct Case {
    int capacity;
    std::chrono::nanoseconds interval;
    const char* want;
  };
  const Case cases[] = {
      {0, 1s, "capacity must be greater than 0"},
      {-1, 1s, "capacity must be greater than 0"},
      {1, 0ns, "cleanInterval must be greater than 0"},
  };
  for (const Case& c : cases) {
    try {
      // Both checks throw before the sweeper thread starts, so a failed construction leaves no
      // thread to join.
      Guard<std::string> g(c.capacity, c.interval);
      ADD_FAILURE() << "no panic for " << c.want;
    } catch (const framework::errors::Panic& p) {
      EXPECT_EQ(p.text(), c.want);
    }
  }
}

TEST(ExpiringGuard, CloseTwiceThenStillAnswers) {
  FakeClock clock;
  Guard<std::string> g(4, 1ms, clock.fn());
  g.Close();
  g.Close();
  EXPECT_TRUE(g.Claim("a"));
  EXPECT_FALSE(g.Claim("a"));
  g.ForgetAfter("a", 1ms);
  clock.Advance(2ms);
  // No sweeper runs any more; Has meets the expired key and removes it itself.
  EXPECT_FALSE(g.Has("a"));
}

}  // namespace
}  // namespace engine::internal::guard
