/*
 * Checks that ParseJSON keeps source text beside decoded values, that WriteJSON gives the same
 * members back in compact form, and that malformed or too deeply nested text yields an error
 * result.
 */
#include "framework/core/json_value.h"

#include <gtest/gtest.h>

namespace framework::core {
namespace {

TEST(JSONValue, KeepsRawTextOfMembers) {
  auto v = ParseJSON(R"( {"a": "x\"y", "b" : [1, {"c":null}], "n": -1.5e3, "t": true} )");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  ASSERT_TRUE(v->IsObject());
  ASSERT_EQ(v->members.size(), 4u);
  // The raw text keeps its quotes and backslash, while text holds the three decoded characters: x,
  // a quote and y.
  EXPECT_EQ(v->members[0].second.raw, R"("x\"y")");
  EXPECT_EQ(v->members[0].second.text, "x\"y");
  EXPECT_EQ(v->members[1].second.raw, R"([1, {"c":null}])");
  EXPECT_EQ(v->members[2].second.text, "-1.5e3");
  EXPECT_TRUE(v->Find("t")->boolean);
  EXPECT_EQ(WriteJSON(*v), R"({"a":"x\"y","b":[1,{"c":null}],"n":-1.5e3,"t":true})");
}

TEST(JSONValue, RejectsMalformedInput) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "-", "tru", "\"abc", "{} x", "[1 2]",
                          "{\"a\":1,}", "\"\x01\""}) {
    EXPECT_FALSE(ParseJSON(bad).has_value()) << bad;
  }
}

TEST(JSONValue, RefusesExcessiveNesting) {
  // 266 opening brackets pass the limit of 256; the closing ones balance them, so depth is the
  // only reason to refuse.
  std::string deep(kMaxJSONDepth + 10, '[');
  deep += std::string(kMaxJSONDepth + 10, ']');
  auto v = ParseJSON(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().Message().find("exceeded max depth"), std::string::npos);
  std::string ok(50, '[');
  ok += std::string(50, ']');
  EXPECT_TRUE(ParseJSON(ok).has_value());
}

}  // namespace
}  // namespace framework::core
