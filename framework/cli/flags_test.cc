/*
 * Runs argument lists through ParseFlags and compares the positional arguments, typed values,
 * exact error texts, usage table and duration texts. The fixture owns a set of seven flags and
 * passes its two lookups, by long name and by shorthand, to the parser. Values and Changed marks
 * stay in that set, so a test builds a new fixture for each parse whose values it inspects.
 */
#include "framework/cli/flags.h"

#include <gtest/gtest.h>

namespace framework::cli {
namespace {

struct Set {
  FlagSet fs;
  Set() {
    fs.Bool("long", "l", false, "long output");
    fs.Bool("quiet", "q", false, "quiet");
    fs.String("output", "o", "text", "Output format");
    fs.Int("count", "c", 0, "how many");
    // The back-quoted word becomes the placeholder in the usage text, shown as --limit number; the
    // empty shorthand leaves a long form only.
    fs.Uint("limit", "", 5, "max `number` of items");
    fs.Duration("timeout", "", std::chrono::seconds(90), "wait");
    fs.StringSlice("tags", "t", {}, "tags");
  }
  errors::Result<std::vector<std::string>> Parse(std::vector<std::string> args) {
    return ParseFlags(args, [&](std::string_view n) { return fs.Lookup(n); },
                      [&](std::string_view s) { return fs.ShorthandLookup(s); });
  }
};

TEST(ParseFlags, Forms) {
  Set s;
  // In the group -qc7, q takes no value, so c follows and takes the rest, 7. 0x10 is read as
  // hexadecimal, 16. The second tags flag appends z to x and y, and what follows the bare -- is
  // positional even when it looks like a flag.
  auto pos = s.Parse({"a", "--long", "-o", "json", "b", "-qc7", "--limit=0x10", "--tags", "x,y", "-t=z", "--",
                      "--count", "-x"});
  ASSERT_TRUE(pos.has_value()) << pos.error().Message();
  EXPECT_EQ(*pos, (std::vector<std::string>{"a", "b", "--count", "-x"}));
  EXPECT_TRUE(s.fs.GetBool("long").value());
  EXPECT_TRUE(s.fs.GetBool("quiet").value());
  EXPECT_EQ(s.fs.GetString("output").value(), "json");
  EXPECT_EQ(s.fs.GetInt("count").value(), 7);
  EXPECT_EQ(s.fs.GetUint("limit").value(), 16u);
  EXPECT_EQ(s.fs.GetStringSlice("tags").value(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(s.fs.Lookup("output")->Changed);
  EXPECT_FALSE(s.fs.Lookup("timeout")->Changed);

  Set t;
  // 1h2m3.5s is 3600 + 120 + 3.5 = 3723.5 seconds, hence the nanoseconds expected below.
  ASSERT_TRUE(t.Parse({"-ojson", "--long=false", "--timeout", "1h2m3.5s"}).has_value());
  EXPECT_EQ(t.fs.GetString("output").value(), "json");
  EXPECT_FALSE(t.fs.GetBool("long").value());
  EXPECT_EQ(t.fs.GetDuration("timeout").value(), std::chrono::nanoseconds(3723500000000));
  EXPECT_FALSE(t.fs.GetInt("output").has_value());  // wrong type
}

TEST(ParseFlags, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-lx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"--count", "abc"}, "invalid argument \"abc\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"--count=9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"-c, --count\" flag: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {{"--limit=-1"}, "invalid argument \"-1\" for \"--limit\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {{"--long=maybe"}, "invalid argument \"maybe\" for \"-l, --long\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"--timeout=5"}, "invalid argument \"5\" for \"--timeout\" flag: time: missing unit in duration \"5\""},
  };
  // 9223372036854775808 is one more than the largest int64_t, so it is out of range and not a
  // syntax error.
  for (const auto& c : cases) {
    Set s;
    auto r = s.Parse(c.args);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Message(), c.text);
  }
  Set s;
  // Neither h nor help is registered in the set, yet both give ErrHelp and not the unknown flag
  // error.
  EXPECT_EQ(s.Parse({"-h"}).error(), ErrHelp);
  EXPECT_EQ(s.Parse({"--help"}).error(), ErrHelp);
}

// Rows are sorted by long name, and zero defaults (0, false, an empty list) are left out; a flag
// with no shorthand is indented so that the long names line up.
TEST(FlagUsages, AlignedSortedWithDefaults) {
  Set s;
  EXPECT_EQ(s.fs.FlagUsages(),
            "  -c, --count int          how many\n"
            "      --limit number       max number of items (default 5)\n"
            "  -l, --long               long output\n"
            "  -o, --output string      Output format (default \"text\")\n"
            "  -q, --quiet              quiet\n"
            "  -t, --tags strings       tags\n"
            "      --timeout duration   wait (default 1m30s)\n");
}

TEST(Duration, TextForms) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {{0, "0s"}, {1500, "1.5µs"}, {300000000, "300ms"}, {90000000000, "1m30s"},
               {3600000000000, "1h0m0s"}, {-1500000000, "-1.5s"}, {12, "12ns"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(c.ns)), c.text);
    EXPECT_EQ(ParseDuration(c.text).value().count(), c.ns) << c.text;
  }
  // Refused in turn: no text, a unit without a number, an unknown unit, digits after the unit, a
  // doubled sign.
  for (const char* bad : {"", "s", "1x", "1.s5", "--1s"}) EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
}

}  // namespace
}  // namespace framework::cli
