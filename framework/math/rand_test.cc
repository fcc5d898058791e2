#include "framework/math/rand.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace framework::math {
namespace {

TEST(RandTest, StrLengthsAndAlphabet) {
  EXPECT_EQ(grand().Str(0), "");
  EXPECT_EQ(grand().Str(-3), "");
  std::string s = grand().Str(6);
  EXPECT_EQ(s.size(), 6u);
  std::string big = grand().Str(20000);
  ASSERT_EQ(big.size(), 20000u);
  std::set<char> seen(big.begin(), big.end());
  for (char c : seen) EXPECT_NE(kRandAlphabet.find(c), std::string_view::npos) << c;
  EXPECT_EQ(seen.size(), 62u);  // all characters show up in 20000 draws
  EXPECT_GE(grand().Int63(), 0);
}

// Str takes ten 6-bit groups per draw, lowest first, and skips 62 and 63
// without using up a position.
TEST(RandTest, StrFollowsTheDraws) {
  Rand a(42), b(42);
  std::string want;
  while (want.size() < 500) {
    uint64_t v = static_cast<uint64_t>(b.Int63());
    for (int i = 0; i < 10 && want.size() < 500; ++i, v >>= 6) {
      if ((v & 63) < 62) want.push_back(kRandAlphabet[v & 63]);
    }
  }
  EXPECT_EQ(a.Str(500), want);
  a.reset(7);
  b.reset(7);
  EXPECT_EQ(a.Int63(), b.Int63());
  EXPECT_NE(Rand(1).Int63(), Rand(2).Int63());
}

TEST(RandTest, ConcurrentCallers) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([] {
      for (int i = 0; i < 1000; ++i) ASSERT_EQ(grand().Str(8).size(), 8u);
    });
  }
  for (auto& t : ts) t.join();
}

}  // namespace
// Intn stays below its bound and reaches every value of a small one about
// equally often.
TEST(RandTest, IntnIsUniformBelowItsBound) {
  Rand r(7);
  std::vector<int> counts(3);
  for (int i = 0; i < 30000; ++i) {
    const uint64_t v = r.Intn(3);
    ASSERT_LT(v, 3u);
    ++counts[v];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 400);
  EXPECT_EQ(r.Intn(1), 0u);
  const uint64_t big = (uint64_t{1} << 63) + 1;  // rejection happens with such a bound
  for (int i = 0; i < 100; ++i) EXPECT_LT(r.Intn(big), big);
}

}  // namespace framework::math
