/*
 * Checks map flags at three levels: the typed constructors on a bare flag set, the flags bound to
 * map fields of a full request, and composite maps whose values are messages. The first group
 * reads results through the map pointer returned at registration, the second through the built
 * request. Together they pin down the difference in failure handling: scalar maps commit an
 * occurrence as a whole, composite maps keep the pairs read before the bad piece.
 */
#include "framework/autocli/flag/maps/maps.h"

#include <gtest/gtest.h>

#include "framework/autocli/flag/testutil_test.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag::maps {
namespace {

namespace tp = ::testpb::autocli;

// A command line of one flag set.
errors::Error parse(cli::FlagSet& fs, const std::vector<std::string>& args) {
  // The lambdas capture the flag set by reference, so repeated calls on the same set continue from
  // the values left by earlier ones.
  auto r = cli::ParseFlags(
      args, [&](std::string_view n) { return fs.Lookup(n); }, [&](std::string_view s) { return fs.ShorthandLookup(s); });
  return r ? errors::Error() : r.error();
}

TEST(MapFlags, FamilyPairsOverOccurrences) {
  cli::FlagSet fs;
  auto* m = StringToUint32P(fs, "m", "", {{"default", 1}}, "");
  EXPECT_EQ(fs.Lookup("m")->Value->Type(), "stringToUint32");
  EXPECT_EQ(*m, (std::map<std::string, uint32_t>{{"default", 1}}));
  // The first occurrence drops the default entry and stores k1=1 and k2=2; the second merges,
  // overwriting k1 alone.
  ASSERT_FALSE(parse(fs, {"--m", "k1=1,k2=2", "--m", "k1=3"}));
  EXPECT_EQ(*m, (std::map<std::string, uint32_t>{{"k1", 3}, {"k2", 2}}));
  // A failing occurrence changes nothing.
  EXPECT_EQ(parse(fs, {"--m", "k3=4,k1"}).Message(),
            "invalid argument \"k3=4,k1\" for \"--m\" flag: k1 must be formatted as key=value");
  // k3=4 was well formed but is absent, because the piece after it failed before the merge.
  EXPECT_EQ(*m, (std::map<std::string, uint32_t>{{"k1", 3}, {"k2", 2}}));
  EXPECT_EQ(fs.Lookup("m")->Value->String(), "");

  struct Case {
    std::string type, in, error;  // error empty: accepted
  } cases[] = {
      {"int32ToString", "1=b=c", ""},
      {"uint32ToString", "-1=x", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"uint32ToString", "4294967296=x", "strconv.ParseUint: parsing \"4294967296\": value out of range"},
      {"int32ToString", "0x1=x", "strconv.ParseInt: parsing \"0x1\": invalid syntax"},
      {"boolToBool", "T=False,0=1", ""},
      {"boolToBool", "yes=1", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"int64ToUint64", "-9223372036854775808=18446744073709551615", ""},
      {"uint64ToInt32", "1=2147483648", "strconv.ParseInt: parsing \"2147483648\": value out of range"},
  };
  // The type text selects the constructor, and the check on Type() confirms that the registered
  // name matches it. A new case with another type needs its own line here, or Lookup finds no
  // flag.
  for (const auto& c : cases) {
    cli::FlagSet set;
    if (c.type == "int32ToString") Int32ToStringP(set, "f", "", {}, "");
    if (c.type == "uint32ToString") Uint32ToStringP(set, "f", "", {}, "");
    if (c.type == "boolToBool") BoolToBoolP(set, "f", "", {}, "");
    if (c.type == "int64ToUint64") Int64ToUint64P(set, "f", "", {}, "");
    if (c.type == "uint64ToInt32") Uint64ToInt32P(set, "f", "", {}, "");
    EXPECT_EQ(set.Lookup("f")->Value->Type(), c.type);
    // Set is called directly, so the expected text is the bare parser error without the "invalid
    // argument" prefix added during command-line parsing.
    auto err = set.Lookup("f")->Value->Set(c.in);
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.type << " " << c.in;
  }
  cli::FlagSet one;
  auto* eq = Int32ToStringP(one, "f", "", {}, "");
  ASSERT_FALSE(one.Lookup("f")->Value->Set("1=b=c"));
  // Only the first "=" separates, so the second one belongs to the value.
  EXPECT_EQ(*eq, (std::map<int32_t, std::string>{{1, "b=c"}}));
}

TEST(MapFlags, TextToTextAndTextToInteger) {
  cli::FlagSet fs;
  auto* text = StringToStringP(fs, "t", "", {}, "");
  auto* ints = StringToInt64P(fs, "i", "", {}, "");
  // One "=": a single pair, its quotes gone and its commas kept.
  ASSERT_FALSE(parse(fs, {"--t", "\"a=x,y\"", "--t", "b=1,\"c=2,3\"", "--i", "a=-5,b=0"}));
  // a comes from the single-pair path with its outer quotes stripped. The second occurrence has
  // two "=" and goes through the quoted-value split, which protects the comma in 2,3.
  EXPECT_EQ(*text, (std::map<std::string, std::string>{{"a", "x,y"}, {"b", "1"}, {"c", "2,3"}}));
  EXPECT_EQ(*ints, (std::map<std::string, int64_t>{{"a", -5}, {"b", 0}}));
  EXPECT_EQ(fs.Lookup("t")->Value->Type(), "stringToString");
  EXPECT_EQ(fs.Lookup("i")->Value->Type(), "stringToInt64");
  // No "=" at all, so the text is split at the comma and the first piece, a, is the one named in
  // the error.
  EXPECT_EQ(fs.Lookup("t")->Value->Set("a,b").Message(), "a must be formatted as key=value");
  EXPECT_EQ(fs.Lookup("i")->Value->Set("a").Message(), "a must be formatted as key=value");
}

TEST(MapFlags, MapFieldsOfTheRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string request;  // empty: `error`
    std::string error;
  } cases[] = {
      {{"--str-map", "a=1", "--int32-str-map", "1=b=c", "--bool-uint64-map", "true=7"},
       "str_map { key: \"a\" value: \"1\" } int32_str_map { key: 1 value: \"b=c\" } bool_uint64_map { key: true value: "
       "7 }",
       ""},
      // fixed64 keys read as uint64.
      {{"--fixed64-str-map", "18446744073709551615=x"}, "fixed64_str_map { key: 18446744073709551615 value: \"x\" }", ""},
      {{"--coin-map", "a=10stake,b=5token"},
       "coin_map { key: \"a\" value { denom: \"stake\" amount: \"10\" } } coin_map { key: \"b\" value { denom: "
       "\"token\" amount: \"5\" } }",
       ""},
      {{"--coin-map", "a=10stake", "--coin-map", "a=3atom"}, "coin_map { key: \"a\" value { denom: \"atom\" amount: \"3\" } }",
       ""},
      {{"--uint32-str-map", "-1=x"}, "",
       "invalid argument \"-1=x\" for \"--uint32-str-map\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {{"--coin-map", "a=10"}, "", "invalid argument \"a=10\" for \"--coin-map\" flag: invalid input format"},
  };
  // A fresh command per case keeps pairs from one row out of the next, as map flags accumulate
  // over occurrences.
  for (const auto& c : cases) {
    testutil::Cmd cmd;
    ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
    testutil::ExpectEcho(cmd, c.args, c.request, c.error);
  }

