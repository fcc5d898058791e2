/*
 * Checks range gathering, the conversion of arguments, the stepping of bounds and BigInt
 * arithmetic. Conds parses query text into conditions, and the two Show functions turn bounds and
 * ranges into text, so the tables can state expected results as plain strings that reveal both
 * kind and value. Cases name their query or input in the failure message.
 */
#include "engine/state/indexer/query_range.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace engine::state::indexer {
namespace {

namespace syntax = engine::libs::pubsub::query::syntax;

// A query that does not parse marks the test as failed and yields an empty list. EXPECT is used
// since gtest's fatal ASSERT macros work only in functions returning void.
std::vector<Condition> Conds(std::string_view text) {
  auto q = syntax::Parse(text);
  EXPECT_TRUE(q) << text;
  return q ? q->Conditions : std::vector<Condition>{};
}

// Dereferences the parse result unchecked, so it is for literals known to be valid numbers.
Float F(std::string_view text) { return *Float::FromArgText(text); }

// A bound's text, kind first: "Float:3p0" (3 * 2^0; 4 is "Float:1p2"),
// "Time:2024-...", "nil".
std::string Show(const Bound& b) {
  // One overload for each alternative of Bound; std::visit does not compile when a kind is left
  // without a match.
  struct V {
    std::string operator()(std::monostate) const { return "nil"; }
    std::string operator()(int64_t v) const { return "int64:" + std::to_string(v); }
    std::string operator()(const BigInt& v) const { return "BigInt:" + v.String(); }
    std::string operator()(const Float& v) const {
      // mantissa * 2^exponent with the mantissa's trailing zero bits moved
      // into the exponent (mantissas have at most 125 bits).
      auto e = v.ToExact();
      // The mantissa arrives as decimal digits and 125 bits fit into 128, so the sum cannot
      // overflow. Halving even values gives each number a single spelling: a mantissa of 4 with
      // exponent 0 becomes 1p2.
      unsigned __int128 m = 0;
      for (char c : e.mantissa) m = m * 10 + static_cast<unsigned>(c - '0');
      int64_t exp = e.exponent;
      while (m != 0 && m % 2 == 0) m /= 2, ++exp;
      std::string digits;
      // std::to_string has no overload for __int128. Digits come out lowest first and are
      // therefore inserted at the front; the do-while form makes zero print as "0" rather than as
      // nothing.
      do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
      } while (m != 0);
      return "Float:" + digits + "p" + std::to_string(exp);
    }
    std::string operator()(const framework::core::Time& t) const { return "Time:" + t.FormatRFC3339Nano(); }
    std::string operator()(const std::string& s) const { return "string:" + s; }
  };
  return std::visit(V{}, b);
}

// The brackets show the inclusive flags alone, so a side without a bound still prints one, as in
// "x.v [Float:7p0,nil)".
std::string Show(const QueryRange& r) {
  return r.Key + " " + (r.IncludeLowerBound ? "[" : "(") + Show(r.LowerBound) + "," + Show(r.UpperBound) +
         (r.IncludeUpperBound ? "]" : ")");
}

