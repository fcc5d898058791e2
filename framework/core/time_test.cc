/*
 * Checks the calendar arithmetic against known Unix seconds, then the two text forms and the
 * parser's accepted and refused input.
 */
#include "framework/core/time.h"

#include <gtest/gtest.h>

namespace framework::core {
namespace {

TEST(Time, CivilRoundTripAndText) {
  struct Case {
    int64_t y;
    int mo, d, h, mi, s;
    int64_t ns;
    int64_t unix_s;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0, 0},
      {2024, 3, 5, 6, 7, 8, 9, 1709618828},
      {2000, 2, 29, 23, 59, 59, 0, 951868799},
      {1, 1, 1, 0, 0, 0, 0, Time::kZeroUnix},
      {1969, 12, 31, 23, 59, 59, 0, -1},
  };
  for (const auto& c : cases) {
    Time t = Time::Date(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns);
    // Comparing with fixed seconds tests Date alone; a round trip by itself would miss errors that
    // cancel out in ToCivil.
    EXPECT_EQ(t.UnixSeconds(), c.unix_s) << c.y;
    auto civ = t.ToCivil();
    EXPECT_EQ(civ.year, c.y);
    EXPECT_EQ(civ.month, c.mo);
    EXPECT_EQ(civ.day, c.d);
    EXPECT_EQ(civ.second, c.s);
  }
  EXPECT_TRUE(Time().IsZero());
  Time t = Time::Date(2024, 3, 5, 6, 7, 8, 9);
  EXPECT_EQ(t.String(), "2024-03-05 06:07:08.000000009 +0000 UTC");
  EXPECT_EQ(t.FormatRFC3339Nano(), "2024-03-05T06:07:08.000000009Z");
  // The fields are local to the given offset, so they print back unchanged.
  EXPECT_EQ(Time::Date(2024, 3, 5, 6, 7, 8, 500000000, 3600).FormatRFC3339Nano(), "2024-03-05T06:07:08.5+01:00");
  EXPECT_EQ(Time::Date(2024, 3, 5, 6, 7, 8, 0, -5400).String(), "2024-03-05 06:07:08 -0130 -0130");
}

TEST(Time, ParseRFC3339) {
  auto t = ParseRFC3339("2024-03-05T07:07:08.25+01:00");
  ASSERT_TRUE(t.has_value());
  // Equality ignores the offset, so 07:07 at +01:00 equals 06:07 UTC and the offset needs its own
  // check.
  EXPECT_EQ(*t, Time::Date(2024, 3, 5, 6, 7, 8, 250000000));
  EXPECT_EQ(t->Offset(), 3600);
  // Covers missing parts, fields out of range, fractions of zero and ten digits, and an offset
  // without its colon. Hour 24 is refused here although Date would accept it.
  for (const char* bad : {"", "2024-03-05", "2024-13-05T00:00:00Z", "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z",
                          "2024-03-05T00:00:00", "2024-03-05T00:00:00.Z", "2024-03-05T00:00:00.0000000001Z",
                          "2024-03-05T00:00:00+0100"}) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace framework::core
