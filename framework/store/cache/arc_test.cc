/*
 * Exercises the ARC cache alone, with int values: the refused size, eviction that spares entries
 * hit again, re-adds of evicted keys, and use by four threads. The running check is that Len stays
 * within the size.
 */
#include "framework/store/cache/arc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace framework::store::cache {
namespace {

TEST(ARCCache, SizeZeroIsRefused) {
  auto c = ARCCache<int>::New(0);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Message(), "must provide a positive size");
}

TEST(ARCCache, HoldsAtMostItsSizeAndKeepsFrequentEntries) {
  auto c = std::move(*ARCCache<int>::New(4));
  for (int i = 0; i < 4; ++i) c->Add(fmt::format("k{}", i), i);
  // k0 and k1 become frequent; a scan of new keys must not push them out.
  ASSERT_EQ(c->Get("k0"), 0);
  // Both reads move their key to T2, leaving k2 and k3 in T1. While p_ is 0, new keys evict from
  // T1: k10 pushes out k2, then k11 pushes out k3.
  ASSERT_EQ(c->Get("k1"), 1);
  for (int i = 10; i < 30; ++i) {
    c->Add(fmt::format("k{}", i), i);
    EXPECT_LE(c->Len(), 4u);
  }
  EXPECT_EQ(c->Get("k0"), 0);
  EXPECT_EQ(c->Get("k1"), 1);
  EXPECT_FALSE(c->Get("k2"));
  EXPECT_TRUE(c->Contains("k29"));
  c->Remove("k29");
  EXPECT_FALSE(c->Contains("k29"));
  c->Add("k0", 100);  // update in place
  EXPECT_EQ(c->Get("k0"), 100);
  c->Purge();
  EXPECT_EQ(c->Len(), 0u);
}

TEST(ARCCache, GhostHitsAdaptAndStayBounded) {
  auto c = std::move(*ARCCache<int>::New(8));
  // A pattern mixing recency and frequency, with re-adds of evicted keys.
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 12; ++i) {
      // 7 and 20 share no factor, so a round's 12 keys are distinct, four more than fit.
      auto k = fmt::format("k{}", (i * 7 + round) % 20);
      if (!c->Get(k)) c->Add(k, i);
      ASSERT_LE(c->Len(), 8u);
    }
  }
}

TEST(ARCCache, ConcurrentUse) {
  auto c = std::move(*ARCCache<int>::New(64));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // Threads 0 and 2 reach all 200 keys, thread 1 the even ones, thread 3 multiples of 4, so
        // they contend for entries.
        auto k = fmt::format("k{}", (i * (t + 1)) % 200);
        if (auto v = c->Get(k)) {
          EXPECT_GE(*v, 0);
        } else {
          c->Add(k, i);
        }
        if (i % 17 == 0) c->Remove(k);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_LE(c->Len(), 64u);
}

}  // namespace
}  // namespace framework::store::cache
