/*
 * Pins the word lookup, the validation rules and the exact error texts. The expected options and
 * limits are written as literals instead of being taken from the constants in the code, so a
 * changed default or limit fails here. Validation results are compared with the shared error
 * objects, and an empty error means valid.
 */
#include "framework/store/pruning/options.h"

#include <gtest/gtest.h>

#include <string>

namespace framework::store::pruning {
namespace {

using S = PruningStrategy;

TEST(PruningOptionsTest, FromString) {
  const PruningOptions def{362880, 10, S::PruningDefault};
  const PruningOptions everything{2, 10, S::PruningEverything};
  const PruningOptions nothing{0, 0, S::PruningNothing};
  // Matching is exact: a capital letter, a trailing space or an empty word falls through to the
  // default options, and so does "custom", whose numbers cannot come from the word alone.
  const std::pair<const char*, PruningOptions> cases[] = {
      {"default", def},  {"everything", everything}, {"nothing", nothing}, {"custom", def},
      {"Nothing", def},  {"EVERYTHING", def},        {"", def},            {"nothing ", def},
  };
  for (const auto& [word, want] : cases) {
    const PruningOptions got = NewPruningOptionsFromString(word);
    EXPECT_EQ(got, want) << '"' << word << '"';
    EXPECT_EQ(got.GetPruningStrategy(), want.Strategy);
  }
  // Pins the numeric values, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(S::PruningDefault), 0);
  EXPECT_EQ(static_cast<int>(S::PruningEverything), 1);
  EXPECT_EQ(static_cast<int>(S::PruningNothing), 2);
  EXPECT_EQ(static_cast<int>(S::PruningCustom), 3);
}

TEST(PruningOptionsTest, Validate) {
  // Unsigned, so that kMaxInt64 + 1 below is 2^63 without overflow, the smallest KeepRecent
  // refused as too big.
  const uint64_t kMaxInt64 = 9223372036854775807ull;
  struct Case {
    PruningOptions opts;
    errors::Error want;  // absent: valid
  };
  // Both limits are tried on the edge and just outside it. The last row shows that they also bind
  // a built-in strategy whose fields were changed by hand, not only custom options.
  const Case cases[] = {
      {NewPruningOptions(S::PruningDefault), {}},
      {NewPruningOptions(S::PruningEverything), {}},
      {NewPruningOptions(S::PruningNothing), {}},
      // The "nothing" strategy ignores its values.
      {{1, 3, S::PruningNothing}, {}},
      {NewCustomPruningOptions(2, 10), {}},
      {NewCustomPruningOptions(kMaxInt64, 10), {}},
      {NewCustomPruningOptions(2, 0), ErrPruningIntervalZero},
      {NewCustomPruningOptions(0, 0), ErrPruningIntervalZero},  // interval checked first
      {NewCustomPruningOptions(2, 5), ErrPruningIntervalTooSmall},
      {NewCustomPruningOptions(1, 10), ErrPruningKeepRecentTooSmall},
      {NewCustomPruningOptions(kMaxInt64 + 1, 10), ErrPruningKeepRecentTooBig},
      {{0, 10, S::PruningDefault}, ErrPruningKeepRecentTooSmall},
  };
  for (const Case& c : cases) {
    const errors::Error got = c.opts.Validate();
    EXPECT_EQ(got, c.want) << c.opts.KeepRecent << "/" << c.opts.Interval << ": " << got.Message();
  }
}

TEST(PruningOptionsTest, ErrorTexts) {
  // The code formats the limits 10 and 2 into two of these texts from its constants, while here
  // they are spelled out.
  EXPECT_EQ(ErrPruningIntervalZero.Message(),
            "'pruning-interval' must not be 0. If you want to disable pruning, select pruning = \"nothing\"");
  EXPECT_EQ(ErrPruningIntervalTooSmall.Message(),
            "'pruning-interval' must not be less than 10. For the most aggressive pruning, select pruning = "
            "\"everything\"");
  EXPECT_EQ(ErrPruningKeepRecentTooSmall.Message(),
            "'pruning-keep-recent' must not be less than 2. For the most aggressive pruning, select pruning = "
            "\"everything\"");
  EXPECT_EQ(ErrPruningKeepRecentTooBig.Message(),
            "'pruning-keep-recent' must not be greater than 2^63-1. Select pruning = \"nothing\"");
}

}  // namespace
}  // namespace framework::store::pruning
