/*
 * Runs event queries against small hand-written event maps and checks the outcome, then the text,
 * syntax tree and error messages that compiling yields. Table rows go through RunTable to Match,
 * which compiles the query text anew for every row, so no state passes from one row to the next.
 * The later tests call New, MustCompile, Compile and ExpandEvents directly, because they look at
 * more than a yes or no. Hand-built syntax trees reach compile errors that query text run through
 * the parser would not show.
 */
#include "engine/libs/pubsub/query/query.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::libs::pubsub::query {
namespace {

using syntax::Token;

// The expectations here are the non-fatal kind, since gtest's ASSERT macros need a function
// returning void. A query that fails to compile therefore returns false, yet a row that wants
// false still fails, through the recorded expectation. The streamed q.error() is evaluated only
// when the expectation fails, so it is not touched on a good result.
bool Match(std::string_view text, const Events& events) {
  auto q = New(text);
  EXPECT_TRUE(q) << text << ": " << q.error().Message();
  if (!q) return false;
  auto m = q->Matches(events);
  EXPECT_TRUE(m);
  return m && *m;
}

// Events is a std::map, so a key written twice in one row would keep only its first value list;
// put several values in one list instead.
struct Case {
  std::string query;
  Events events;
  bool want;
};

// Carries on after a failing row, so one run reports every wrong row. The map is spelled out for
// the message: key "tx.height" with values 4 and 10 prints as "tx.height->[4,10,] ".
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string map;
    for (const auto& [k, vs] : c.events) {
      map += k + "->[";
      for (const auto& v : vs) map += v + ",";
      map += "] ";
    }
    EXPECT_EQ(Match(c.query, c.events), c.want) << c.query << " against " << map;
  }
}

// Rows are chosen around the representation changes in Float. 9223372036854775807 is the largest
// int64, so its neighbour 9223372036854775808 forces a comparison between a small and a big
// number. 18446744073709551617 is 2^64 + 1, which a double would round onto 2^64 and wrongly call
// equal. The longest integers need more than 125 bits, so they would merge if read at the decimal
// precision. "100stake" stops at the first non-digit and compares as 100.
TEST(QueryMatchNumbers, Table) {
  RunTable({
      {"tx.height > 5", {{"tx.height", {"6"}}}, true},
      {"tx.height > 5", {{"tx.height", {"4", "10"}}}, true},  // any value counts
      {"tx.height > 5", {{"tx.height", {"5"}}}, false},
      {"tx.height > 5", {{"tx.height", {"abc"}}}, false},
      {"tx.height > 5", {{"tx.height", {"-7"}}}, false},
      {"tx.height > 5", {{"tx.height", {}}}, false},
      {"tx.height >= 5", {{"tx.height", {"5"}}}, true},
      {"tx.height <= 5", {{"tx.height", {"5"}}}, true},
      {"tx.height < 5", {{"tx.height", {"5"}}}, false},
      {"tx.height = 7", {{"tx.height", {"007"}}}, true},
      // Signed values have no leading digits: no number at all.
      {"a.b = 5", {{"a.b", {"+5"}}}, false},
      {"a.b < 5", {{"a.b", {"-2.5"}}}, false},
      {"a.b < 5", {{"a.b", {".5"}}}, false},
      // The leading number of a value counts.
      {"transfer.amount > 50", {{"transfer.amount", {"100stake"}}}, true},
      {"transfer.amount > 2", {{"transfer.amount", {"2.5%"}}}, true},
      {"transfer.amount = 2", {{"transfer.amount", {"2.stake"}}}, true},
      {"x.y = 0.1", {{"x.y", {"0.10"}}}, true},
      {"x.y = 3", {{"x.y", {"3.0"}}}, true},
      {"x.y < 5", {{"x.y", {"4.999"}}}, true},
      {"x.y = 0.1", {{"x.y", {"0.1000000000000000000000000000000000000000001"}}}, true},  // beyond 125 bits
      {"x.y = 0.3", {{"x.y", {"0.30000000000000004"}}}, false},
      // Integers compare exactly at any size, on either side.
      {"a.b = 18446744073709551617", {{"a.b", {"18446744073709551617"}}}, true},
      {"a.b = 18446744073709551617", {{"a.b", {"18446744073709551616"}}}, false},
      {"a.b > 18446744073709551616", {{"a.b", {"18446744073709551617"}}}, true},
      {"a.b < 9223372036854775808", {{"a.b", {"9223372036854775807"}}}, true},
      {"a.b > 9223372036854775807", {{"a.b", {"9223372036854775808"}}}, true},
      {"a.b = 100000000000000000000000000000000000000000001",
       {{"a.b", {"100000000000000000000000000000000000000000001"}}},
       true},
      {"a.b = 100000000000000000000000000000000000000000001",
       {{"a.b", {"100000000000000000000000000000000000000000000"}}},
       false},
      {"a.b > 1.5", {{"a.b", {"18446744073709551617"}}}, true},
      {"a.b = 2.5", {{"a.b", {"2.50"}}}, true},
  });
}

