#include "engine/internal/indexer/indexer_utils.h"

#include <gtest/gtest.h>

namespace engine::internal::indexer {
namespace {

namespace syntax = engine::libs::pubsub::query::syntax;
using engine::state::indexer::LookForRangesWithHeight;

std::vector<Condition> Conds(std::string_view text) {
  auto q = syntax::Parse(text);
  EXPECT_TRUE(q) << text;
  return q ? q->Conditions : std::vector<Condition>{};
}

// The range gathered from one query on x.v.
QueryRange RangeOf(std::string_view query) {
  auto got = LookForRangesWithHeight(Conds(query));
  return got.ranges.at("x.v");
}

TEST(QueryRanges, CheckBoundsTable) {
  struct Case {
    std::string query;
    std::string value;  // stored text, read as a stored value is
    std::string want;   // "in", "out" or the error
  } cases[] = {
      {"x.v > 5", "5", "out"},
      {"x.v > 5", "5.5", "in"},
      {"x.v > 5", "6", "in"},
      {"x.v >= 5", "5", "in"},
      {"x.v >= 5", "4.999", "out"},
      {"x.v < 5", "5", "out"},
      {"x.v < 5", "4.999", "in"},
      {"x.v <= 5", "5.0", "in"},
      {"x.v <= 5", "5.0000000000000000001", "out"},
      {"x.v < 1", "-7", "in"},
      {"x.v > 5", "123456789012345678901234567890", "in"},
      {"x.v > 5 AND x.v < 10", "10", "out"},
      {"x.v > 5 AND x.v < 10", "9.99", "in"},
      // Exact beyond 64 bits, on both sides of the bound.
      {"x.v > 18446744073709551615", "18446744073709551616", "in"},
      {"x.v > 18446744073709551615", "18446744073709551615", "out"},
      {"x.v >= 100000000000000000000000", "99999999999999999999999", "out"},
      // One decimal read twice at 125 bits is equal to itself.
      {"x.v > 0.1", "0.1", "out"},
      {"x.v >= 0.1", "0.1", "in"},
      // Points in time are no numbers: inclusive bounds are times, exclusive
      // ones Unix seconds.
      {"x.v >= TIME 2024-01-02T03:04:05Z", "5", "unable to parse arguments, unexpected type: Time"},
      {"x.v >= TIME 2024-01-02T03:04:05Z", "5.5", "unable to parse arguments, bad type: Time"},
      {"x.v < DATE 2024-01-02", "5", "unable to parse arguments, unexpected type: int64"},
      {"x.v < DATE 2024-01-02", "5.5", "unable to parse arguments, bad type: int64"},
  };
  for (const auto& c : cases) {
    auto got = CheckBounds(RangeOf(c.query), ParseNumber(c.value));
    std::string text = got ? (*got ? "in" : "out") : got.error().Message();
    EXPECT_EQ(text, c.want) << c.query << " / " << c.value;
  }
  // Without bounds every number is inside; a value that is no number is an
  // error whatever the range.
  QueryRange open{.Key = "x.v"};
  EXPECT_TRUE(*CheckBounds(open, ParseNumber("-1e40")));
  auto text = CheckBounds(open, Bound(std::string("abc")));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "invalid argument type in query: string");
  EXPECT_EQ(CheckBounds(open, Bound(int64_t{3})).error().Message(), "invalid argument type in query: int64");
}

// Bounds that are big integers (no parsed query makes one, the type allows
// it) do not count as decimals: exclusivity comes from the +1 / -1, so
// x < 9 becomes x <= 8 and leaves 8.5 out.
TEST(QueryRanges, BigIntegerBounds) {
  QueryRange r{.LowerBound = BigInt(5), .UpperBound = BigInt(9), .Key = "x.v"};
  struct Case {
    std::string value;
    bool in;
  } cases[] = {{"5", false}, {"6", true}, {"5.5", false}, {"6.0", true}, {"8", true}, {"8.5", false}, {"9", false}};
  for (const auto& c : cases) EXPECT_EQ(*CheckBounds(r, ParseNumber(c.value)), c.in) << c.value;
  auto cmp = compareInt(BigInt(7), Bound(BigInt(7)));
  EXPECT_EQ(cmp->cmp, 0);
  EXPECT_FALSE(cmp->boundIsDecimal);
  cmp = compareFloat(*Float::FromArgText("7"), Bound(*Float::FromArgText("7.5")));
  EXPECT_EQ(cmp->cmp, -1);
  EXPECT_TRUE(cmp->boundIsDecimal);
  EXPECT_EQ(compareFloat(*Float::FromArgText("7"), Bound()).error().Message(),
            "unable to parse arguments, bad type: nil");
}

TEST(QueryRanges, ParseNumberKinds) {
  struct Case {
    std::string text;
    std::string kind;
  } cases[] = {{"42", "BigInt"},   {"-42", "BigInt"}, {"+1", "BigInt"},  {"99999999999999999999", "BigInt"},
               {"2.5", "Float"},   {"-2.5", "Float"}, {".5", "Float"},   {"1e3", "Float"},
               {"", "nil"},        {"abc", "nil"},    {"1 apple", "nil"}, {"inf", "nil"},
               {"nan", "nil"},     {"0x1F", "nil"},   {" 3", "nil"}};
  for (const auto& c : cases) {
    EXPECT_EQ(engine::state::indexer::KindName(ParseNumber(c.text)), c.kind) << c.text;
  }
}

TEST(QueryRanges, DedupHeightTable) {
  struct Case {
    std::string query;
    std::vector<std::string> kept;  // conditions after folding
    int64_t height;
    int eqIdx;
    bool onlyRange, onlyEq;
  } cases[] = {
      {"tx.height = 5", {"tx.height = 5"}, 5, 0, false, true},
      {"tx.height = 5 AND tx.height = 6", {"tx.height = 5"}, 5, 0, false, true},
      {"tx.height = 5 AND a.b = 'x'", {"a.b = 'x'", "tx.height = 5"}, 5, 1, false, false},
      {"a.b = 'x' AND tx.height = 7.9", {"a.b = 'x'", "tx.height = 7.9"}, 7, 1, false, false},
      // A height range drops every equality, before or after it.
      {"tx.height = 5 AND tx.height > 3", {"tx.height > 3"}, 0, -1, true, false},
      {"tx.height > 3 AND tx.height = 5", {"tx.height > 3"}, 0, -1, true, false},
      {"tx.height EXISTS AND a.b = 'x'", {"tx.height EXISTS", "a.b = 'x'"}, 0, -1, false, false},
      // Only a numeric equality counts.
      {"tx.height = '5'", {}, 0, -1, true, false},
      {"tx.height = '5' AND tx.height = 6", {"tx.height = 6"}, 6, 0, false, true},
      {"a.b = 'x'", {"a.b = 'x'"}, 0, -1, false, false},
      // Truncated toward zero, saturated at the int64 limit.
      {"tx.height = 99999999999999999999.5", {"tx.height = 99999999999999999999.5"}, INT64_MAX, 0, false, true},
  };
  for (const auto& c : cases) {
    auto [kept, hi] = dedupHeight(Conds(c.query), "tx.height");
    std::vector<std::string> texts;
    for (const auto& k : kept) texts.push_back(k.String());
    EXPECT_EQ(texts, c.kept) << c.query;
    EXPECT_EQ(hi.height, c.height) << c.query;
    EXPECT_EQ(hi.heightEqIdx, c.eqIdx) << c.query;
    EXPECT_EQ(hi.onlyHeightRange, c.onlyRange) << c.query;
    EXPECT_EQ(hi.onlyHeightEq, c.onlyEq) << c.query;
  }
}

TEST(QueryRanges, HeightConditions) {
  HeightInfo eq;
  eq.height = 5;
  EXPECT_TRUE(*checkHeightConditions(eq, 5));
  EXPECT_FALSE(*checkHeightConditions(eq, 6));
  HeightInfo none;
  EXPECT_TRUE(*checkHeightConditions(none, 123));
  HeightInfo ranged;
  ranged.heightRange = LookForRangesWithHeight(Conds("tx.height > 5 AND tx.height <= 8")).heightRange;
  ranged.height = 99;  // ignored beside a range
  EXPECT_FALSE(*checkHeightConditions(ranged, 5));
  EXPECT_TRUE(*checkHeightConditions(ranged, 6));
  EXPECT_TRUE(*checkHeightConditions(ranged, 8));
  EXPECT_FALSE(*checkHeightConditions(ranged, 9));
  HeightInfo timed;
  timed.heightRange = LookForRangesWithHeight(Conds("tx.height >= TIME 2024-01-02T03:04:05Z")).heightRange;
  EXPECT_EQ(checkHeightConditions(timed, 5).error().Message(), "unable to parse arguments, unexpected type: Time");
}

TEST(QueryRanges, IntersectKeepsEqualEntries) {
  Matches filtered = {{"h1-1", "h1"}, {"h2-1", "h2"}, {"h3-2", "h3"}};
  Matches fresh = {{"h1-1", "h1"}, {"h2-1", "other"}, {"h4-1", "h4"}};
  Intersect(filtered, fresh, nullptr);
  EXPECT_EQ(filtered, (Matches{{"h1-1", "h1"}}));
}

}  // namespace
}  // namespace engine::internal::indexer