  // Double values: no map flag.
  testutil::Cmd cmd;
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  // The request builds without error although this field gets no flag.
  EXPECT_EQ(cmd.flags.Lookup("double-map"), nullptr);
  cli::FlagSet fs;
  EXPECT_EQ(bindSimpleMapFlag(fs, google::protobuf::FieldDescriptor::TYPE_STRING,
                              google::protobuf::FieldDescriptor::TYPE_DOUBLE, "x", "", ""),
            nullptr);
  // The null result must come without a side effect: nothing may have been registered under the
  // name.
  EXPECT_EQ(fs.Lookup("x"), nullptr);
}

// Calls Set on the holder directly, so that its state can be inspected after the error.
TEST(MapFlags, CompositePairsStayBeforeAFailingPiece) {
  testutil::Cmd cmd;
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  cli::Flag* f = cmd.flags.Lookup("coin-map");
  EXPECT_EQ(f->Value->Set("a=10stake,b").Message(), "invalid format, expected key=value");
  EXPECT_EQ(f->Value->String(), "map[a:denom: \"stake\" amount: \"10\"]");
  // The descriptor is reached through the message type of the first binding, which requires at
  // least one binding to exist.
  const auto* coinMap = cmd.binder->flagBindings().front().field->containing_type()->FindFieldByName("coin_map");
  for (const auto& b : cmd.binder->flagBindings()) {
    if (b.field != coinMap) continue;
    // Get starts from an empty map, so the size counts just the pair stored before the failing
    // piece.
    auto v = b.hasValue->Get(MapValue{});
    ASSERT_TRUE(v);
    EXPECT_EQ(std::get<MapValue>(v->V).size(), 1u);
  }
}

}  // namespace
}  // namespace framework::autocli::flag::maps