// The condition's kind picks the parser for the event value, and a value that parser rejects fails
// under any operator, which is why "soon" is not later than the bound. Times compare as instants:
// 23:00 at offset -02:00 is 01:00 UTC the next day, so it is not before midnight.
TEST(QueryMatchTimes, Table) {
  RunTable({
      {"d.d >= DATE 2020-01-01", {{"d.d", {"2020-01-01"}}}, true},
      // A date condition reads dates only.
      {"d.d >= DATE 2020-01-01", {{"d.d", {"2020-01-01T10:00:00Z"}}}, false},
      {"d.d > DATE 2020-01-01", {{"d.d", {"2020-01-02"}}}, true},
      {"d.d < DATE 2020-01-01", {{"d.d", {"2019-12-31"}}}, true},
      {"d.d = DATE 2020-01-01", {{"d.d", {"2020-01-01"}}}, true},
      {"d.d <= DATE 2020-01-01", {{"d.d", {"2020-01-02"}}}, false},
      // Dates of any year are read; the year range binds the query only.
      {"d.d < DATE 1900-01-01", {{"d.d", {"1500-06-01"}}}, true},
      // An instant one hour after midnight UTC.
      {"t.t < TIME 2020-01-01T00:00:00Z", {{"t.t", {"2019-12-31T23:00:00-02:00"}}}, false},
      {"t.t < TIME 2020-01-01T00:00:00Z", {{"t.t", {"2019-12-31T23:00:00Z"}}}, true},
      {"t.t < TIME 2020-01-01T00:00:00Z", {{"t.t", {"2019-12-31T23:59:59.999Z"}}}, true},
      {"t.t = TIME 2020-01-01T02:00:00+02:00", {{"t.t", {"2020-01-01T00:00:00Z"}}}, true},
      {"t.t >= TIME 2020-01-01T00:00:00Z", {{"t.t", {"2020-01-01"}}}, false},
      {"t.t > TIME 2020-01-01T00:00:00Z", {{"t.t", {"soon"}}}, false},
  });
}

