#include "core/genesis/genesis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/genesis/json_format.h"
#include "framework/core/json.h"

namespace core::genesis {
namespace {

TEST(GenesisJSON, SourceAndTarget) {
  auto src = SourceFromRawJSON(R"({"a": [1, 2], "b": "x"})");
  ASSERT_TRUE(src);
  auto a = (*src)("a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(*(*a)->ReadAll(), "[1, 2]");
  auto none = (*src)("c");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  EXPECT_FALSE(SourceFromRawJSON("[]"));
  EXPECT_FALSE(SourceFromRawJSON("{"));

  RawJSONTarget t;
  auto target = t.Target();
  for (auto [field, text] : {std::pair{"b", "{}"}, std::pair{"a", "1"}, std::pair{"a", "{\"k\":[1,\"<\"]}"}}) {
    auto w = target(field);
    ASSERT_TRUE(w);
    ASSERT_FALSE((*w)->Write(text));
    ASSERT_FALSE((*w)->Close());
  }
  EXPECT_EQ(*t.JSON(), "{\n  \"a\": {\n    \"k\": [\n      1,\n      \"\\u003c\"\n    ]\n  },\n  \"b\": {}\n}");
  auto w = target("bad");
  ASSERT_FALSE((*w)->Write("{"));
  ASSERT_FALSE((*w)->Close());
  EXPECT_FALSE(t.JSON());
}

TEST(GenesisJSON, CompactKeepsStringsAndEscapesHTML) {
  EXPECT_EQ(*CompactJSON(" { \"a b\" : [ 1 , \"x\\\" <&>\u2028\" ] } "), "{\"a b\":[1,\"x\\\" \\u003c\\u0026\\u003e\\u2028\"]}");
  EXPECT_FALSE(CompactJSON("[1,"));
  // Escapes next to rewritten bytes, another character led by 0xE2 (the euro
  // sign), U+2029, and blanks inside strings kept.
  EXPECT_EQ(CompactValidJSON("[ \"\\\\<\\\">\u20ac \u2029\" , \"\" ]"),
            "[\"\\\\\\u003c\\\"\\u003e\u20ac \\u2029\",\"\"]");
  // Rewritten bytes at every place of 16-byte blocks, an escaped quote among
  // them (expected text: the input with Python's str.replace per character).
  EXPECT_EQ(CompactValidJSON("[\"aaaaaaaaaaaaaaaaaaaa<bbbbbbbbbbbbbbbbb\u2028ccccccccccccccc&\\\"dddddddddddddddd>\u20ac\"]"),
            "[\"aaaaaaaaaaaaaaaaaaaa\\u003cbbbbbbbbbbbbbbbbb\\u2028ccccccccccccccc\\u0026\\\"dddddddddddddddd\\u003e\u20ac\"]");
  // A text cut after a backslash or inside a lead byte's sequence.
  EXPECT_EQ(CompactValidJSON("\"a\\"), "\"a\\");
  EXPECT_EQ(CompactValidJSON("\"\xE2\x80"), "\"\xE2\x80");
}

// Embedding a value at a depth writes exactly what compacting it and
// indenting the whole document did: checked over layouts the exporter writes
// and others, strings holding the rewritten characters, escapes next to
// them, and empty containers.
TEST(GenesisJSON, EmbeddedIndentMatchesCompactThenIndent) {
  const std::string long_run(40, 'x');
  const std::vector<std::string> cases = {
      "{}",
      "[]",
      "1",
      "\"<&>\"",
      "{\n  \"bank\": {\n    \"balances\": [],\n    \"params\": {}\n  },\n  \"auth\": null\n}",
      " { \"a b\" : [ 1 , -2.5e3 , true , false , null , \"x\\\" <&>\u2028\u2029\u20ac\" ] }\t\r\n",
      "[{\"k\":[[],{},[{}]]},\"" + long_run + "<" + long_run + "&\\\\>" + long_run + "\u2028\"]",
      "{\"memo\":\"\\u003c already escaped \\\" then <\",\"n\":[0,1e-7,{\"deep\":{\"er\":[\"" + long_run + "\"]}}]}",
      "[\"\xE2\x82\xAC\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7\"]",
  };
  for (const auto& in : cases) {
    const std::string old = IndentJSON("{\"x\":" + CompactValidJSON(in) + "}", "  ");
    std::string doc = "{\n  \"x\": ";
    AppendIndentedValidJSON(doc, in, "  ", "  ");
    doc += "\n}";
    EXPECT_EQ(doc, old) << in;
  }
}

// Moving the lines of an indented text matches re-indenting it, also where
// the text is long enough to be written in several blocks and the
// characters that become escapes sit at every offset around a block's end.
TEST(GenesisJSON, MovedLinesMatchReindentingAcrossBlocks) {
  for (size_t shift = 0; shift < 64; ++shift) {
    std::string compact = "[\"" + std::string(shift, 'p') + "\"";
    while (compact.size() < 64 * 1024) compact += ",\"ab\u2028<c>&d\u2029e\u20ac\",{\"k\":[]}";
    compact += "]";
    const std::string laid_out = framework::core::IndentJSON(compact, "", "  ");
    std::string moved = "{";
    AppendLaidOutValidJSON(moved, laid_out, "  ");
    std::string reindented = "{";
    AppendIndentedValidJSON(reindented, laid_out, "  ", "  ");
    ASSERT_EQ(moved, reindented) << shift;
  }
}

}  // namespace
}  // namespace core::genesis
