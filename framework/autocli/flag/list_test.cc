/*
 * Drives the list flags through a whole command line: a command is built for the echo request,
 * arguments are parsed, and the resulting request or error text is compared with the expected one.
 * The first test covers splitting, quoting, base prefixes and range refusals; the second checks
 * what the flag holders render as text after a run. Every case builds its own command, since
 * occurrences accumulate inside a flag's holder.
 */
#include "framework/autocli/flag/list.h"

#include <gtest/gtest.h>

#include "framework/autocli/flag/testutil_test.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag {
namespace {

namespace tp = ::testpb::autocli;

// Accepted and refused inputs share one table so the limits can be compared: 0x10 reads as 16 for
// a signed field but is a syntax error for an unsigned one.
TEST(ListFlags, OccurrencesAndItems) {
  struct Case {
    std::vector<std::string> args;
    std::string request;  // empty: `error`
    std::string error;
  } cases[] = {
      {{"--strings", "a,b", "--strings", "c"}, "strings: \"a\" strings: \"b\" strings: \"c\"", ""},
      {{"--strings", "\"a,b\""}, "strings: \"a,b\"", ""},
      {{"--strings", "\"say \"\"hi\"\"\",x"}, "strings: \"say \\\"hi\\\"\" strings: \"x\"", ""},
      {{"--strings", ""}, "", ""},
      {{"--uint32-s", "7,8"}, "uint32s: 7 uint32s: 8", ""},
      {{"--fixed64-s", "18446744073709551615"}, "fixed64s: 18446744073709551615", ""},
      {{"--int64-s", "-1,0x10", "--int32-s", "0b11"}, "int64s: -1 int64s: 16 int32s: 3", ""},
      {{"--bools", "'true', false ,`1`"}, "bools: true bools: false bools: true", ""},
      // Coins: one per occurrence, as typed.
      {{"--coins", "10stake", "--coins", "5token"},
       "coins { denom: \"stake\" amount: \"10\" } coins { denom: \"token\" amount: \"5\" }", ""},
      {{"--enums", "one", "--enums", "five"}, "enums: ENUM_ONE enums: ENUM_FIVE", ""},
      {{"--messages", "{\"bar\":\"x\"}"}, "messages { bar: \"x\" }", ""},
      // Items of 32-bit fields are read as 64-bit numbers; one that does not
      // fit is refused rather than cut to 0.
      {{"--uint32-s", "4294967296"}, "", "value 4294967296 out of range for uint32s"},
      {{"--uint32-s", "0x10"}, "",
       "invalid argument \"0x10\" for \"--uint32-s\" flag: strconv.ParseUint: parsing \"0x10\": invalid syntax"},
      {{"--uint32-s", "-1"}, "",
       "invalid argument \"-1\" for \"--uint32-s\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {{"--int32-s", "2147483648"}, "",
       "invalid argument \"2147483648\" for \"--int32-s\" flag: strconv.ParseInt: parsing \"2147483648\": value out "
       "of range"},
      {{"--strings", "a\"b"}, "",
       "invalid argument \"a\"b\" for \"--strings\" flag: parse error on line 1, column 2: bare \" in "
       "non-quoted-field"},
      {{"--coins", "10stake,5token"}, "",
       "invalid argument \"10stake,5token\" for \"--coins\" flag: coin flag must be a single coin, specific multiple "
       "coins with multiple flags or spaces"},
  };
  for (const auto& c : cases) {
    testutil::Cmd cmd;
    // Build returns an error that tests true on failure, so ASSERT_FALSE means the command was
    // built.
    ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
    testutil::ExpectEcho(cmd, c.args, c.request, c.error);
  }
}

TEST(ListFlags, TypesAndRendering) {
  testutil::Cmd cmd;
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  // The single occurrence a,b yields two items, and t is rendered back as true rather than as
  // typed.
  ASSERT_TRUE(cmd.Run<tp::EchoRequest>({"--coins", "10stake", "--strings", "a,b", "--bools", "t"}));
  EXPECT_EQ(cmd.flags.Lookup("coins")->Value->String(), "[denom: \"stake\" amount: \"10\"]");
  EXPECT_EQ(cmd.flags.Lookup("strings")->Value->String(), "[a,b]");
  EXPECT_EQ(cmd.flags.Lookup("bools")->Value->String(), "[true]");
  // Without an occurrence the integer list renders as empty brackets, while the enum list below
  // renders as empty text.
  EXPECT_EQ(cmd.flags.Lookup("int64-s")->Value->String(), "[]");
  EXPECT_EQ(cmd.flags.Lookup("enums")->Value->String(), "");
}

}  // namespace
}  // namespace framework::autocli::flag