// Covers both routes in Query::Matches: the exact key lookup, then the search for an event of the
// tag's type, tried only if the predicate accepts "". "a EXISTS" misses "a.b.c" because another
// dot follows the prefix "a.", but finds "a.", whose attribute key is empty. "ov > 5" fails since
// "" holds no number, whatever "ov.event" lists.
TEST(QueryMatchKeys, Table) {
  RunTable({
      {"ov.event = 'Tx' AND tx.height = 5", {{"ov.event", {"Tx"}}, {"tx.height", {"5"}}}, true},
      {"ov.event = 'Tx' AND tx.height = 5", {{"ov.event", {"Tx"}}}, false},
      {"ov.event = 'Tx' AND tx.height = 5", {{"tx.height", {"5"}}}, false},
      // Each condition may be met by a different value.
      {"a.b > 5 AND a.b < 3", {{"a.b", {"1", "10"}}}, true},
      // A tag naming an event type tests the empty string.
      {"ov EXISTS", {{"ov.event", {"NewBlock"}}}, true},
      {"ov = ''", {{"ov.event", {"NewBlock"}}}, true},
      {"ov CONTAINS ''", {{"ov.event", {"NewBlock"}}}, true},
      {"ov EXISTS", {{"ov.event", {}}}, true},
      {"ov = 'NewBlock'", {{"ov.event", {"NewBlock"}}}, false},
      {"ov > 5", {{"ov.event", {"6"}}}, false},
      {"ovx EXISTS", {{"ov.event", {"x"}}}, false},
      {"ov.ev EXISTS", {{"ov.event", {"x"}}}, false},
      // Keys are split at their last dot.
      {"a.b.c = 'x'", {{"a.b.c", {"x"}}}, true},
      {"a.b EXISTS", {{"a.b.c", {"x"}}}, true},
      {"a EXISTS", {{"a.b.c", {"x"}}}, false},
      {"a EXISTS", {{"a.", {}}}, true},
      {"a. = 'x'", {{"a.", {"x"}}}, true},
      // A key with no values gives nothing to test.
      {"a.b EXISTS", {{"a.b", {}}}, false},
      {"x.y CONTAINS ''", {{"x.y", {"anything"}}}, true},
      {"x.y CONTAINS ''", {{"x.y", {}}}, false},
      {"x.y CONTAINS 'ny'", {{"x.y", {"anything"}}}, true},
      {"x.y CONTAINS 'yn'", {{"x.y", {"anything"}}}, false},
      {"x.y = 'a'", {{"x.y", {"A"}}}, false},
      // Keys without a dot never satisfy a condition.
      {"x = 3", {{"x", {"3"}}}, false},
      {"x CONTAINS ''", {{"x", {"a"}}}, false},
      {"x EXISTS", {{"x", {"a"}}}, false},
      {"x = 'a'", {{"x", {"a"}}, {"y.z", {"b"}}}, false},
      {"x EXISTS", {{"x", {"a"}}, {"x.y", {}}}, true},  // through "x.y", of type x
      // An empty map matches no query.
      {"x.y CONTAINS ''", {}, false},
      {"ov EXISTS", {}, false},
  });
}

// Three transactions published; the subscriber's query selects the one at
// height 6 that has a sender.
TEST(QueryMatchKeys, SelectsOneTransactionOfThree) {
  Query q = MustCompile("tx.height > 5 AND transfer.sender EXISTS");
  // Index 0 has a sender but fails on height, and index 2 passes on height but has no sender, so
  // dropping either condition would change the result.
  const Events txs[] = {
      {{"ov.event", {"Tx"}}, {"tx.height", {"4"}}, {"transfer.sender", {"alice"}}},
      {{"ov.event", {"Tx"}}, {"tx.height", {"6"}}, {"transfer.sender", {"bob"}}},
      {{"ov.event", {"Tx"}}, {"tx.height", {"7"}}, {"transfer.recipient", {"carol"}}},
  };
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) {
    if (*q.Matches(txs[i])) got.push_back(i);
  }
  EXPECT_EQ(got, std::vector<int>{1});
}

TEST(QueryMatchAbsent, MatchesEverything) {
  Query q;
  // The absent query is tested before the empty-map check in Matches; swapping those two would
  // make this line fail.
  EXPECT_TRUE(*q.Matches({}));
  EXPECT_TRUE(*q.Matches({{"a.b", {"c"}}}));
  EXPECT_EQ(q.String(), "<empty>");
  EXPECT_TRUE(q.Syntax().Conditions.empty());
}

