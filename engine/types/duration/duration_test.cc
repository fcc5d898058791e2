/*
 * Pins duration text in three tables: forms that survive a round trip, other spellings that parse
 * to a known count, and texts that are refused with an exact message. The limits of int64 appear
 * in all three, since they take separate branches in the code.
 */
#include "engine/types/duration/duration.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace engine::types {
namespace {

// Only text that FormatDuration itself produces belongs in this table, because each row is checked
// in both directions. Hours are the largest unit, so a week is 168h0m0s.
TEST(EngineDuration, TextAndBack) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {{0, "0s"},
               {12, "12ns"},
               {1500, "1.5µs"},
               {10000000, "10ms"},
               {500000000, "500ms"},
               {1500000000, "1.5s"},
               {60000000000, "1m0s"},
               {604800000000000, "168h0m0s"},
               {-1500000000, "-1.5s"},
               {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
               {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.ns), c.text);
    auto back = ParseDuration(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().Message();
    EXPECT_EQ(*back, c.ns) << c.text;
  }
}

// These are checked in one direction only, as formatting would give a different text: "1us" comes
// back as "1µs" and "1.5h" as "1h30m0s". 0.0000000015s is 1.5 nanoseconds and is cut to 1, not
// rounded to 2.
TEST(EngineDuration, Spellings) {
  struct Case {
    const char* text;
    int64_t ns;
  } cases[] = {{"0", 0},          {"+0", 0},          {"-0", 0},           {"1us", 1000},
               {"1µs", 1000},     {"1μs", 1000},      {"1h2m3.5s", 3723500000000},
               {".5s", 500000000}, {"1.s", 1000000000}, {"0.0000000015s", 1},
               {"1.5h", 5400000000000}, {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
               {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()}};
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().Message();
    EXPECT_EQ(*d, c.ns) << c.text;
  }
}

// The four oversized rows fail at different points: the bare 2^63 for lack of a minus sign,
// 2562048h before its multiplication, 2562047h47m17s when the seconds are added, and the run of
// nines while its digits are read.
TEST(EngineDuration, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {{"", "time: invalid duration \"\""},
               {"s", "time: invalid duration \"s\""},
               {"--1s", "time: invalid duration \"--1s\""},
               {".s", "time: invalid duration \".s\""},
               {"1", "time: missing unit in duration \"1\""},
               {"1.s5", "time: missing unit in duration \"1.s5\""},
               {"1x", "time: unknown unit \"x\" in duration \"1x\""},
               {"1d", "time: unknown unit \"d\" in duration \"1d\""},
               {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
               {"2562048h", "time: invalid duration \"2562048h\""},
               {"2562047h47m17s", "time: invalid duration \"2562047h47m17s\""},
               {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""}};
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    // Stops the test if the text parsed, since there would be no error to read on the next line.
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace engine::types