TEST(QueryRanges, GatheringTable) {
  struct Case {
    std::string query;
    std::map<std::string, std::string> ranges;  // tag -> Show(range)
    std::vector<size_t> positions;
    std::string height;  // Show(height range); "" for none
  } cases[] = {
      {"tx.height > 3 AND tx.height < 9",
       {{"tx.height", "tx.height (Float:3p0,Float:9p0)"}},
       {0, 1},
       "tx.height (Float:3p0,Float:9p0)"},
      // A later bound replaces an earlier one; inclusive flags stay set.
      {"x.v >= 5 AND x.v > 7", {{"x.v", "x.v [Float:7p0,nil)"}}, {0, 1}, ""},
      {"x.v <= 5 AND x.v < 2", {{"x.v", "x.v (nil,Float:1p1]"}}, {0, 1}, ""},
      {"a.b = 'x' AND a.b EXISTS AND c.d CONTAINS 'y'", {}, {}, ""},
      {"a.b = 'x' AND c.d <= 4 AND a.b > 1.5",
       {{"c.d", "c.d (nil,Float:1p2]"}, {"a.b", "a.b (Float:3p-1,nil)"}},
       {1, 2},
       ""},
      // Both height keys feed one height range; the first condition on the
      // other key resets it.
      {"block.height > 2 AND tx.height < 9 AND block.height <= 7",
       {{"block.height", "block.height (Float:1p1,Float:7p0]"}, {"tx.height", "tx.height (nil,Float:9p0)"}},
       {0, 1, 2},
       "tx.height (nil,Float:7p0]"},
      {"t.at > TIME 2024-01-02T03:04:05Z AND t.day <= DATE 2024-01-02",
       {{"t.at", "t.at (Time:2024-01-02T03:04:05Z,nil)"}, {"t.day", "t.day (nil,Time:2024-01-02T00:00:00Z]"}},
       {0, 1},
       ""},
  };
  for (const auto& c : cases) {
    auto conds = Conds(c.query);
    auto got = LookForRangesWithHeight(conds);
    // The ranges are copied as text into an ordered map, which makes them independent of the
    // unordered iteration and lets one comparison detect missing, extra and wrong entries.
    std::map<std::string, std::string> ranges;
    for (const auto& [tag, r] : got.ranges) {
      EXPECT_EQ(tag, r.Key) << c.query;
      ranges[tag] = Show(r);
    }
    EXPECT_EQ(ranges, c.ranges) << c.query;
    EXPECT_EQ(got.indexes, c.positions) << c.query;
    // An empty Key is the sign that no height condition was seen; printing the range then would
    // give " (nil,nil)" instead of the "" in the table.
    EXPECT_EQ(got.heightRange.Key.empty() ? "" : Show(got.heightRange), c.height) << c.query;
  }
}

// Takes one condition of each argument kind: 12.5 is 25 * 2^-1 and so shows as 25p-1, and EXISTS
// has no argument and gives nil.
TEST(QueryRanges, ConditionArgByKind) {
  auto conds = Conds("a.n = 12.5 AND a.s = 'txt' AND a.t = TIME 2024-01-02T03:04:05Z AND a.e EXISTS");
  // Fatal on purpose: the lines below index conds[0] to conds[3].
  ASSERT_EQ(conds.size(), 4u);
  EXPECT_EQ(Show(conditionArg(conds[0])), "Float:25p-1");
  EXPECT_EQ(Show(conditionArg(conds[1])), "string:txt");
  EXPECT_EQ(Show(conditionArg(conds[2])), "Time:2024-01-02T03:04:05Z");
  EXPECT_EQ(Show(conditionArg(conds[3])), "nil");
  EXPECT_TRUE(IsRangeOperation(Token::TGeq));
  EXPECT_FALSE(IsRangeOperation(Token::TContains));
}

TEST(QueryRanges, BoundValuesByKind) {
  // The 500 ns show where the fraction survives: the inclusive bound keeps it as .0000005, while
  // the exclusive one is counted in whole seconds.
  const auto t = framework::core::Time::Unix(1700000000, 500);
  const BigInt huge = *BigInt::FromText("18446744073709551616");  // 2^64
  struct Case {
    Bound bound;
    bool inclusive;
    // Exclusive bounds move in opposite directions, so 5 gives 6 as the lower value and 4 as the
    // upper. INT64_MAX changes kind only upward, where the step leaves int64.
    std::string lower, upper;  // LowerBoundValue, UpperBoundValue of a range with the bound on both sides
  } cases[] = {
      {int64_t{5}, false, "int64:6", "int64:4"},
      {int64_t{5}, true, "int64:5", "int64:5"},
      {INT64_MAX, false, "BigInt:9223372036854775808", "int64:9223372036854775806"},
      {BigInt(5), false, "BigInt:6", "BigInt:4"},
      {huge, false, "BigInt:18446744073709551617", "BigInt:18446744073709551615"},
      {F("5.5"), false, "Float:11p-1", "Float:11p-1"},
      {t, false, "int64:1700000001", "int64:1699999999"},
      {t, true, "Time:2023-11-14T22:13:20.0000005Z", "Time:2023-11-14T22:13:20.0000005Z"},
      {std::monostate{}, false, "nil", "nil"},
  };
  for (const auto& c : cases) {
    // Setting the same bound on both sides lets each table row test both methods.
    QueryRange r{.LowerBound = c.bound, .UpperBound = c.bound, .Key = "a.b",
                 .IncludeLowerBound = c.inclusive, .IncludeUpperBound = c.inclusive};
    EXPECT_EQ(Show(r.LowerBoundValue()), c.lower) << Show(c.bound);
    EXPECT_EQ(Show(r.UpperBoundValue()), c.upper) << Show(c.bound);
  }
  // With just one side set, AnyBound has to return that side.
  QueryRange lowerOnly{.LowerBound = int64_t{1}, .Key = "a.b"};
  EXPECT_EQ(Show(lowerOnly.AnyBound()), "int64:1");
  QueryRange upperOnly{.UpperBound = int64_t{2}, .Key = "a.b"};
  EXPECT_EQ(Show(upperOnly.AnyBound()), "int64:2");
  // No parsed query puts a text after a range operator.
  QueryRange text{.LowerBound = std::string("x"), .Key = "a.b"};
  // Written as try and catch since the message is checked as well as the exception type.
  try {
    (void)text.LowerBoundValue();
    ADD_FAILURE() << "no panic";
  } catch (const framework::errors::Panic& p) {
    EXPECT_STREQ(p.what(), "not implemented");
  }
}

