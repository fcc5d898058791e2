/*
 * Checks the fixed-point decimal through its text form: values are built by the parser or from raw
 * units, one operation runs, and the 18-digit text or the panic text is compared with a literal.
 * Tables of cases cover parsing, the rounding rule of the operations, conversion to integers,
 * range limits and zero divisors. The constructor, encoding and JSON tests run step by step
 * instead, so a later line there may depend on the value or buffer an earlier one left. Failures
 * are observed by catching errors::Panic or by reading the returned error, which converts to true
 * when one is set.
 */
#include "framework/math/legacy_dec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace framework::math {
namespace {

// 2^256 - 1, the largest whole value an Int of 256 bits can hold.
const std::string kMaxInt = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
// The upper end of the valid range, one unit below 2^256. It is built from kMaxInt, so it must
// stay below it: constants in one source file are initialized in the order they are written.
const std::string kMaxDec = kMaxInt + ".999999999999999999";

// Goes through the parser under test, so a text it refuses throws a Panic out of the calling test.
// Use it for valid input, or inside CatchDecPanic.
LegacyDec D(std::string_view s) { return LegacyMustNewDecFromStr(s); }

// Precision 18 makes u a count of 10^-18 steps: Units(3) is 0.000000000000000003. Half of an odd
// count is an exact tie, which is what the rounding cases need.
LegacyDec Units(int64_t u) { return LegacyNewDecWithPrec(u, 18); }

// Runs f and hands back the panic it threw, so that callers can compare its text or error. If f
// returns normally, a failure is recorded and an empty panic comes back, letting the caller's own
// comparison go on. Exceptions of another type pass through.
template <typename F>
errors::Panic CatchDecPanic(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p;
  }
  ADD_FAILURE() << "no panic";
  return errors::Panic(std::string());
}

TEST(LegacyDecTest, FromStr) {
  struct Case {
    std::string in;
    std::string out;  // String() of the value, or the error text
    bool ok;
  };
  // The texts in the "failed to set" errors show how the parser works: one leading minus is taken
  // off, the point is dropped and zeros fill the fraction to 18 digits. So "1.a" is reported as 1a
  // with 17 zeros, and "--5" still shows its second minus. The precision error quotes its text
  // without the minus too. 2^256 is the first whole number refused, since its scaled form is one
  // above the limit.
  const std::vector<Case> cases = {
      {"0.1", "0.100000000000000000", true},
      {"1.5", "1.500000000000000000", true},
      {"+1.5", "1.500000000000000000", true},
      {"-1.5", "-1.500000000000000000", true},
      {"-0.0", "0.000000000000000000", true},
      {"7", "7.000000000000000000", true},
      {"0.000000000000000001", "0.000000000000000001", true},
      {kMaxDec, kMaxDec, true},
      {"-" + kMaxDec, "-" + kMaxDec, true},
      {".5", "invalid decimal length", false},
      {"5.", "invalid decimal length", false},
      {"-.5", "invalid decimal length", false},
      {"-5.", "invalid decimal length", false},
      {".", "invalid decimal length", false},
      {"1.2.3", "invalid decimal string", false},
      {"", "decimal string cannot be empty", false},
      {"-", "decimal string cannot be empty", false},
      {"0.1234567890123456789",
       "value '0.1234567890123456789' exceeds max precision by 1 decimal places: max precision 18", false},
      {"-0.12345678901234567890",
       "value '0.12345678901234567890' exceeds max precision by 2 decimal places: max precision 18", false},
      {"abc", "failed to set decimal string with base 10: abc000000000000000000", false},
      {"1.a", "failed to set decimal string with base 10: 1a00000000000000000", false},
      {"0x10", "failed to set decimal string with base 10: 0x10000000000000000000", false},
      {"1_0", "failed to set decimal string with base 10: 1_0000000000000000000", false},
      {"--5", "failed to set decimal string with base 10: -5000000000000000000", false},
      {"-+5", "failed to set decimal string with base 10: +5000000000000000000", false},
      {kMaxInt + "1", "out of range: invalid decimal string", false},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "out of range: invalid decimal string", false},
  };
  // SCOPED_TRACE adds the input to a failure message, because the assertions below don't name the
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = LegacyNewDecFromStr(c.in);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->String(), c.out);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.out);
    }
  }
  // The message texts above don't prove which error object was returned. The out-of-range error
  // carries a prefix in front of the registered text, so it is looked up with errors::Is, not
  // compared directly.
  EXPECT_TRUE(LegacyNewDecFromStr(".5").error() == ErrLegacyInvalidDecimalLength);
  EXPECT_TRUE(LegacyNewDecFromStr("").error() == ErrLegacyEmptyDecimalStr);
  EXPECT_TRUE(errors::Is(LegacyNewDecFromStr(kMaxInt + "1").error(), ErrLegacyInvalidDecimalStr));
  // 0.1 is held as 0.1 x 10^18 = 10^17 units.
  EXPECT_EQ(D("0.1").BigInt()->String(), "100000000000000000");
  // The Must form throws the parser's error itself, so it can be read back from the panic.
  errors::Panic p = CatchDecPanic([] { LegacyMustNewDecFromStr("1.2.3"); });
  EXPECT_TRUE(p.error() == ErrLegacyInvalidDecimalStr);
}

