#include "engine/libs/rand/rand.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace engine::libs::rand {
namespace {

TEST(Rand, BitRulesOnAFixedSource) {
  Rand r;
  r.SetSourceForTest([] { return (int64_t{1} << 62) + 1; });
  EXPECT_EQ(r.Uint32(), uint32_t{1} << 31);
  EXPECT_EQ(r.Int31(), int32_t{1} << 30);
  EXPECT_FALSE(r.Bool());
  EXPECT_EQ(r.Uint64(), (uint64_t{1} << 63) | (uint64_t{1} << 31));
  EXPECT_EQ(r.Int32(), std::numeric_limits<int32_t>::min());
  // The largest draw never gives 1.0.
  int calls = 0;
  r.SetSourceForTest([&] { return ++calls == 1 ? std::numeric_limits<int64_t>::max() : int64_t{0}; });
  EXPECT_EQ(r.Float64(), 0.0);
  EXPECT_EQ(calls, 2);
}

TEST(Rand, StrAndPerm) {
  Rand r;
  EXPECT_EQ(r.Str(0), "");
  EXPECT_EQ(r.Str(-5), "");
  for (int n = 1; n <= 100; ++n) {
    const std::string s = r.Str(n);
    ASSERT_EQ(s.size(), static_cast<size_t>(n));
    ASSERT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  }
  // 6-bit groups of 62 and 63 are skipped: only the low 60 bits are used.
  r.SetSourceForTest([] { return int64_t{63} | (int64_t{10} << 6) | (int64_t{36} << 12); });
  EXPECT_EQ(r.Str(2), "Aa");
  Rand p;
  EXPECT_TRUE(p.Perm(0).empty());
  EXPECT_EQ(p.Perm(1), std::vector<int64_t>{0});
  auto perm = p.Perm(50);
  std::sort(perm.begin(), perm.end());
  for (int64_t i = 0; i < 50; ++i) EXPECT_EQ(perm[static_cast<size_t>(i)], i);
  EXPECT_THROW(p.Intn(0), framework::errors::Panic);
  EXPECT_THROW(p.Bytes(-1), framework::errors::Panic);
  for (int i = 0; i < 1000; ++i) {
    const auto v = p.Int31n(7);
    ASSERT_TRUE(v >= 0 && v < 7);
    ASSERT_LT(p.Float32(), 1.0f);
  }
}

TEST(Rand, SeedRestartsTheSequence) {
  Rand a, b;
  a.Seed(42);
  b.Seed(42);
  EXPECT_EQ(a.Int63(), b.Int63());
  EXPECT_EQ(a.Str(20), b.Str(20));
}

TEST(Rand, SharedAcrossThreads) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([] {
      for (int i = 0; i < 1000; ++i) (void)Intn(10), (void)Str(5), (void)Float64();
    });
  }
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace engine::libs::rand
