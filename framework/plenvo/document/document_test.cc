/*
 * Checks the document model from the outside, mostly by parsing a text, editing it and comparing
 * what Format writes with exact expected text. One canonical text feeds the formatting, scanning
 * and removal tests, so a change to it moves the expectations of all three. Each test parses its
 * own Document, so edits in one cannot reach another. Within a test the edits do build on each
 * other, and the order of the calls matters.
 */
#include "framework/plenvo/document/document.h"

#include <gtest/gtest.h>

#include <sstream>

namespace framework::plenvo::document {
namespace {

// A text that fails to parse is recorded as a failure but does not stop the test: the caller gets
// an empty Document and goes on.
Document parsed(std::string_view text) {
  auto doc = Parse(text);
  EXPECT_TRUE(doc) << doc.error().Message() << "\n" << text;
  return doc ? *doc : Document{};
}

// Flattens a scan to one string per entry, "key=value", or "key (table)" where KV is null and the
// entry stands for the section itself.
std::vector<std::string> scannedKeys(const Document& doc) {
  std::vector<std::string> out;
  for (const auto& e : Scan(doc)) out.push_back(KeyString(e.FullKey) + (e.KV ? "=" + e.KV->Value : " (table)"));
  return out;
}

// A text in the canonical layout: header, a comment block, entries with and
// without comments, trailing comments, multi-line values, headings with
// their comment blocks, an array of tables, a comment block ending a table.
constexpr const char* kCanonical = R"(# header line
#
# after an empty comment

# about a
a = 1
b = "two"  # trailing

# about c
c = [
  1, # one
  2,
]
d = """
multi
line"""

#####
# banner
[t1]

# about x
x = { p = 1, q = { r = "s" } }
"quoted key" = 'lit'
y.z = true

# end of t1

[[arr]]
n = 1

[[arr]]
n = 2
)";

TEST(ConfigDocument, ACanonicalTextFormatsBackByteForByte) {
  const Document doc = parsed(kCanonical);
  EXPECT_EQ(Format(doc), kCanonical);
  // The header block, a, b, c and d. The "#####" lines are not a sixth item, because no empty line
  // parts them from [t1]; they belong to that heading.
  ASSERT_EQ(doc.Global.Items.size(), 5u);
  EXPECT_TRUE(doc.Global.Items[0].IsComment);
  EXPECT_EQ(doc.Global.Items[0].Comments, (std::vector<std::string>{"# header line", "#", "# after an empty comment"}));
  // Comment lines directly above an entry are its own.
  EXPECT_EQ(doc.Global.Items[1].KV.Comments, std::vector<std::string>{"# about a"});
  EXPECT_EQ(doc.Global.Items[2].KV.Comments, std::vector<std::string>{});
  EXPECT_EQ(doc.Global.Items[2].KV.Trailing, "# trailing");
  EXPECT_EQ(doc.Global.Items[3].KV.Comments, std::vector<std::string>{"# about c"});
  // A comment inside a multi-line value is part of the value's text, not a Trailing comment.
  EXPECT_EQ(doc.Global.Items[3].KV.Value, "[\n  1, # one\n  2,\n]");
  ASSERT_EQ(doc.Sections.size(), 3u);
  EXPECT_EQ(doc.Sections[0].Comments, (std::vector<std::string>{"#####", "# banner"}));
  EXPECT_TRUE(doc.Sections[1].IsArray);
}

TEST(ConfigDocument, TheLayoutRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Blank lines are the layout's, not the text's.
      {"a = 1\n\n\n\nb = 2\n", "a = 1\nb = 2\n"},
      {"# c\na = 1\n# d\nb = 2\n", "# c\na = 1\n\n# d\nb = 2\n"},
      // Comment lines trimmed; a heading after entries is set apart.
      {"   #   c   \na=1\n[t]\nk=2  #  x\n", "#   c\na = 1\n\n[t]\nk = 2  #  x\n"},
      // After a comment block, always an empty line.
      {"# alone\n\na = 1\nb = 2\n", "# alone\n\na = 1\nb = 2\n"},
      {"[t]\n# end\n", "[t]\n\n# end\n"},
      {"a.b = 1\n[ x . y ]\n", "a.b = 1\n\n[x.y]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Format(parsed(c.in)), c.out);
    // What Format writes reads back to itself.
    EXPECT_EQ(Format(parsed(c.out)), c.out);
  }
  // Lines given without "#" get one; an empty line is "#".
  Document doc;
  // KeyText is left empty here, yet the expected line reads "k = 1", so the key's text has to come
  // from Name.
  Insert(doc.Global, Entry{{"plain", "", "  # already"}, {"k"}, "", "1", "", {}, false}, false);
  EXPECT_EQ(Format(doc), "# plain\n#\n# already\nk = 1\n");
}

TEST(ConfigDocument, ScanReportsSectionsAndInlineMembers) {
  const Document doc = parsed(kCanonical);
  // Comment blocks yield nothing, and the dotted key y.z gives t1.y.z with no separate entry for
  // t1.y.
  EXPECT_EQ(scannedKeys(doc),
            (std::vector<std::string>{"a=1", "b=\"two\"", "c=[\n  1, # one\n  2,\n]", "d=\"\"\"\nmulti\nline\"\"\"",
                                      "t1 (table)", "t1.x={ p = 1, q = { r = \"s\" } }", "t1.x.p=1",
                                      "t1.x.q={ r = \"s\" }", "t1.x.q.r=\"s\"", "t1.\"quoted key\"='lit'",
                                      "t1.y.z=true", "arr (table)", "arr.n=1", "arr (table)", "arr.n=2"}));
  // Full keys carry no array index, so arr.n matches in both [[arr]] sections.
  EXPECT_EQ(Find(doc, {"arr", "n"}).size(), 2u);
  EXPECT_EQ(Find(doc, {"t1", "quoted key"}).size(), 1u);
  EXPECT_TRUE(Find(doc, {"t1", "nope"}).empty());
}

TEST(ConfigDocument, RemoveTakesAKeyAnInlineMemberOrASection) {
  Document doc = parsed(kCanonical);
  // Removing r empties q but keeps q itself, and the change has to reach the text of both
  // enclosing values: q becomes {} and x becomes { p = 1, q = {} }.
  EXPECT_TRUE(Remove(doc, {"t1", "x", "q", "r"}));
  EXPECT_EQ(Find(doc, {"t1", "x"})[0].KV->Value, "{ p = 1, q = {} }");
  EXPECT_TRUE(Remove(doc, {"t1", "x", "p"}));
  EXPECT_TRUE(Remove(doc, {"b"}));
  EXPECT_TRUE(Remove(doc, {"arr"}));  // the first of the two
  EXPECT_FALSE(Remove(doc, {"missing"}));
  const std::string text = Format(doc);
  EXPECT_NE(text.find("x = { q = {} }\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("b = "), std::string::npos) << text;
  // The section holding n = 1 went as a whole, heading included, and the second [[arr]] is
  // untouched.
  EXPECT_TRUE(text.ends_with("\n[[arr]]\nn = 2\n")) << text;
  EXPECT_EQ(text.find("n = 1"), std::string::npos) << text;
  // The result is still TOML.
  EXPECT_TRUE(Parse(text)) << text;
}

TEST(ConfigDocument, InsertGoesAfterTheLastEntryBeforeTrailingComments) {
  Document doc = parsed("# head\n\na = 1\n# about b\nb = 2\n\n# closing\n\n[t]\n");
  auto v = ParseValue("\"new\"  # why");
  ASSERT_TRUE(v) << v.error().Message();
  Entry e = *v;
  // ParseValue sees a value without a key, so the caller names the entry before inserting it.
  e.Name = {"c"};
  Insert(doc.Global, e, false);
  Entry replaced = *ParseValue("5");
  replaced.Name = {"a"};
  Insert(doc.Global, replaced, false);  // kept: no replacing asked
  EXPECT_EQ(Format(doc), "# head\n\na = 1\n\n# about b\nb = 2\nc = \"new\"  # why\n\n# closing\n\n[t]\n");
  Insert(doc.Global, replaced, true);
  EXPECT_EQ(Find(doc, {"a"})[0].KV->Value, "5");
  Table* t = FindTable(doc, {"t"});
  ASSERT_NE(t, nullptr);
  // Insert takes its entry by value, so e can go into a second table. [t] has no entries yet, and
  // c becomes its first.
  Insert(*t, e, false);
  EXPECT_TRUE(Format(doc).ends_with("[t]\nc = \"new\"  # why\n"));
  EXPECT_EQ(FindTable(doc, {}), &doc.Global);
  EXPECT_EQ(FindTable(doc, {"none"}), nullptr);
}

// A date and time parted by a space is one value, while "1 2" is two and is refused. A valid value
// followed by a new line and another entry is refused too, so a value's text cannot bring in
// further keys.
TEST(ConfigDocument, SingleValues) {
  struct Case {
    std::string text, value, trailing;
    bool ok;
  } cases[] = {
      {"true", "true", "", true},
      {"  42   # answer", "42", "# answer", true},
      {"\"1stake\"", "\"1stake\"", "", true},
      {"[1, 2]", "[1, 2]", "", true},
      {"{ a = 1 }", "{ a = 1 }", "", true},
      {"1979-05-27 07:32:00Z", "1979-05-27 07:32:00Z", "", true},
      {"1stake", "", "", false},
      {"\"open", "", "", false},
      {"1 2", "", "", false},
      {"", "", "", false},
      {"\"a\"\nb = 1", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseValue(c.text);
    ASSERT_EQ(static_cast<bool>(got), c.ok) << (got ? got->Value : got.error().Message());
    if (!c.ok) continue;
    EXPECT_EQ(got->Value, c.value);
    EXPECT_EQ(got->Trailing, c.trailing);
  }
}

TEST(ConfigDocument, KeysAndBrokenTexts) {
  EXPECT_EQ(KeyString({"a", "b-c_d", "with space", "dot.ted", ""}), "a.b-c_d.\"with space\".\"dot.ted\".\"\"");
  auto k = ParseKey(" a . \"b.c\" . 'd e' ");
  ASSERT_TRUE(k);
  // Spaces around the dots are dropped, and the dot inside the quotes does not split: "b.c" stays
  // one part.
  EXPECT_EQ(*k, (Key{"a", "b.c", "d e"}));
  EXPECT_FALSE(ParseKey("a..b"));
  // toml++ judges the text, and names its line.
  for (const char* bad : {"a = \n", "[t\n", "a = 1\na = 2\n", "a = [1,\n", "= 1\n", "a = 1 b\n"}) {
    // The repeated key "a = 1, a = 2" is well formed line by line and is refused for its meaning,
    // with a position like the syntax errors.
    auto doc = Parse(bad);
    ASSERT_FALSE(doc) << bad;
    EXPECT_TRUE(doc.error().Message().starts_with("line ")) << doc.error().Message();
  }
}

TEST(ConfigDocument, PlansLogTheirStepsInColumns) {
  Document doc = parsed("a = 1\n");
  // The first and third steps do the same removal. The first succeeds and takes a away, which
  // makes the third fail and end the plan before the fourth.
  Plan plan = {
      {"first", [](Document& d) { return Remove(d, {"a"}) ? errors::Error() : errors::New("gone"); }},
      {"", [](Document&) { return errors::Error(); }},
      {"a longer third step", [](Document& d) { return Remove(d, {"a"}) ? errors::Error() : errors::New("gone"); }},
      {"never run",
       [](Document&) -> errors::Error {
         ADD_FAILURE();
         return {};
       }},
  };
  std::ostringstream log;
  const errors::Error err = ApplyPlan(plan, doc, &log);
  // An Error is true when something failed, the reverse of a Result, which is true on success.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "gone");
  EXPECT_EQ(log.str(),
            "[1] first               | OK\n"
            "[2] (no description)    | OK\n"
            "[3] a longer third step | FAILED: gone\n");
  // The first column is 4 wide, from "ccc" plus one. The "d" ends no cell with a tab, so it does
  // not count towards the width of "bb". The empty line ends the columns, and x is padded to 2
  // rather than 4.
  EXPECT_EQ(AlignTabs("a\tbb\tc\nccc\td\n\nx\ty\n"), "a   bb c\nccc d\n\nx y\n");
}

}  // namespace
}  // namespace framework::plenvo::document
