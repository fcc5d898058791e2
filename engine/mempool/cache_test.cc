/*
 * Checks the cache's results and its eviction order from a single thread. The table test replays
 * short scripts on small caches, comparing each push and look-up with its expected result and then
 * the remaining keys, in order, with GetList(). The second test covers Reset and the cache that
 * remembers nothing.
 */
#include "engine/mempool/cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::mempool {
namespace {

types::Tx T(const std::string& s) { return types::Tx(s); }

// Each step pushes (+), asks (?) or removes (-) one transaction; then the
// keys held are compared.
TEST(TxCache, LRUCases) {
  struct Step {
    char op;
    std::string tx;
    bool want;  // the result of + and ?
  };
  struct Case {
    const char* name;
    size_t cap;
    std::vector<Step> steps;
    std::vector<std::string> held;  // least recent first
  };
  // In the case with capacity 3, pushing A again leaves the order B, C, A; D then drops B and E
  // drops C, so A, D, E remain.
  const Case cases[] = {
      {"capacity 1 evicts and takes back", 1, {{'+', "A", true}, {'+', "B", true}, {'+', "A", true}}, {"A"}},
      {"a repeated push refreshes", 2,
       {{'+', "A", true}, {'+', "B", true}, {'+', "A", false}, {'+', "C", true}}, {"A", "C"}},
      {"a look-up does not refresh", 2,
       {{'+', "A", true}, {'+', "B", true}, {'?', "A", true}, {'+', "C", true}, {'?', "A", false}}, {"B", "C"}},
      {"one order over keys of different shards", 3,
       {{'+', "A", true}, {'+', "B", true}, {'+', "C", true}, {'+', "A", false}, {'+', "D", true},
        {'+', "E", true}, {'?', "B", false}, {'?', "C", false}},
       {"A", "D", "E"}},
      {"removing an absent key does nothing", 2, {{'+', "A", true}, {'-', "B", false}}, {"A"}},
      {"removing a held key", 2, {{'+', "A", true}, {'+', "B", true}, {'-', "A", false}, {'?', "A", false}}, {"B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case, so no keys or recency carry over.
    LRUTxCache cache(c.cap);
    for (const Step& s : c.steps) {
      if (s.op == '+') {
        EXPECT_EQ(cache.Push(T(s.tx)), s.want) << s.tx;
      }
      if (s.op == '?') {
        EXPECT_EQ(cache.Has(T(s.tx)), s.want) << s.tx;
      }
      // Remove returns nothing, so its effect shows only in later steps and in the keys held.
      if (s.op == '-') cache.Remove(T(s.tx));
    }
    std::vector<types::TxKey> want;
    for (const auto& h : c.held) want.push_back(T(h).Key());
    auto got = cache.GetList();
    // Comparing sequences, not sets, makes a wrong recency order fail even when the right keys are
    // held.
    EXPECT_EQ(std::vector<types::TxKey>(got.begin(), got.end()), want);
  }
}

TEST(TxCache, ResetAndNop) {
  LRUTxCache cache(4);
  cache.Reset();  // an empty cache
  EXPECT_TRUE(cache.Push(T("A")));
  cache.Reset();
  EXPECT_FALSE(cache.Has(T("A")));
  // True again: the reset forgot the key, so it counts as new.
  EXPECT_TRUE(cache.Push(T("A")));

  NopTxCache nop;
  EXPECT_TRUE(nop.Push(T("A")));
  EXPECT_TRUE(nop.Push(T("A")));
  EXPECT_FALSE(nop.Has(T("A")));
}

}  // namespace
}  // namespace engine::mempool
