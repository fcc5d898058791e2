/*
 * Pins the query language from both ends: whole texts go through Parse and come back as canonical
 * text or as an error message, while the scanner, the arguments and the numbers are also driven
 * directly. ErrorText folds success and failure into one string, so the error table and the
 * canonical table are compared in the same way. Byte offsets and token labels are part of the
 * expected texts, so a change to either shows up here. The tests share no state and can run in any
 * order.
 */
#include "engine/libs/pubsub/query/syntax/syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::libs::pubsub::query::syntax {
namespace {

// A query that parses comes back as "<parsed: ...>", which no expected error looks like, so one
// accepted by mistake shows its canonical form in the failure.
std::string ErrorText(std::string_view text) {
  auto q = Parse(text);
  return q ? std::string("<parsed: ") + q->String() + ">" : q.error().Message();
}

TEST(QuerySyntaxErrors, ExactTexts) {
  struct Case {
    std::string in, want;
  };
  // The leading offset is the start of the offending token, or the input's length when nothing is
  // left. "a = 1e5" scans the number 1 at offset 4 and then the tag e5 at 5. "a = 'x" reports 4,
  // its opening quote, though the input runs to 6.
  const Case cases[] = {
      {"", "offset 0: EOF"},
      {"   ", "offset 3: EOF"},
      {"a", "offset 1: EOF"},
      {"a <", "offset 3: EOF"},
      {"a EXISTS AND", "offset 12: EOF"},
      {"a = 'x' AND", "offset 11: EOF"},
      {"a = 'x", "offset 4: EOF"},
      {"a = 'x' OR b = 'y'", "offset 8: got tag, want AND operator"},
      {"a EXISTS b EXISTS", "offset 9: got tag, want AND operator"},
      {"a = #", "offset 4: invalid input # at offset 5"},
      {"a = -1", "offset 4: invalid input - at offset 5"},
      // The offset after "invalid input" is just past the character, in bytes.
      {"a = \xe2\x82\xac", "offset 4: invalid input \xe2\x82\xac at offset 7"},
      {"a = \xff", "offset 4: invalid input \xef\xbf\xbd at offset 5"},
      {"a < 'x'", "offset 4: got string, wanted number, timestamp or datestamp"},
      {"a = 'it''s'", "offset 8: got string, want AND operator"},
      {"a = 1.5.2", "offset 7: got invalid token, want AND operator"},
      {"a = 1e5", "offset 5: got tag, want AND operator"},
      {"= 5", "offset 0: got = operator, wanted tag"},
      {"AND EXISTS", "offset 0: got AND operator, wanted tag"},
      {"a 5",
       "offset 2: got number, wanted <= operator, >= operator, < operator, > operator, = operator, CONTAINS "
       "operator or EXISTS operator"},
      {"a CONTAINS 5", "offset 11: got number, wanted string"},
      {"a = AND", "offset 4: got AND operator, wanted number, timestamp, datestamp or string"},
      {"a >= EXISTS", "offset 5: got EXISTS operator, wanted number, timestamp or datestamp"},
      // Offsets count bytes: "é" takes two.
      {"\xc3\xa9 = 'x' \xc3\xbc", "offset 9: got tag, want AND operator"},
      {"d > DATE 1899-12-31", "offset 4: datestamp year 1899 out of range"},
      {"d > DATE 3000-01-01", "offset 4: datestamp year 3000 out of range"},
      {"t > TIME 1899-12-31T23:59:59Z", "offset 4: timestamp year 1899 out of range"},
      {"d > DATE 2020-1-5", "offset 4: invalid DATE value: parsing date \"2020-1-5\": want YYYY-MM-DD"},
      {"d > DATE 2021-02-29", "offset 4: invalid DATE value: parsing date \"2021-02-29\": day out of range"},
      // Two spaces: the datestamp is empty.
      {"d > DATE  2020-01-01", "offset 4: invalid DATE value: parsing date \"\": want YYYY-MM-DD"},
      // "DATE" and a space always begin a datestamp.
      {"DATE EXISTS", "offset 0: invalid DATE value: parsing date \"\": want YYYY-MM-DD"},
      // An unclosed string after a complete condition is an error at its
      // quote, not the end of the query.
      {"a = 'x' 'tail", "offset 8: EOF"},
      {"a EXISTS  'b EXISTS", "offset 10: EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.in), c.want) << c.in;
}

// It is the scanner's set of time characters that refuses a fraction. The other two inputs lack a
// time of day and have a month 13.
TEST(QuerySyntaxErrors, TimestampsAreRFC3339WithoutFraction) {
  // The run stops at ".", leaving a date-time without its zone.
  for (std::string in : {"t > TIME 2020-01-01T00:00:00.5Z", "t > TIME 2020-01-01", "t > TIME 2020-13-01T00:00:00Z"}) {
    std::string err = ErrorText(in);
    // rfind at position 0 is a prefix test; the rest of the message comes from the time parser and
    // is not pinned.
    EXPECT_EQ(err.rfind("offset 4: invalid TIME value: ", 0), 0u) << in << ": " << err;
  }
}

// The end is met in the second condition, where require wraps it with an offset. A caller must
// still be able to tell an unfinished query from a wrong one through errors::Is.
TEST(QuerySyntaxErrors, EndOfInputKeepsItsIdentity) {
  auto q = Parse("a EXISTS AND");
  ASSERT_FALSE(q);
  EXPECT_TRUE(framework::errors::Is(q.error(), ErrEOF));
}

TEST(QuerySyntaxCanonical, Texts) {
  struct Case {
    std::string in, want;
  };
  // Spacing between tokens becomes a single space, also where there was none. The spelling of
  // numbers and the inside of strings stay as written, apart from malformed bytes.
  const Case cases[] = {
      {"ov.event='NewBlock'", "ov.event = 'NewBlock'"},
      {"a<=007  AND b EXISTS", "a <= 007 AND b EXISTS"},
      {"a>5 AND a>=5 AND a<5 AND a =5", "a > 5 AND a >= 5 AND a < 5 AND a = 5"},
      {"a = 1.", "a = 1."},
      {"a='x'AND b EXISTS", "a = 'x' AND b EXISTS"},
      {"a CONTAINS ' x  y '", "a CONTAINS ' x  y '"},
      {"a = ''", "a = ''"},
      {"tx.height >= 5 AND transfer.sender EXISTS", "tx.height >= 5 AND transfer.sender EXISTS"},
      {"t < TIME 2020-01-01T00:00:00+02:00", "t < TIME 2020-01-01T00:00:00+02:00"},
      {"d>=DATE 2020-01-01", "d >= DATE 2020-01-01"},
      // Unicode white space separates tokens.
      {"\t a\xc2\xa0=\xe3\x80\x80'x'\n", "a = 'x'"},
      // Keywords are upper case only; DATE and TIME without a space are tags.
      {"and EXISTS", "and EXISTS"},
      {"DATE= 'x'", "DATE = 'x'"},
      {"TIMEx EXISTS", "TIMEx EXISTS"},
      // Tags: letters of any script, "_" or a non-ASCII digit first; then
      // letters, digits, ".", "_" and "-".
      {"\xe5\x90\x8d.\xe5\x80\xa4 = 'x'", "\xe5\x90\x8d.\xe5\x80\xa4 = 'x'"},
      {"\xd9\xa3x EXISTS", "\xd9\xa3x EXISTS"},
      {"_a.b-c_9 EXISTS", "_a.b-c_9 EXISTS"},
      // Inside a string a byte that is no UTF-8 reads as U+FFFD.
      {"a = 'x\xffy'", "a = 'x\xef\xbf\xbdy'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.in), "<parsed: " + c.want + ">") << c.in;
}

TEST(QuerySyntaxCanonical, ConditionsKeepWhatWasWritten) {
  auto q = Parse("tx.height<=007 AND transfer.sender EXISTS AND d > DATE 2020-01-01");
  ASSERT_TRUE(q) << q.error().Message();
  // The count must be asserted, not just expected, since the lines below index the conditions.
  ASSERT_EQ(q->Conditions.size(), 3u);
  const Condition& a = q->Conditions[0];
  EXPECT_EQ(a.Tag, "tx.height");
  EXPECT_EQ(a.Op, Token::TLeq);
  EXPECT_EQ(a.opText, "<=");
  ASSERT_TRUE(a.Arg);
  EXPECT_EQ(a.Arg->Type, Token::TNumber);
  EXPECT_EQ(a.Arg->Value(), "007");
  EXPECT_EQ(q->Conditions[1].Op, Token::TExists);
  EXPECT_EQ(q->Conditions[1].opText, "EXISTS");
  // Without an argument Arg is absent, not an Arg with empty text.
  EXPECT_FALSE(q->Conditions[1].Arg);
  ASSERT_TRUE(q->Conditions[2].Arg);
  EXPECT_EQ(q->Conditions[2].Arg->Type, Token::TDate);
  EXPECT_EQ(q->Conditions[2].Arg->Value(), "2020-01-01");
}

TEST(QuerySyntaxTokens, Labels) {
  // Plain integers pin the numeric value of each enumerator along with its label. 14 is the first
  // value past TGeq and 255 the largest a uint8_t holds.
  const std::pair<int, std::string> cases[] = {
      {0, "invalid token"}, {1, "tag"},          {2, "string"},          {3, "number"},          {4, "timestamp"},
      {5, "datestamp"},     {6, "AND operator"}, {7, "CONTAINS operator"}, {8, "EXISTS operator"}, {9, "= operator"},
      {10, "< operator"},   {11, "<= operator"}, {12, "> operator"},     {13, ">= operator"},    {14, "unknown token type"},
      {255, "unknown token type"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(String(static_cast<Token>(v)), want) << v;
}

TEST(QuerySyntaxScanner, TokensAndOffsets) {
  Scanner s("a.b <= 'x y' AND\tTIME 2020-01-01T00:00:00Z 12.50");
  struct Want {
    Token tok;
    std::string text;
    size_t pos;
  };
  // pos counts the quote or keyword that the text leaves out: the string begins at 7 and its text
  // at 8, and the time begins at its keyword, 17. TIME, a space and 20 characters take the scan to
  // 42, and one more space puts the number at 43.
  const Want want[] = {
      {Token::TTag, "a.b", 0},     {Token::TLeq, "<=", 4},
      {Token::TString, "x y", 7},  {Token::TAnd, "AND", 13},
      {Token::TTime, "2020-01-01T00:00:00Z", 17}, {Token::TNumber, "12.50", 43},
  };
  for (const Want& w : want) {
    // An Error is true when it is set, so false means that a token was read.
    ASSERT_FALSE(s.Next()) << w.text;
    EXPECT_EQ(s.Token(), w.tok) << w.text;
    EXPECT_EQ(s.Text(), w.text);
    EXPECT_EQ(s.Pos(), w.pos) << w.text;
  }
  // All tokens are used up, so pos_ and end_ both stand at the input's length and AtEnd holds.
  Error end = s.Next();
  EXPECT_EQ(end.Message(), "EOF");
  EXPECT_TRUE(s.AtEnd());
}

// Exact values as mantissa * 2^exponent, from Python's fractions module.
TEST(QuerySyntaxNumber, ExactValues) {
  struct Case {
    std::string text;
    int precision;
    std::string mantissa;
    int64_t exponent;
  };
  // A mantissa other than 0 fills the whole precision. 7 needs 3 bits, so it is shifted up by 61
  // to reach 64: 7 * 2^61 with exponent -61. In the same way 2.5 is 5 * 2^122 with exponent -123.
  // A point in the text selects 125 bits even for a whole value such as "1.".
  const Case cases[] = {
      // 2^64 + 1 needs 65 bits and is held exactly.
      {"18446744073709551617", 65, "18446744073709551617", 0},
      // 2^64 - 1: the most a 64-bit mantissa holds.
      {"18446744073709551615", 64, "18446744073709551615", 0},
      {"7", 64, "16140901064495857664", -61},
      {"007", 64, "16140901064495857664", -61},
      {"0", 64, "0", 0},
      // One tenth rounded to 125 bits.
      {"0.1", 125, "34028236692093846346337460743176821146", -128},
      {"2.5", 125, "26584559915698317458076141205606891520", -123},
      {"2.50", 125, "26584559915698317458076141205606891520", -123},
      {"1.", 125, "21267647932558653966460912964485513216", -124},
      // Halfway between two 125-bit values: ties go to the even mantissa.
      {"21267647932558653966460912964485513216.5", 125, "21267647932558653966460912964485513216", 0},
      {"21267647932558653966460912964485513217.5", 125, "21267647932558653966460912964485513218", 0},
  };
  for (const Case& c : cases) {
    auto n = Arg{Token::TNumber, c.text}.Number();
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->Precision(), c.precision) << c.text;
    Float::Exact e = n->ToExact();
    EXPECT_EQ(e.mantissa, c.mantissa) << c.text;
    EXPECT_EQ(e.exponent, c.exponent) << c.text;
  }
  // Among these are forms that C's strtod takes, such as a leading space, inf, nan and
  // hexadecimal; none is a number in a query.
  for (std::string bad : {"", "abc", " 5", "1e", "inf", "nan", "0x10"}) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_FALSE((Arg{Token::TNumber, bad}.Number())) << bad;
  }
}

TEST(QuerySyntaxNumber, CompareIsExactAcrossPrecisions) {
  // Dereferences without a check, so each text in the table must be a valid number.
  auto n = [](std::string_view t) { return *Float::FromArgText(t); };
  struct Case {
    std::string a, b;
    int want;
  };
  // 9223372036854775807 is the largest int64, so it and its successor lie on the two sides of the
  // form held without allocation. "3" has 64 bits and "3.0" has 125, yet they are equal. The last
  // pair needs more than 125 bits and differs in its final digit, which survives because integers
  // are not rounded.
  const Case cases[] = {
      {"18446744073709551617", "18446744073709551616", 1},
      {"9223372036854775807", "9223372036854775808", -1},
      {"9223372036854775808", "9223372036854775807", 1},
      {"3", "3.0", 0},
      {"0.1", "0.10", 0},
      {"0.1", "0.1000000000000000000000000000000000000000001", 0},  // beyond 125 bits
      {"5", "4.999", 1},
      {"100000000000000000000000000000000000000000001", "100000000000000000000000000000000000000000000", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(n(c.a), n(c.b)), c.want) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, which also tries both forms of number on the left and
    // on the right.
    EXPECT_EQ(Compare(n(c.b), n(c.a)), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(QuerySyntaxArg, TimesAndValues) {
  // Midnight at +02:00 is 22:00 UTC of the day before, so this is 7200 seconds less than the DATE
  // value on the next line.
  EXPECT_EQ((Arg{Token::TTime, "2020-01-01T00:00:00+02:00"}.Time().UnixSeconds()), 1577829600);
  EXPECT_EQ((Arg{Token::TDate, "2020-01-01"}.Time().UnixSeconds()), 1577836800);
  // Two ways to the zero time: a type that is no time, although its text is a valid date, and a
  // DATE whose text is longer than 10 characters.
  EXPECT_TRUE((Arg{Token::TString, "2020-01-01"}.Time().IsZero()));
  EXPECT_TRUE((Arg{Token::TDate, "2020-01-01T00:00:00Z"}.Time().IsZero()));
  // String puts back the quotes or the keyword that the scanner took off; the number keeps its
  // zeros and its trailing point.
  const std::pair<Arg, std::string> texts[] = {
      {{Token::TString, "a b"}, "'a b'"},
      {{Token::TNumber, "007."}, "007."},
      {{Token::TTime, "2020-01-01T00:00:00Z"}, "TIME 2020-01-01T00:00:00Z"},
      {{Token::TDate, "2020-01-01"}, "DATE 2020-01-01"},
  };
  for (const auto& [arg, want] : texts) EXPECT_EQ(arg.String(), want);
}

}  // namespace
}  // namespace engine::libs::pubsub::query::syntax
