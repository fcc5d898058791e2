/*
 * Tests coins at two levels: the parse functions over a table of texts, then whole command lines
 * whose coins end up in a request message. The second level also fixes the error text the user
 * sees, in which the flag layer puts the argument and flag name before the coin error.
 */
#include "framework/autocli/flag/coin.h"

#include <gtest/gtest.h>

#include "framework/autocli/flag/testutil_test.h"
#include "framework/autocli/internal/coins.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag {
namespace {

namespace tp = ::testpb::autocli;

TEST(CoinFlags, ParseCoin) {
  struct Case {
    // An empty error marks a text that must parse; for the others only the error message is
    // compared.
    std::string in, amount, denom, error;
  } cases[] = {
      {"1000stake", "1000", "stake", ""},
      {"  10uatom ", "10", "uatom", ""},
      {"1.5token", "1.5", "token", ""},
      {"007ibc/27394FB092D2ECCD56123C74F36E4C1F926001CEADA9CA97EA622B25F41E5EB2", "007",
       "ibc/27394FB092D2ECCD56123C74F36E4C1F926001CEADA9CA97EA622B25F41E5EB2", ""},
      {"5a:b.c_d-e", "5", "a:b.c_d-e", ""},
      {"10ab", "", "", "invalid input format"},  // a two-character denomination
      {"10", "", "", "invalid input format"},
      {"stake", "", "", "invalid input format"},
      {"1.stake", "", "", "invalid input format"},
      {"-1stake", "", "", "invalid input format"},
      {"10 stake", "", "", "invalid input format"},
      {"10" + std::string(129, 'a'), "", "", "invalid input format"},
      {"", "", "", "empty input when parsing coin"},
      {" \t", "", "", "empty input when parsing coin"},
  };
  for (const auto& c : cases) {
    // Both parsers get each text and must agree, so ParseCoin too accepts "1.5token" and keeps the
    // amount as typed, as the leading zeros of "007" show.
    auto coin = internal::ParseCoin(c.in);
    auto dec = internal::ParseDecCoin(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(coin) << c.in;
      EXPECT_EQ(coin.error().Message(), c.error) << c.in;
      EXPECT_EQ(dec.error().Message(), c.error) << c.in;
      continue;
    }
    ASSERT_TRUE(coin) << c.in << ": " << coin.error().Message();
    EXPECT_EQ(coin->amount(), c.amount);
    EXPECT_EQ(coin->denom(), c.denom);
    EXPECT_EQ(dec->amount(), c.amount);
    EXPECT_EQ(dec->denom(), c.denom);
  }
  // The upper bound of the denomination: 128 letters pass here, while the table refuses 129.
  EXPECT_TRUE(internal::ParseCoin("10" + std::string(128, 'a')));
}

TEST(CoinFlags, OneCoinPerFlag) {
  testutil::Cmd cmd;
  // Build returns an error, so false means that it succeeded.
  ASSERT_FALSE(cmd.Build(tp::EchoRequest::default_instance()));
  auto req = cmd.Run<tp::EchoRequest>({"--a-coin", "1.5token", "--a-dec-coin", "0.25stake"});
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->a_coin().ShortDebugString(), "denom: \"token\" amount: \"1.5\"");
  EXPECT_EQ(req->a_dec_coin().ShortDebugString(), "denom: \"stake\" amount: \"0.25\"");
  EXPECT_EQ(cmd.flags.Lookup("a-coin")->Value->String(), "denom: \"token\" amount: \"1.5\"");

  testutil::Cmd bad;
  ASSERT_FALSE(bad.Build(tp::EchoRequest::default_instance()));
  auto failed = bad.Run<tp::EchoRequest>({"--a-coin", "10stake,5token"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "invalid argument \"10stake,5token\" for \"--a-coin\" flag: coin flag must be a single coin, specific "
            "multiple coins with multiple flags or spaces");
  // The same command runs again after a failed run, and the message must name only the new flag
  // and its argument.
  auto two = bad.Run<tp::EchoRequest>({"--a-dec-coin", "10ab"});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "invalid argument \"10ab\" for \"--a-dec-coin\" flag: invalid input format");
  // Never set: no coin, and nothing shown.
  testutil::Cmd unset;
  ASSERT_FALSE(unset.Build(tp::EchoRequest::default_instance()));
  EXPECT_EQ(unset.flags.Lookup("a-coin")->Value->String(), "");
}

}  // namespace
}  // namespace framework::autocli::flag
