/*
 * Checks the limb-level text routines and the fixed-width signed integer on top of them, mostly at
 * a width of two limbs. Values are arrays of 64-bit limbs, lowest first, with the sign held apart
 * in a bool, so a parse is judged by its status, its limbs and its sign. One test reads its cases
 * from a tab-separated file whose path is the macro INTEGER_TEXT_VECTORS_FILE, which the build has
 * to define.
 */
#include "framework/math/fixed_int.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace framework::math {
namespace {

TEST(FixedIntTest, DecimalChunkBoundaries) {
  struct Case {
    std::array<uint64_t, 2> limbs;
    const char* text;
  };
  // The values sit where the text gains a digit or the number gains a limb: 10^19 - 1 has 19
  // digits and 10^19 has 20, both in one limb, while 2^64 is the first to need the second limb,
  // {0, 1}.
  for (const Case& c : std::vector<Case>{{{0, 0}, "0"},
                                         {{9999999999999999999ull, 0}, "9999999999999999999"},
                                         {{10000000000000000000ull, 0}, "10000000000000000000"},
                                         {{UINT64_MAX, 0}, "18446744073709551615"},
                                         {{0, 1}, "18446744073709551616"},
                                         {{UINT64_MAX, UINT64_MAX}, "340282366920938463463374607431768211455"}}) {
    EXPECT_EQ(limbs::ToDecimal(c.limbs.data(), 2), c.text);
    uint64_t back[2];
    bool neg;
    // A failed parse ends the test here, so the uninitialised limbs are not compared.
    ASSERT_EQ(limbs::ParseDecimal(c.text, back, 2, &neg), limbs::ParseStatus::kOk);
    EXPECT_EQ(back[0], c.limbs[0]);
    EXPECT_EQ(back[1], c.limbs[1]);
  }
}

TEST(FixedIntTest, ParseWidthLimit) {
  uint64_t out[2];
  bool neg;
  // 32 hex digits are 128 bits and fill two limbs exactly; a 1 in front of 32 zeros is 2^128,
  // which has 129 bits.
  EXPECT_EQ(limbs::ParsePrefixed("0x" + std::string(32, 'f'), out, 2, &neg), limbs::ParseStatus::kOk);
  EXPECT_EQ(limbs::ParsePrefixed("0x1" + std::string(32, '0'), out, 2, &neg), limbs::ParseStatus::kTooWide);
  // Leading zeros do not count toward the width.
  EXPECT_EQ(limbs::ParsePrefixed("0x" + std::string(100, '0') + "1", out, 1, &neg), limbs::ParseStatus::kOk);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(limbs::ParsePrefixed("-0", out, 1, &neg), limbs::ParseStatus::kOk);
  EXPECT_FALSE(neg);
  // The bit length is not bound by any output width: a 1 and 300 zeros give 301 bits, and 70
  // digits f give 4 * 70 = 280, sign and prefix not counted.
  EXPECT_EQ(limbs::PrefixedBitLen("0b1" + std::string(300, '0')), 301u);
  EXPECT_EQ(limbs::PrefixedBitLen("-0x" + std::string(70, 'f')), 280u);
}

// Texts around the one-pass decimal reader's limits (digit counts 19/20/38/39,
// 2^64, 2^128, leading zeros, signs, separators, stray characters), each
// against the value or failure tests/oracles/integer_text_vectors.py gives.
TEST(FixedIntTest, ParsePrefixedMatchesOracle) {
  std::ifstream in(INTEGER_TEXT_VECTORS_FILE);
  ASSERT_TRUE(in) << INTEGER_TEXT_VECTORS_FILE;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    // Columns: text, outcome, low limb, high limb, and 1 for a negative value.
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    ASSERT_EQ(f.size(), 5u) << line;
    const std::string text = f[0] == "<empty>" ? "" : f[0];
    // Converted before the outcome is looked at, so rows for rejected texts need numbers here too.
    const uint64_t lo = std::stoull(f[2]), hi = std::stoull(f[3]);
    const bool want_neg = f[4] == "1";
    SCOPED_TRACE("text \"" + text + "\"");
    const auto want = f[1] == "ok" ? limbs::ParseStatus::kOk
                      : f[1] == "wide" ? limbs::ParseStatus::kTooWide
                                       : limbs::ParseStatus::kSyntax;
    uint64_t two[2];
    bool neg = false;
    ASSERT_EQ(limbs::ParsePrefixed(text, two, 2, &neg), want);
    if (want == limbs::ParseStatus::kOk) {
      EXPECT_EQ(two[0], lo);
      EXPECT_EQ(two[1], hi);
      EXPECT_EQ(neg, want_neg);
      // Wider outputs get their upper limbs cleared whatever they held.
      uint64_t five[5] = {1, 2, 3, 4, 5};
      ASSERT_EQ(limbs::ParsePrefixed(text, five, 5, &neg), limbs::ParseStatus::kOk);
      EXPECT_EQ(std::vector<uint64_t>(five, five + 5), (std::vector<uint64_t>{lo, hi, 0, 0, 0}));
      EXPECT_EQ(neg, want_neg);
    }
    ++cases;
  }
  // A file without lines would otherwise pass with nothing checked.
  EXPECT_GT(cases, 0);
}

TEST(FixedIntTest, ResizeAndSign) {
  FixedInt<2> v = FixedInt<2>::FromInt64(-5);
  EXPECT_EQ(v.Sign(), -1);
  EXPECT_EQ(v.String(), "-5");
  auto w = v.Resize<1>();
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->String(), "-5");
  // The magnitude is now 2^64 + 5, which one limb cannot hold.
  v.mag[1] = 1;
  EXPECT_FALSE(v.Resize<1>().has_value());
  EXPECT_EQ(FixedInt<1>::FromInt64(INT64_MIN).String(), "-9223372036854775808");
  EXPECT_EQ(FixedInt<2>::FromDecimal("-12")->String(), "-12");
  EXPECT_FALSE(FixedInt<1>::FromDecimal("18446744073709551616").has_value());
}

}  // namespace
}  // namespace framework::math
