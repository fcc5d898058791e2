#include "framework/core/json.h"

#include <gtest/gtest.h>

namespace framework::core {
namespace {

TEST(JSONIndent, MatchesPythonsIndenter) {
  // Expected texts from python3's json.dumps(json.loads(in), indent=2).
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"{\"a\":[],\"b\":{},\"c\":[1,-2.5,true,false,null],\"d\":{\"e\":\"x\\\"y\\\\\",\"f\":[{\"g\":\"\\n\\t\"}]}}",
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    -2.5,\n    true,\n    false,\n    null\n  ],\n  \"d\": {\n    \"e\": \"x\\\"y\\\\\",\n    \"f\": [\n      {\n        \"g\": \"\\n\\t\"\n      }\n    ]\n  }\n}"},
      {" [ \"ab\\\\\" , { } , [ [ ] ] , 0 ] ",
       "[\n  \"ab\\\\\",\n  {},\n  [\n    []\n  ],\n  0\n]"},
      {"\"\\\\\\\"\"",
       "\"\\\\\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(IndentJSON(c.in, "", "  "), c.want) << c.in;
  // A prefix on every line after the first; closers without openers and a
  // text cut inside a string or after a backslash are copied, not refused.
  EXPECT_EQ(IndentJSON("{\"k\":[1]}", "> ", "\t"), "{\n> \t\"k\": [\n> \t\t1\n> \t]\n> }");
  EXPECT_EQ(IndentJSON("]},1", "", "  "), "\n]\n},\n1");
  EXPECT_EQ(IndentJSON("[\"a\\", "", "  "), "[\n  \"a\\");
}

TEST(JSONString, ReadsOneStringValue) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  };
  const Case ok[] = {
      {R"("abc")", "abc"},
      {" \t\"a\\\"b\\\\c\\/\"\n", "a\"b\\c/"},
      {R"("\u00e9\ud83d\ude00")", "\xc3\xa9\xf0\x9f\x98\x80"},
      {R"("\ud800x")", "\xef\xbf\xbdx"},  // lone surrogate
      // invalid UTF-8, byte by byte: a stray continuation, a truncated and an
      // overlong sequence, an encoded surrogate; valid multi-byte text kept
      {"\"a\x80\xc3\xa9\xe2\x82\"", "a\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xc0\xaf\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"null", std::nullopt},
  };
  for (const auto& c : ok) {
    auto r = ReadJSONString(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "unexpected end of JSON input"},
      {"5", "value is not a JSON string"},
      {R"("abc)", "unterminated JSON string"},
      {"\"a\x01\"", "control character in JSON string"},
      {R"("\x")", "invalid escape in JSON string"},
      {R"("\u12")", "invalid \\u escape in JSON string"},
      {R"("a" "b")", "unexpected data after the JSON string"},
  };
  for (const auto& [in, want] : bad) {
    auto r = ReadJSONString(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().Message(), want) << in;
  }
}

TEST(JSONString, WritesLikeTheStandardWriter) {
  EXPECT_EQ(QuoteJSONString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(QuoteJSONString("<&>\n\x01"), R"("\u003c\u0026\u003e\n\u0001")");
  EXPECT_EQ(QuoteJSONString("\xe2\x80\xa8"), R"("\u2028")");
  EXPECT_EQ(QuoteJSONString("\xff" "ok"), R"("\ufffdok")");
  EXPECT_EQ(QuoteJSONString("\xc3\xa9"), "\"\xc3\xa9\"");
}

}  // namespace
}  // namespace framework::core
