#include "framework/math/int.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace framework::math {
namespace {

const std::string kMax = "115792089237316195423570985008687907853269984665640564039457584007913129639935";  // 2^256-1
const std::string k2p256 = "115792089237316195423570985008687907853269984665640564039457584007913129639936";
const std::string k2p128 = "340282366920938463463374607431768211456";

// Returns a value, so it cannot use ASSERT. Text that fails to parse is reported and gives a nil
// Int, and arithmetic on that then throws "nil Int".
Int I(std::string_view s) {
  auto [v, ok] = NewIntFromString(s);
  EXPECT_TRUE(ok) << s;
  return v;
}

// Runs f, expecting a Panic; returns it.
template <typename F>
errors::Panic CatchPanic(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p;
  }
  // Reached only when f returned normally. The failure is recorded and an empty panic handed back,
  // so the caller's own checks still run; exceptions of other types pass through.
  ADD_FAILURE() << "no panic";
  return errors::Panic(std::string());
}

TEST(IntTest, RangeBoundaries) {
  const Int max = I(kMax);
  EXPECT_EQ(max.String(), kMax);
  EXPECT_EQ(max.Neg().String(), "-" + kMax);
  // (2^128 - 1)(2^128 + 1) = 2^256 - 1 fits; 2^128 * 2^128 has 257 bits.
  EXPECT_TRUE(I(k2p128).SubRaw(1).Mul(I(k2p128).AddRaw(1)).Equal(max));
  // 2^128 takes three limbs, so 3 + 3 is over the limit of five and MulSigned refuses without
  // multiplying. The product above has 2 + 3 limbs and is refused or accepted only after it is
  // computed.
  EXPECT_FALSE(I(k2p128).SafeMul(I(k2p128)).has_value());
  // The range is symmetric: 2^256 is refused with either sign, and 2^256 - 1 is accepted with
  // either sign.
  EXPECT_FALSE(NewIntFromString(k2p256).second);
  EXPECT_FALSE(NewIntFromString("-" + k2p256).second);
  EXPECT_TRUE(NewIntFromString("-" + kMax).second);
}