TEST(LegacyDecTest, RoundingOfMulAndQuo) {
  struct Case {
    const char* name;
    LegacyDec got;
    const char* want;
  };
  // The operations run while this table is built, so a panic in one row ends the test before a
  // comparison is made. Ties: 3 units x 0.5 is 1.5 units and goes to the even 2, while 1 unit x
  // 0.5 goes to 0. Rounding up: -7 units / 2 is -3.5 and stays at -3, since one unit is added for
  // a positive quotient alone. Half of -1 unit rounds up to 0, printed without a minus. The root
  // of -4 is expected as the negated root of 4, and root 0 as 1.
  const std::vector<Case> cases = {
      {"2/3", D("2").Quo(D("3")), "0.666666666666666667"},
      {"-2/3", D("-2").Quo(D("3")), "-0.666666666666666667"},
      {"2/3 trunc", D("2").QuoTruncate(D("3")), "0.666666666666666666"},
      {"1/3 up", D("1").QuoRoundUp(D("3")), "0.333333333333333334"},
      {"1unit/3 up", Units(1).QuoRoundUp(D("3")), "0.000000000000000001"},
      {"-7units/2 up", Units(-7).QuoRoundUp(D("2")), "-0.000000000000000003"},
      {"6/3 up", D("6").QuoRoundUp(D("3")), "2.000000000000000000"},
      {"unit*0.5", Units(1).Mul(D("0.5")), "0.000000000000000000"},
      {"3units*0.5", Units(3).Mul(D("0.5")), "0.000000000000000002"},
      {"-3units*0.5", Units(-3).Mul(D("0.5")), "-0.000000000000000002"},
      {"3units*0.5 trunc", Units(3).MulTruncate(D("0.5")), "0.000000000000000001"},
      {"3units*0.5 up", Units(3).MulRoundUp(D("0.5")), "0.000000000000000002"},
      {"unit*0.5 up", Units(1).MulRoundUp(D("0.5")), "0.000000000000000001"},
      {"-unit*0.5 up", Units(-1).MulRoundUp(D("0.5")), "0.000000000000000000"},
      {"1.5*-2", D("1.5").MulInt64(-2), "-3.000000000000000000"},
      {"1.5*Int", D("1.5").MulInt(NewInt(4)), "6.000000000000000000"},
      {"1/Int3", D("1").QuoInt(NewInt(3)), "0.333333333333333333"},
      {"-1/3 int64", D("-1").QuoInt64(3), "-0.333333333333333333"},
      {"1.5^3", D("1.5").Power(3), "3.375000000000000000"},
      {"1.5^0", D("1.5").Power(0), "1.000000000000000000"},
      {"0^0", D("0").Power(0), "1.000000000000000000"},
      {"2^10", D("2").Power(10), "1024.000000000000000000"},
      {"-0.5 abs", D("-0.5").Abs(), "0.500000000000000000"},
      {"0 neg", D("0").Neg(), "0.000000000000000000"},
      {"-0.5", D("-0.5"), "-0.500000000000000000"},
      {"sub", D("1").Sub(D("2.5")), "-1.500000000000000000"},
      {"trunc dec", D("-1.9").TruncateDec(), "-1.000000000000000000"},
      {"ceil -1.5", D("-1.5").Ceil(), "-1.000000000000000000"},
      {"ceil 1+unit", D("1.000000000000000001").Ceil(), "2.000000000000000000"},
      {"ceil 2", D("2").Ceil(), "2.000000000000000000"},
      {"sqrt 4", D("4").ApproxSqrt().first, "2.000000000000000000"},
      {"sqrt 2", D("2").ApproxSqrt().first, "1.414213562373095049"},
      {"root -4", D("-4").ApproxSqrt().first, "-2.000000000000000000"},
      {"root 0 of 0", D("0").ApproxRoot(0).first, "1.000000000000000000"},
      {"root 0 of -5", D("-5").ApproxRoot(0).first, "1.000000000000000000"},
      {"root 1", D("7.5").ApproxRoot(1).first, "7.500000000000000000"},
      {"cbrt 27", D("27").ApproxRoot(3).first, "3.000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.String(), c.want) << c.name;
  }
}

TEST(LegacyDecTest, ConversionsToIntegers) {
  struct Case {
    const char* in;
    int64_t round, trunc;
  };
  // 2.5 and -2.5 are ties and go to the even 2 and -2, while 3.5 goes to 4. One unit above the
  // tie, 2.500000000000000001 is nearer to 3. The last row checks that the lowest int64 passes,
  // although its magnitude doesn't fit in int64.
  for (const Case& c : std::vector<Case>{{"2.5", 2, 2},
                                         {"3.5", 4, 3},
                                         {"-2.5", -2, -2},
                                         {"-1.9", -2, -1},
                                         {"2.500000000000000001", 3, 2},
                                         {"-9223372036854775808", INT64_MIN, INT64_MIN}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(D(c.in).RoundInt64(), c.round);
    EXPECT_EQ(D(c.in).TruncateInt64(), c.trunc);
    EXPECT_EQ(D(c.in).RoundInt().Int64(), c.round);
    EXPECT_EQ(D(c.in).TruncateInt().Int64(), c.trunc);
  }
  // A tie between 2^63 - 1, which is odd, and 2^63, which is even. It rounds to 2^63, one past the
  // int64 limit, although the whole part alone would fit.
  EXPECT_EQ(CatchDecPanic([] { D("9223372036854775807.5").RoundInt64(); }).text(), "Int64() out of bound");
  EXPECT_EQ(CatchDecPanic([] { D("9223372036854775808").TruncateInt64(); }).text(), "Int64() out of bound");
  const LegacyDec max = D(kMaxDec);
  // Rounding the maximum gives 2^256, one more than 256 bits hold. Truncating drops the fraction
  // and still fits. Ceil also reaches 2^256 but stays a decimal, so it fails with the decimal's
  // own overflow text.
  EXPECT_EQ(CatchDecPanic([&] { max.RoundInt(); }).text(), "NewIntFromBigInt() out of bound");
  EXPECT_EQ(max.TruncateInt().String(), kMaxInt);
  EXPECT_EQ(CatchDecPanic([&] { max.Ceil(); }).text(), "Int overflow");
  EXPECT_TRUE(D("3").IsInteger());
  EXPECT_FALSE(D("3.1").IsInteger());
}

TEST(LegacyDecTest, RangeAndDivisionFailures) {
  const LegacyDec max = D(kMaxDec);
  // The rows with max start at the end of the range, so a factor just above 1 or a divisor just
  // below 1 is enough to leave it. 10^80 passes the limit because 2^256 is about 1.16 x 10^77.
  const std::vector<std::pair<const char*, std::function<void()>>> overflows = {
      {"add", [&] { max.Add(LegacySmallestDec()); }},
      {"sub", [&] { max.Neg().Sub(LegacySmallestDec()); }},
      {"mul", [&] { max.Mul(D("1.000000000000000001")); }},
      {"mulint", [&] { max.MulInt(NewInt(2)); }},
      {"mulint64", [&] { max.MulInt64(-2); }},
      {"quo", [&] { max.Quo(D("0.5")); }},
      {"quotrunc", [&] { max.QuoTruncate(D("0.999999999999999999")); }},
      {"power", [&] { D("10").Power(80); }},
      {"bigint prec", [&] { BigInt b; b.mag[5] = 1; LegacyNewDecFromBigIntWithPrec(b, 0); }},
  };
  for (const auto& [name, f] : overflows) {
    EXPECT_EQ(CatchDecPanic(f).text(), "Int overflow") << name;
  }
  // A failed mutating form leaves the receiver as it was.
  LegacyDec m = max;
  // One unit too many: the addition must be refused before the receiver changes, which the next
  // line checks.
  EXPECT_THROW(m.AddMut(LegacySmallestDec()), errors::Panic);
  EXPECT_TRUE(m.Equal(max));
  // Stepping down one unit and back up lands on the limit itself, so the limit counts as in range.
  EXPECT_TRUE(max.Sub(LegacySmallestDec()).Add(LegacySmallestDec()).Equal(max));

  // Decimal, Int and int64 divisors must fail with the same text.
  const std::vector<std::pair<const char*, std::function<void()>>> zero_divs = {
      {"quo", [] { D("1").Quo(LegacyZeroDec()); }},
      {"quotrunc", [] { D("1").QuoTruncate(LegacyZeroDec()); }},
      {"quoup", [] { D("1").QuoRoundUp(LegacyZeroDec()); }},
      {"quoint", [] { D("1").QuoInt(ZeroInt()); }},
      {"quoint64", [] { D("1").QuoInt64(0); }},
  };
  for (const auto& [name, f] : zero_divs) {
    EXPECT_EQ(CatchDecPanic(f).text(), "division by zero") << name;
  }

  // A cube root step on the maximum overflows inside. The panic doesn't reach the caller: its text
  // is replaced by "out of bounds", and the estimate reached so far comes back as a real value,
  // not nil.
  auto [root, err] = max.ApproxRoot(3);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "out of bounds");
  EXPECT_FALSE(root.IsNil());
}

TEST(LegacyDecTest, Constructors) {
  EXPECT_EQ(LegacyNewDecWithPrec(15, 1).String(), "1.500000000000000000");
  EXPECT_EQ(LegacyNewDecWithPrec(-15, 18).String(), "-0.000000000000000015");
  // The magnitude 2^63 can't be negated within int64, so this row guards the sign handling of the
  // conversion.
  EXPECT_EQ(LegacyNewDecWithPrec(INT64_MIN, 0).String(), "-9223372036854775808.000000000000000000");
  EXPECT_EQ(LegacyNewDecFromIntWithPrec(NewInt(15), 1).String(), "1.500000000000000000");
  EXPECT_EQ(LegacyNewDecFromBigIntWithPrec(BigInt::FromInt64(-25), 2).String(), "-0.250000000000000000");
  // -1 and 19 are the nearest values outside the allowed 0 to 18.
  EXPECT_EQ(CatchDecPanic([] { LegacyNewDecWithPrec(1, -1); }).text(), "negative precision -1");
  EXPECT_EQ(CatchDecPanic([] { LegacyNewDecWithPrec(1, 19); }).text(), "too much precision, maximum 18, provided 19");
  LegacyDec nil;
  // SetInt64 is accepted on a nil receiver and gives it a value.
  nil.SetInt64(4);
  EXPECT_EQ(nil.String(), "4.000000000000000000");
  LegacyDec copy = nil.Clone();
  // Changing the clone must leave its source at 4, so the two share no storage.
  copy.AddMut(LegacyOneDec());
  EXPECT_EQ(nil.String(), "4.000000000000000000");
  LegacyDec other;
  other.Set(copy);
  EXPECT_TRUE(other.Equal(D("5")));
}

TEST(LegacyDecTest, Encodings) {
  LegacyDec nil;
  // Nil has a different spelling per encoding: "<nil>" as text, "0" in JSON and in Marshal. A real
  // zero keeps its 18 digits in JSON, which tells it apart from nil there.
  EXPECT_EQ(nil.String(), "<nil>");
  EXPECT_EQ(nil.MarshalJSON(), "\"0\"");
  EXPECT_EQ(LegacyZeroDec().MarshalJSON(), "\"0.000000000000000000\"");
  EXPECT_EQ(nil.Marshal(), "0");
  // On nil a query panics, while Float64 reports the problem as an error.
  EXPECT_EQ(CatchDecPanic([&] { nil.IsZero(); }).text(), "nil LegacyDec");
  EXPECT_FALSE(nil.Float64().has_value());

  const LegacyDec v = D("1.5");
  // 1.5 is 15 x 10^17 units, hence 19 characters without point or leading zeros.
  EXPECT_EQ(v.Marshal(), "15" + std::string(17, '0'));
  EXPECT_EQ(v.Size(), 19u);
  EXPECT_EQ(v.MarshalLodex(), v.Marshal());
  EXPECT_EQ(v.MarshalYAML(), "1.500000000000000000");
  // 1.5 has an exact binary form, so exact comparison of doubles is fine here.
  EXPECT_EQ(*v.Float64(), 1.5);
  EXPECT_EQ(fmt::format("{}", v), "1.500000000000000000");

  char buf[64];
  EXPECT_EQ(*LegacyZeroDec().MarshalTo(std::span<char>(buf, 1)), 1u);
  EXPECT_EQ(buf[0], '0');
  EXPECT_EQ(*nil.MarshalTo(std::span<char>(buf, 1)), 1u);
  // One byte short of the 19 needed. The next call fits exactly and fills buf with the text that
  // Unmarshal reads further down.
  EXPECT_FALSE(v.MarshalTo(std::span<char>(buf, 18)).has_value());
  ASSERT_EQ(*v.MarshalTo(std::span<char>(buf, 19)), 19u);

  LegacyDec u;
  // Must run while u is still nil, to show that empty input neither fails nor supplies a value.
  EXPECT_FALSE(u.Unmarshal(""));
  EXPECT_TRUE(u.IsNil());
  ASSERT_FALSE(u.Unmarshal(std::string_view(buf, 19)));
  EXPECT_TRUE(u.Equal(v));
  // Hexadecimal is allowed here, unlike in LegacyNewDecFromStr, and the number counts units: -0x10
  // is -16 units.
  ASSERT_FALSE(u.Unmarshal("-0x10"));
  EXPECT_EQ(u.String(), "-0.000000000000000016");
  // A further zero makes the largest scaled integer ten times as large. The 1001-digit text below
  // must give the same error.
  EXPECT_EQ(u.Unmarshal(D(kMaxDec).Marshal() + "0").Message(), "decimal out of range");
  EXPECT_EQ(u.Unmarshal("1" + std::string(1000, '0')).Message(), "decimal out of range");
  // The wire text is the scaled integer, so a decimal point is an error.
  EXPECT_TRUE(u.Unmarshal("1.5"));
  ASSERT_FALSE(u.Unmarshal(D("-" + kMaxDec).Marshal()));
  EXPECT_EQ(u.String(), "-" + kMaxDec);
}

TEST(LegacyDecTest, JSON) {
  LegacyDec v;
  ASSERT_FALSE(v.UnmarshalJSON("\"1.5\""));
  EXPECT_EQ(v.String(), "1.500000000000000000");
  ASSERT_FALSE(v.UnmarshalJSON(D("-2.25").MarshalJSON()));
  EXPECT_EQ(v.String(), "-2.250000000000000000");
  // The decimal parser's own error must come back unwrapped.
  EXPECT_TRUE(v.UnmarshalJSON("\".5\"") == ErrLegacyInvalidDecimalLength);
  // JSON null ends in the same error as an empty string.
  EXPECT_TRUE(v.UnmarshalJSON("null") == ErrLegacyEmptyDecimalStr);
  EXPECT_EQ(v.UnmarshalJSON("1.5").Message(), "cannot unmarshal JSON into LegacyDec: value is not a JSON string");
  EXPECT_TRUE(v.UnmarshalJSON("{\"a\":1}"));
  // The four failed calls above must not have touched the value set before them.
  EXPECT_EQ(v.String(), "-2.250000000000000000");
}

}  // namespace
}  // namespace framework::math
