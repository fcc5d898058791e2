// The seen cache under pushes, look-ups, removals and resets from several
// threads at once (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/mempool/cache.h"

namespace engine::mempool {
namespace {

types::Tx T(const std::string& s) { return types::Tx(s); }

// Afterwards the cache holds its capacity exactly: what the threads left
// behind neither crowds out nor outlives a fresh run of pushes.
TEST(TxCache, ConcurrentPushesKeepTheCapacity) {
  constexpr size_t kCap = 64;
  LRUTxCache cache(kCap);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        // Overlapping keys: threads refresh and remove each other's.
        const types::Tx tx = T("k" + std::to_string((i * 7 + t) % 300));
        (void)cache.Push(tx);
        if (i % 5 == 0) cache.Remove(T("k" + std::to_string((i + 3 * t) % 300)));
        if (i % 11 == 0) (void)cache.Has(tx);
        if (t == 0 && i % 500 == 0) cache.Reset();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.GetList().size(), kCap);

  std::vector<types::TxKey> want;
  for (size_t i = 0; i < kCap; ++i) {
    const types::Tx tx = T("fresh" + std::to_string(i));
    EXPECT_TRUE(cache.Push(tx));
    want.push_back(tx.Key());
  }
  auto got = cache.GetList();
  EXPECT_EQ(std::vector<types::TxKey>(got.begin(), got.end()), want);
}

}  // namespace
}  // namespace engine::mempool