TEST(QueryRanges, BigIntegers) {
  struct Case {
    std::string text;
    // The refused texts cover a lone sign, spaces, a decimal point, a hex prefix, an exponent and
    // a digit separator.
    std::string parsed;  // "" when refused
  } cases[] = {
      {"0", "0"}, {"-0", "0"}, {"+42", "42"}, {"-42", "-42"}, {"007", "7"},
      {"9223372036854775807", "9223372036854775807"}, {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"}, {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"", ""}, {"-", ""}, {" 1", ""}, {"1 ", ""}, {"1.0", ""}, {"0x10", ""}, {"1e3", ""}, {"1_000", ""},
  };
  // Accepted texts come back in normal form: "-0" as "0", "+42" as "42" and "007" as "7". The
  // values one past either end of int64 test the change to GMP.
  for (const auto& c : cases) {
    auto v = BigInt::FromText(c.text);
    EXPECT_EQ(v ? v->String() : "", c.parsed) << c.text;
  }
  auto big = *BigInt::FromText("123456789012345678901234567890");
  EXPECT_EQ(Compare(big, BigInt(INT64_MAX)), 1);
  // Adding 0 to a value outside int64 runs the GMP path of Add and must leave the value there,
  // still above INT64_MIN.
  EXPECT_EQ(Compare(BigInt(INT64_MIN), big.Add(0)), -1);
  EXPECT_EQ(Compare(big.Add(1), *BigInt::FromText("123456789012345678901234567891")), 0);
  EXPECT_EQ(BigInt(INT64_MIN).Add(-1).String(), "-9223372036854775809");
  // Steps out of int64 and back in, so the last result is again held without GMP.
  EXPECT_EQ(BigInt(INT64_MIN).Add(-1).Add(1).String(), "-9223372036854775808");
  // Exact conversion: 2^100 + 1 is no binary fraction of 125 bits' rounding.
  auto odd = *BigInt::FromText("1267650600228229401496703205377");
  // The two numbers differ in the last of 101 bits; a conversion that went through a double, with
  // its 53 bits, would make them equal.
  EXPECT_EQ(Compare(odd.ToFloat(), F("1267650600228229401496703205376")), 1);
  EXPECT_EQ(Compare(BigInt(-3).ToFloat(), F("2.5")), -1);
  const BigInt belowMin = BigInt(INT64_MIN).Add(-1);
  // INT64_MIN - 1 must stay distinct from INT64_MIN after conversion, and must equal the Float
  // read directly from its text.
  EXPECT_EQ(Compare(belowMin.ToFloat(), BigInt(INT64_MIN).ToFloat()), -1);
  EXPECT_EQ(Compare(belowMin.ToFloat(), *Float::FromIntegerText("-9223372036854775809")), 0);
  // A value below the int64 range is expected to come out as INT64_MIN.
  EXPECT_EQ(Float::FromIntegerText("-9223372036854775809")->TruncInt64(), INT64_MIN);
}

}  // namespace
}  // namespace engine::state::indexer
