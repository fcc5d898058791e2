/*
 * Tests the eviction order, replacement, removal and zero capacity of the LRU cache through its
 * alias in this namespace; Add answers whether it evicted an entry.
 */
#include "framework/types/lru_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace framework::types {
namespace {

TEST(LruCacheTest, EvictsTheLeastRecentlyUsed) {
  LruCache<std::string, int> cache(2);
  EXPECT_FALSE(cache.Add("a", 1));
  EXPECT_FALSE(cache.Add("b", 2));
  EXPECT_EQ(cache.Get("a"), 1);  // "b" is now the least recently used
  EXPECT_TRUE(cache.Add("c", 3));
  EXPECT_FALSE(cache.Contains("b"));
  // These two reads leave "a" older than "c", so only the refresh by the replacement below saves
  // "a" when "d" arrives.
  EXPECT_EQ(cache.Get("a"), 1);
  EXPECT_EQ(cache.Get("c"), 3);
  EXPECT_EQ(cache.Len(), 2u);

  // Replacing refreshes recency without evicting.
  EXPECT_FALSE(cache.Add("a", 10));
  EXPECT_TRUE(cache.Add("d", 4));  // evicts "c"
  EXPECT_EQ(cache.Get("a"), 10);
  EXPECT_EQ(cache.Get("c"), std::nullopt);

  // "d" is still held after this, so Purge has an entry to drop.
  EXPECT_TRUE(cache.Remove("a"));
  EXPECT_FALSE(cache.Remove("a"));
  cache.Purge();
  EXPECT_EQ(cache.Len(), 0u);
}

TEST(LruCacheTest, ZeroCapacityHoldsNothing) {
  LruCache<std::string, int> cache(0);
  EXPECT_FALSE(cache.Add("a", 1));
  EXPECT_EQ(cache.Get("a"), std::nullopt);
  EXPECT_EQ(cache.Len(), 0u);
}

}  // namespace
}  // namespace framework::types