TEST(IntTest, OverflowPanicsAndSafeForms) {
  const Int max = I(kMax);
  struct Case {
    const char* name;
    std::function<Int()> plain;
    std::function<errors::Result<Int>()> safe;
  };
  // Both forms of each operation must fail in the same way. Adding 1 to the maximum carries out of
  // the fourth limb, and -max - 1 adds two magnitudes of equal sign and carries likewise. Doubling
  // fills a fifth limb, while max * -max is refused on limb counts alone.
  std::vector<Case> cases = {
      {"max+1", [&] { return max.AddRaw(1); }, [&] { return max.SafeAdd(OneInt()); }},
      {"-max-1", [&] { return max.Neg().SubRaw(1); }, [&] { return max.Neg().SafeSub(OneInt()); }},
      {"max*2", [&] { return max.MulRaw(2); }, [&] { return max.SafeMul(NewInt(2)); }},
      {"max*-max", [&] { return max.Mul(max.Neg()); }, [&] { return max.SafeMul(max.Neg()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Panic p = CatchPanic(c.plain);
    // Compares the error itself as well as the text, since callers may tell failures apart by
    // ErrIntOverflow.
    EXPECT_TRUE(p.error() == ErrIntOverflow);
    EXPECT_EQ(p.text(), "integer overflow");
    auto r = c.safe();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error() == ErrIntOverflow);
  }
  // Opposite signs never overflow.
  EXPECT_TRUE(max.Add(max.Neg()).IsZero());
  // Equal magnitudes cancel to a zero whose sign must be 0, not -1.
  EXPECT_EQ(max.Sub(max).Sign(), 0);
}

TEST(IntTest, QuoAndMod) {
  struct Case {
    int64_t a, b, quo, mod;
  };
  // Quo truncates toward zero but Mod is never negative, so for a negative dividend with a
  // remainder the two do not recombine: -8 and 3 give quotient -2 and remainder 1, and -2 * 3 + 1
  // is -5. With a positive dividend they do: 7 and -2 give -3 and 1, and -3 * -2 + 1 is 7.
  for (const Case& c : std::vector<Case>{{-7, 2, -3, 1}, {7, -2, -3, 1}, {7, 2, 3, 1}, {-7, -2, 3, 1}, {-8, 3, -2, 1},
                                         {6, 3, 2, 0}, {-6, 3, -2, 0}, {0, -5, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(NewInt(c.a).Quo(NewInt(c.b)).Int64(), c.quo);
    EXPECT_EQ(NewInt(c.a).QuoRaw(c.b).Int64(), c.quo);
    EXPECT_EQ(NewInt(c.a).Mod(NewInt(c.b)).Int64(), c.mod);
    EXPECT_EQ(NewInt(c.a).ModRaw(c.b).Int64(), c.mod);
    EXPECT_EQ(NewInt(c.a).SafeQuo(NewInt(c.b))->Int64(), c.quo);
    EXPECT_EQ(NewInt(c.a).SafeMod(NewInt(c.b))->Int64(), c.mod);
  }
  // The operands differ in sign, so the quotient is briefly marked negative before its zero
  // magnitude clears the mark.
  EXPECT_FALSE(NewInt(0).Quo(NewInt(-5)).IsNegative());
}

TEST(IntTest, DivisionByZero) {
  // Quo panics with a plain text of its own, whereas Mod passes on ErrDivideByZero from SafeMod.
  // The two texts differ in wording and in capitals, and both Safe forms return the same error.
  EXPECT_EQ(CatchPanic([] { NewInt(1).Quo(ZeroInt()); }).text(), "Division by zero");
  errors::Panic p = CatchPanic([] { NewInt(1).Mod(ZeroInt()); });
  EXPECT_TRUE(p.error() == ErrDivideByZero);
  EXPECT_EQ(p.text(), "divide by zero");
  EXPECT_TRUE(NewInt(1).SafeQuo(ZeroInt()).error() == ErrDivideByZero);
  EXPECT_TRUE(NewInt(1).SafeMod(ZeroInt()).error() == ErrDivideByZero);
}

TEST(IntTest, Conversions64) {
  EXPECT_EQ(NewInt(INT64_MIN).Int64(), INT64_MIN);
  EXPECT_EQ(NewInt(INT64_MAX).Int64(), INT64_MAX);
  // 9223372036854775808 is 2^63, one above INT64_MAX. On the negative side that magnitude is still
  // valid, so the first failure there is one further out, at -(2^63) - 1.
  EXPECT_FALSE(I("9223372036854775808").IsInt64());
  EXPECT_EQ(CatchPanic([] { I("9223372036854775808").Int64(); }).text(), "Int64() out of bound");
  EXPECT_EQ(CatchPanic([] { I("-9223372036854775809").Int64(); }).text(), "Int64() out of bound");
  EXPECT_EQ(NewIntFromUint64(UINT64_MAX).Uint64(), UINT64_MAX);
  EXPECT_EQ(CatchPanic([] { NewInt(-1).Uint64(); }).text(), "Uint64() out of bounds");
  // 2^64 is the smallest value that needs a second limb.
  EXPECT_EQ(CatchPanic([] { I("18446744073709551616").Uint64(); }).text(), "Uint64() out of bounds");
  EXPECT_TRUE(NewInt(0).IsUint64());
}

TEST(IntTest, InputSyntax) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  };
  // Prefix letters work in either case. A plain leading 0 means octal, so 010 is 8 and 08 is
  // refused because 8 is no octal digit. An underscore may follow a prefix or stand between two
  // digits, and that leading 0 counts as a prefix, so 0_7 is valid while 0_ and 0x_ lack digits.
  // Spaces, double signs and fractions are refused.
  for (const Case& c : std::vector<Case>{{"0x10", "16"},
                                         {"0XfF", "255"},
                                         {"010", "8"},
                                         {"0o17", "15"},
                                         {"0O_7", "7"},
                                         {"0b101", "5"},
                                         {"0B_1_0", "2"},
                                         {"0_7", "7"},
                                         {"1_000", "1000"},
                                         {"+5", "5"},
                                         {"-0x10", "-16"},
                                         {"-0", "0"},
                                         {"0", "0"},
                                         {"00", "0"},
                                         {"0x_1", "1"},
                                         {"", nullptr},
                                         {"+", nullptr},
                                         {"-", nullptr},
                                         {"_1", nullptr},
                                         {"1_", nullptr},
                                         {"1__0", nullptr},
                                         {"0x", nullptr},
                                         {"0x_", nullptr},
                                         {"0_", nullptr},
                                         {"08", nullptr},
                                         {"0b2", nullptr},
                                         {"12a", nullptr},
                                         {"--1", nullptr},
                                         {"+-1", nullptr},
                                         {" 1", nullptr},
                                         {"1 ", nullptr},
                                         {"1.0", nullptr},
                                         {"0x1g", nullptr}}) {
    SCOPED_TRACE(c.in);
    auto [v, ok] = NewIntFromString(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(ok);
      // A rejected text gives a nil Int, not the digits read up to the bad character.
      EXPECT_TRUE(v.IsNil());
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(v.String(), c.out);
    // Unmarshal has to read the same syntax. An errors::Error is false when there is no error, so
    // EXPECT_FALSE means success here.
    Int u;
    EXPECT_FALSE(u.Unmarshal(c.in));
    EXPECT_EQ(u.String(), c.out);
  }
}

TEST(IntTest, UnmarshalErrors) {
  Int v;
  // Success without a value: a nil Int stays nil, and further down a held 5 stays 5.
  EXPECT_FALSE(v.Unmarshal(""));
  EXPECT_TRUE(v.IsNil());  // empty input leaves the value as it was
  v = NewInt(5);
  EXPECT_FALSE(v.Unmarshal(""));
  EXPECT_EQ(v.String(), "5");

  EXPECT_EQ(v.Unmarshal(k2p256).Message(), "integer out of range; got: 257, max: 256");
  // A 1 followed by 64 hex zeros is 2^256, which has 1 + 4 * 64 = 257 bits; the sign is not
  // counted.
  EXPECT_EQ(v.Unmarshal("-0x1" + std::string(64, '0')).Message(), "integer out of range; got: 257, max: 256");
  // The exact bit length even for a very long text: 10^10000 has 33220 bits.
  EXPECT_EQ(v.Unmarshal("1" + std::string(10000, '0')).Message(), "integer out of range; got: 33220, max: 256");
  // A bad character at the end makes this a syntax error, even though the digits before it are
  // already far too wide.
  EXPECT_EQ(v.Unmarshal("1" + std::string(10000, '0') + "x").Message(), "invalid integer text \"1" +
                                                                           std::string(10000, '0') + "x\"");
  EXPECT_TRUE(v.Unmarshal("12a"));
  // None of the failures above may have changed the value set earlier.
  EXPECT_EQ(v.String(), "5");
}

TEST(IntTest, MarshalForms) {
  Int nil;
  EXPECT_EQ(nil.String(), "<nil>");
  // Marshal and JSON give 0 for nil, while String and YAML give <nil>; calling them must leave the
  // Int nil, since MarshalTo below needs it so.
  EXPECT_EQ(nil.Marshal(), "0");
  EXPECT_EQ(nil.Size(), 1u);
  EXPECT_EQ(nil.MarshalJSON(), "\"0\"");
  EXPECT_EQ(nil.MarshalYAML(), "<nil>");

  char buf[100];
  auto n = nil.MarshalTo(std::span<char>(buf, sizeof buf));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "0");
  EXPECT_FALSE(nil.IsNil());  // MarshalTo gave it a held zero
  EXPECT_TRUE(nil.IsZero());

  Int v = NewInt(-1234);
  EXPECT_EQ(v.Marshal(), "-1234");
  EXPECT_EQ(v.Size(), 5u);
  EXPECT_EQ(v.MarshalJSON(), "\"-1234\"");
  EXPECT_EQ(v.MarshalLodex(), "-1234");
  // The text has five bytes, so a span of exactly five works and one of four is an error.
  EXPECT_EQ(*v.MarshalTo(std::span<char>(buf, 5)), 5u);
  EXPECT_FALSE(v.MarshalTo(std::span<char>(buf, 4)).has_value());
  EXPECT_EQ(fmt::format("{}", v), "-1234");
  // No longer nil at this point, because MarshalTo above stored a zero; a nil Int would print
  // <nil>.
  EXPECT_EQ(fmt::format("{}", nil), "0");
}

// The decimal text around digit-pair, short-string, one-limb and 19-digit
// boundaries; inputs in hex, texts from Python.
TEST(IntTest, DecimalTextAtLimbBoundaries) {
  struct Case {
    const char* hex;
    const char* text;
  };
  // Each group straddles a branch of the digit writer: 99 and 100 for the pairs, 9999 and 10000
  // for the four-digit step, 99999999 and 100000000 for the eight-digit chunks. Texts of 15 and 16
  // characters, sign included, lie on both sides of the resize in OneLimbText, and 2^64 is the
  // first value to take the general conversion. 10203040506070809 shows that zeros inside a chunk
  // are kept.
  for (const Case& c : std::vector<Case>{
           {"0x0", "0"},
           {"0x7", "7"},
           {"-0x1", "-1"},
           {"0xa", "10"},
           {"0x63", "99"},
           {"0x64", "100"},
           {"0x270f", "9999"},
           {"0x2710", "10000"},
           {"-0x5f5e0ff", "-99999999"},
           {"0x5f5e100", "100000000"},
           {"0x2dfdc1c35", "12345678901"},
           {"0x2386f26fc0ffff", "9999999999999999"},
           {"0x2386f26fc10000", "10000000000000000"},
           {"0x38d7ea4c67fff", "999999999999999"},
           {"0x38d7ea4c68000", "1000000000000000"},
           {"-0x5af3107a3fff", "-99999999999999"},
           {"-0x5af3107a4000", "-100000000000000"},
           {"0xffffffffffffffff", "18446744073709551615"},
           {"-0xffffffffffffffff", "-18446744073709551615"},
           {"0x10000000000000000", "18446744073709551616"},
           {"-0x10000000000000000", "-18446744073709551616"},
           {"0x243f9c7cfe4719", "10203040506070809"},
           {"0x112210f47de98115", "1234567890123456789"},
           {"-0x891087b8e3b70cb1", "-9876543210987654321"},
           {"0x8ac7230489e7ffff", "9999999999999999999"},
           {"0x8ac7230489e80000", "10000000000000000000"},
           {"0x4b3b4ca85a86c47a098a224000000000", "100000000000000000000000000000000000000"},
           {"0x100000000000000000000000000000005", "340282366920938463463374607431768211461"},
       }) {
    auto [v, ok] = NewIntFromString(c.hex);
    ASSERT_TRUE(ok) << c.hex;
    EXPECT_EQ(v.Marshal(), c.text) << c.hex;
    EXPECT_EQ(v.String(), c.text) << c.hex;
    EXPECT_EQ(v.Size(), std::string(c.text).size()) << c.hex;
    // Into a buffer: the same text when it fits exactly, nothing when one
    // byte short.
    const size_t len = std::string(c.text).size();
    // The filler is no character of a number, so a byte left unwritten shows up in the comparison.
    std::string buf(len, '#');
    EXPECT_EQ(v.MarshalInto(std::span<char>(buf.data(), len)), len) << c.hex;
    EXPECT_EQ(buf, c.text) << c.hex;
    EXPECT_EQ(v.MarshalInto(std::span<char>(buf.data(), len - 1)), 0u) << c.hex;
  }
  // A nil Int writes "0" and stays nil.
  Int nil;
  char one[1];
  // One byte is enough for nil, which is written as 0.
  EXPECT_EQ(nil.MarshalInto(std::span<char>(one, 1)), 1u);
  EXPECT_EQ(one[0], '0');
  EXPECT_TRUE(nil.IsNil());
}

TEST(IntTest, JSON) {
  struct Case {
    const char* json;
    const char* out;  // nullptr: rejected
  };
  for (const Case& c : std::vector<Case>{{"\"16\"", "16"},
                                         {" \"0x10\"\n", "16"},
                                         {"\"\\u0031\\u0032\"", "12"},
                                         {"\"-1_0\"", "-10"},
                                         {"16", nullptr},
                                         {"null", nullptr},
                                         {"\"\"", nullptr},
                                         {"\"5\" \"6\"", nullptr},
                                         {"\"5", nullptr},
                                         {"[\"5\"]", nullptr},
                                         {"\"\\x35\"", nullptr},
                                         {"", nullptr}}) {
    SCOPED_TRACE(c.json);
    Int v;
    errors::Error err = v.UnmarshalJSON(c.json);
    if (c.out == nullptr) {
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(v.String(), c.out);
  }
  Int v;
  // This message quotes the text itself, where Unmarshal reports the bit length.
  EXPECT_EQ(v.UnmarshalJSON("\"" + k2p256 + "\"").Message(), "integer out of range: " + k2p256);
  EXPECT_EQ(v.UnmarshalJSON("5").Message(), "cannot unmarshal JSON into Int: value is not a JSON string");
  // Round trip of the largest magnitude.
  ASSERT_FALSE(v.UnmarshalJSON(I(kMax).Neg().MarshalJSON()));
  // The failed calls before left v nil, so this value can only come from the round trip.
  EXPECT_EQ(v.String(), "-" + kMax);
}

TEST(IntTest, MinMaxAndIndependentCopies) {
  Int a = NewInt(3), b = NewInt(3);
  // The operands are equal, so MinInt returns a copy of a. Writing through BigIntMut must change
  // that copy alone.
  Int m = MinInt(a, b);
  m.BigIntMut().mag[0] = 9;
  EXPECT_EQ(a.Int64(), 3);
  EXPECT_EQ(b.Int64(), 3);
  EXPECT_EQ(MinInt(NewInt(-1), NewInt(2)).Int64(), -1);
  EXPECT_EQ(MaxInt(NewInt(-1), NewInt(2)).Int64(), 2);
  EXPECT_TRUE(NewInt(-1).LT(NewInt(0)));
  // For two negatives the larger magnitude is the smaller number, so the magnitude comparison has
  // to be reversed.
  EXPECT_TRUE(NewInt(-2).LT(NewInt(-1)));
  EXPECT_TRUE(NewInt(2).GTE(NewInt(2)));
  EXPECT_TRUE(NewInt(-5).Abs().Equal(NewInt(5)));
  EXPECT_FALSE(ZeroInt().Neg().IsNegative());
}

TEST(IntTest, NilAndBigInt) {
  Int nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_FALSE(nil.BigInt().has_value());
  EXPECT_EQ(CatchPanic([&] { nil.IsZero(); }).text(), "nil Int");
  // A nil operand on the right must be caught too, not just a nil object on the left.
  EXPECT_EQ(CatchPanic([&] { NewInt(1).Add(nil); }).text(), "nil Int");
  EXPECT_TRUE(NewIntFromBigInt(std::nullopt).IsNil());
  BigInt wide;
  // Limb 4 counts units of 2^256, so this single bit lies just outside the range of an Int.
  wide.mag[4] = 1;  // 2^256
  EXPECT_EQ(CatchPanic([&] { NewIntFromBigInt(wide); }).text(), "NewIntFromBigInt() out of bound");
  // With the fifth limb cleared, the value becomes -(7 * 2^192), which uses the top limb of an Int
  // and fits. Going to Int and back must keep both limbs and sign.
  wide.mag[4] = 0;
  wide.mag[3] = 7;
  wide.neg = true;
  Int v = NewIntFromBigInt(wide);
  EXPECT_EQ(v.BigInt()->String(), wide.String());
  // The conversion scales by 10^18, which shows as 18 decimal places.
  EXPECT_EQ(NewInt(5).ToLegacyDec().String(), "5.000000000000000000");
}

}  // namespace
}  // namespace framework::math
