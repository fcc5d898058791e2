#include "engine/evidence/verify.h"

#include <gtest/gtest.h>

namespace engine::evidence {
namespace {

using framework::core::Time;

TEST(EvidenceExpiry, BothLimitsMustBePassedStrictly) {
  types::EvidenceParams p;
  p.MaxAgeNumBlocks = 100;
  p.MaxAgeDuration = 3600LL * 1000000000;  // 1 h
  const Time now = Time::Unix(1700000000, 500);
  struct Case {
    const char* name;
    int64_t blocks_ago;
    int64_t ns_ago;
    bool expired;
  };
  const Case cases[] = {
      {"both passed", 101, p.MaxAgeDuration + 1, true},
      {"blocks exactly at the limit", 100, p.MaxAgeDuration + 1, false},
      {"time exactly at the limit", 101, p.MaxAgeDuration, false},
      {"only blocks passed", 500, 10, false},
      {"only time passed", 3, p.MaxAgeDuration * 10, false},
      {"from the future", -5, -5, false},
  };
  for (const auto& c : cases) {
    const Time ev = Time::Unix(now.UnixSeconds(), now.Nanosecond() - c.ns_ago);
    EXPECT_EQ(IsEvidenceExpired(1000, now, 1000 - c.blocks_ago, ev, p), c.expired) << c.name;
  }
  // Ages past the int64 range in nanoseconds or heights do not wrap.
  EXPECT_TRUE(IsEvidenceExpired(INT64_MAX, Time::Date(9999, 1, 1, 0, 0, 0, 0), INT64_MIN + 1, Time(), p));
  EXPECT_FALSE(IsEvidenceExpired(INT64_MIN + 1, Time(), INT64_MAX, Time::Date(9999, 1, 1, 0, 0, 0, 0), p));
}

}  // namespace
}  // namespace engine::evidence
