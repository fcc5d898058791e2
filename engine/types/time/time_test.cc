/*
 * Checks the canonical form, the timestamp encoding at both edges of its range, and the weighted
 * median, the last two through tables of cases. Times that encode are also taken back through
 * FromTimestamp, which holds the two directions to each other.
 */
#include "engine/types/time/time.h"

#include <gtest/gtest.h>

namespace engine::types::time {
namespace {

Time At(int64_t s) { return Time::Unix(s, 0); }

TEST(CanonicalTime, UTCAndEncoding) {
  // 08:07:08 two hours east of UTC, which is 06:07:08 UTC.
  const Time local = Time::Date(2024, 3, 5, 8, 7, 8, 123, 2 * 3600);
  const Time c = Canonical(local);
  EXPECT_EQ(c.Offset(), 0);
  // The offsets differ, yet the two must compare equal, being the same instant.
  EXPECT_EQ(c, local);
  EXPECT_EQ(c.FormatRFC3339Nano(), "2024-03-05T06:07:08.000000123Z");
  // 01:07:08 five hours west is that instant too.
  EXPECT_EQ(Canonical(Time::Date(2024, 3, 5, 1, 7, 8, 123, -5 * 3600)).FormatRFC3339Nano(),
            Canonical(local).FormatRFC3339Nano().replace(11, 2, "06"));
  EXPECT_EQ(Now().Offset(), 0);

  struct Case {
    Time t;
    Timestamp ts;
    const char* err;
  } cases[] = {
      {Time(), {-62135596800, 0}, ""},
      {Time::Unix(0, 1), {0, 1}, ""},
      {Time::Date(9999, 12, 31, 23, 59, 59, 999999999), {253402300799, 999999999}, ""},
      {Time::Date(10000, 1, 1, 0, 0, 0, 0), {}, "timestamp (seconds:253402300800 nanos:0) after 9999-12-31"},
      {Time::Unix(-62135596801, 0), {}, "timestamp (seconds:-62135596801 nanos:0) before 0001-01-01"},
  };
  for (const auto& k : cases) {
    auto got = ToTimestamp(k.t);
    if (*k.err == 0) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, k.ts);
      EXPECT_EQ(FromTimestamp(*got).value(), k.t);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), k.err);
    }
  }
  // The table starts from a Time, so nanos out of range are given to FromTimestamp directly.
  EXPECT_FALSE(FromTimestamp({0, 1000000000}));
  EXPECT_FALSE(FromTimestamp({0, -1}));
  EXPECT_FALSE(FromTimestamp({253402300800, 0}));
}

// A total of 3 halves to 1, which the first weight already covers; 4 halves to 2, which takes the
// second entry as well.
TEST(WeightedMedian, Cases) {
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> entries;  // (seconds, weight); weight -1 marks an absent entry
    int64_t total;
    Time want;
  } cases[] = {
      {{{10, 1}, {20, 1}, {30, 1}}, 3, At(10)},
      {{{10, 1}, {20, 1}, {30, 1}}, 4, At(20)},
      {{{30, 5}, {10, 1}, {20, 1}}, 7, At(30)},
      {{{30, 1}, {0, -1}, {10, 1}, {0, -1}, {20, 1}}, 4, At(20)},
      {{{0, -1}, {0, -1}}, 4, Time()},
      {{}, 4, Time()},
      {{{10, 1}}, 10, Time()},  // weights short of the median
      {{{20, 0}, {10, 0}}, 0, At(10)},
  };
  for (const auto& c : cases) {
    std::vector<WeightedTime> store;
    // Reserved up front so that push_back does not reallocate: list holds pointers into store.
    store.reserve(c.entries.size());
    std::vector<WeightedTime*> list;
    for (const auto& [s, w] : c.entries) {
      if (w < 0) {
        list.push_back(nullptr);
        continue;
      }
      store.push_back(NewWeightedTime(At(s), w));
      list.push_back(&store.back());
    }
    EXPECT_EQ(WeightedMedian(list, c.total), c.want);
  }
}

}  // namespace
}  // namespace engine::types::time
