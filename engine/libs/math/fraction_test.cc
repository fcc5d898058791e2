/*
 * Tests fraction parsing against a table of inputs with exact results or messages, then the
 * checked integer helpers on both sides of their limits.
 */
#include "engine/libs/math/fraction.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace engine::libs::math {
namespace {

namespace fe = framework::errors;

TEST(Fraction, Parse) {
  const std::string slash = R"(incorrect formatting: should have a single slash i.e. "1/3")";
  struct Case {
    const char* in;
    Fraction want;
    // Empty means the parse must succeed and give `want`; otherwise only the message is compared
    // and `want` is ignored.
    std::string err;
  } cases[] = {
      {"1/3", {1, 3}, ""},
      {"5/3", {5, 3}, ""},
      {"0/1", {0, 1}, ""},
      {"9223372036854775807/1", {9223372036854775807u, 1}, ""},
      {"9223372036854775808/1", {}, "value overflow, numerator and denominator must be less than 9223372036854775807"},
      {"1/9223372036854775808", {}, "value overflow, numerator and denominator must be less than 9223372036854775807"},
      {"2/3/4", {}, slash},
      {"13", {}, slash},
      {"", {}, slash},
      {"/3", {}, R"(incorrect formatting, err: parsing "": invalid syntax)"},
      {" 1/3", {}, R"(incorrect formatting, err: parsing " 1": invalid syntax)"},
      {"+1/3", {}, R"(incorrect formatting, err: parsing "+1": invalid syntax)"},
      {"1/-3", {}, R"(incorrect formatting, err: parsing "-3": invalid syntax)"},
      {"18446744073709551616/1", {},
       R"(incorrect formatting, err: parsing "18446744073709551616": value out of range)"},
      {"1/0", {}, "denominator can't be 0"},
      {"18446744073709551615/0", {}, "denominator can't be 0"},
  };
  // The table also pins the order of checks: "18446744073709551615/0" breaks both the zero rule
  // and the int64 limit, and the zero denominator must be the one reported.
  for (const auto& c : cases) {
    auto got = ParseFraction(c.in);
    if (c.err.empty()) {
      // ASSERT leaves the test on failure, so the next line never dereferences a failed result.
      ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Message(), c.err) << c.in;
    }
  }
  EXPECT_EQ((Fraction{1, 3}).String(), "1/3");
  // In JSON both parts are written as quoted strings, not as bare numbers.
  EXPECT_EQ(json::Marshal(Fraction{1, 3}).value(), R"({"numerator":"1","denominator":"3"})");
}

TEST(Fraction, CheckedIntegers) {
  EXPECT_EQ(SafeConvertUint8(255).value(), 255);
  EXPECT_EQ(SafeConvertUint8(256).error(), ErrOverflowUint8);
  EXPECT_EQ(SafeConvertUint8(-1).error(), ErrOverflowUint8);
  EXPECT_EQ(SafeAddInt32(2147483646, 1), 2147483647);
  // The int32 minimum is written as -2147483647 - 1 because 2147483648 alone does not fit an int,
  // and the minus sign is applied only after the literal is read.
  EXPECT_EQ(SafeSubInt32(-2147483647, 1), -2147483647 - 1);
  EXPECT_EQ(SafeConvertInt32(-2147483648LL), -2147483647 - 1);
  // True only for a Panic that carries ErrOverflowInt32 itself. No throw, or a Panic with another
  // error, gives false; any other exception type escapes and fails the test.
  auto overflows = [](auto f) {
    try {
      f();
    } catch (const fe::Panic& p) {
      return p.error() == ErrOverflowInt32;
    }
    return false;
  };
  EXPECT_TRUE(overflows([] { SafeAddInt32(2147483647, 1); }));
  EXPECT_TRUE(overflows([] { SafeSubInt32(-2147483647 - 1, 1); }));
  // One past each end of the int32 range: 2147483648 here and -2147483649 below must both be
  // refused.
  EXPECT_TRUE(overflows([] { SafeConvertInt32(2147483648LL); }));
  EXPECT_TRUE(overflows([] { SafeConvertInt32(-2147483649LL); }));
  EXPECT_EQ(MaxInt64(-1, 3), 3);
  EXPECT_EQ(MinInt(-1, 3), -1);
}

}  // namespace
}  // namespace engine::libs::math