TEST(QueryMatchCompile, TextAndSyntax) {
  auto q = New("tx.height>=5  AND ov.event='Tx'");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->String(), "tx.height >= 5 AND ov.event = 'Tx'");
  ASSERT_EQ(q->Syntax().Conditions.size(), 2u);
  EXPECT_EQ(q->Syntax().Conditions[1].Tag, "ov.event");
  // Parser errors come back unchanged.
  auto bad = New("a = 'x' OR b = 'y'");
  ASSERT_FALSE(bad);
  // Offsets count from zero: "a = 'x' " fills 0 to 7, so OR starts at 8, where it is read as a
  // tag.
  EXPECT_EQ(bad.error().Message(), "offset 8: got tag, want AND operator");
  EXPECT_THROW(MustCompile("a EXISTS AND"), framework::errors::Panic);
}

// The argument's type is checked before its pairing with the operator, so a tag argument reports
// an unknown type even under =, while AND with a string gets as far as the pairing check.
TEST(QueryMatchCompile, ErrorsOfHandBuiltQueries) {
  auto cond = [](Token op, std::string op_text, std::optional<syntax::Arg> arg) {
    return syntax::Condition{"a", op, std::move(arg), std::move(op_text)};
  };
  // Hides the table tests' Case inside this test.
  struct Case {
    syntax::Condition c;
    std::string want;
  };
  const Case cases[] = {
      {cond(Token::TEq, "=", std::nullopt), "compile a =: missing argument for = operator"},
      {cond(Token::TEq, "=", syntax::Arg{Token::TTag, "x"}), "compile a = x: unknown argument type tag"},
      {cond(Token::TContains, "CONTAINS", syntax::Arg{Token::TNumber, "5"}),
       "compile a CONTAINS 5: invalid op/arg combination (CONTAINS operator, number)"},
      {cond(Token::TLt, "<", syntax::Arg{Token::TString, "x"}),
       "compile a < 'x': invalid op/arg combination (< operator, string)"},
      {cond(Token::TAnd, "AND", syntax::Arg{Token::TString, "x"}),
       "compile a AND 'x': invalid op/arg combination (AND operator, string)"},
      {cond(Token::TEq, "=", syntax::Arg{Token::TNumber, "abc"}), "compile a = abc: invalid number \"abc\""},
  };
  for (const Case& c : cases) {
    // A valid condition comes first, to show that one later failure rejects the whole query and
    // that the message names the failing condition, not the first.
    auto q = Compile(syntax::Query{{syntax::Condition{"b", Token::TExists, std::nullopt, "EXISTS"}, c.c}});
    ASSERT_FALSE(q) << c.want;
    EXPECT_EQ(q.error().Message(), c.want);
  }
  auto ok = Compile(syntax::Query{{cond(Token::TEq, "=", syntax::Arg{Token::TNumber, "5"})}});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->String(), "a = 5");
}

TEST(QueryMatchExpand, OneEventPerKey) {
  auto evs = ExpandEvents({{"transfer.sender", {"a", "b"}}, {"a.b.c", {"x"}}, {"x", {"y"}}, {"e.f", {}}});
  ASSERT_EQ(evs.size(), 4u);
  struct Want {
    std::string type, key;
    std::vector<std::string> values;
  };
  // Listed in the map's sorted key order, not the order of the literal above. "e.f" has no values,
  // so its event carries a type and no attributes.
  const Want want[] = {
      {"a.b", "c", {"x"}}, {"e", "f", {}}, {"transfer", "sender", {"a", "b"}}, {"", "x", {"y"}}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(evs[i].type(), want[i].type);
    // Must stop the test on a mismatch, because the loop below indexes want[i].values by the
    // attribute count.
    ASSERT_EQ(static_cast<size_t>(evs[i].attributes_size()), want[i].values.size());
    for (int j = 0; j < evs[i].attributes_size(); ++j) {
      EXPECT_EQ(evs[i].attributes(j).key(), want[i].key);
      EXPECT_EQ(evs[i].attributes(j).value(), want[i].values[j]);
      EXPECT_FALSE(evs[i].attributes(j).index());
    }
  }
}

}  // namespace
}  // namespace engine::libs::pubsub::query
