/*
 * Runs query commands against a fake connection and checks both ends: the method, request and
 * height that reach the connection, and the text printed from its reply. Fixture builds the bank
 * service's commands and keeps the registration error, which a test checks before running
 * anything. The output tests call MarshalQueryResponse directly for single values, and run an echo
 * command to see how a stored output format and the "output" flag combine.
 */
#include "framework/autocli/query.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/duration.pb.h>
#include <gtest/gtest.h>

#include <sstream>

#include "framework/autocli/testutil_test.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "halvoro/base/v1beta1/coin.pb.h"
#include "framework/client/cmd.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli {
namespace {

namespace ac = ::halvoro::autocli::v1;

namespace bankpb = ::halvoro::bank::v1beta1;
using cli::Command;
using testutil::FakeConn;
using testutil::kAddr;

// Two balances for every AllBalances call.
void twoBalances(const google::protobuf::Message&, google::protobuf::Message& reply) {
  // The cast needs the generated class, so it also relies on the command creating its reply as
  // that class. Replies of other methods are left empty.
  if (auto* r = dynamic_cast<bankpb::QueryAllBalancesResponse*>(&reply)) {
    auto* a = r->add_balances();
    a->set_denom("stake");
    a->set_amount("250");
    r->mutable_pagination()->set_total(1);
  }
}

// The bank command is the root of its own tree, so arguments start at the method command's name.
// The connection is shared with the builder, so a test can still change its behaviour after the
// commands are made.
struct Fixture {
  std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
  Command bank;
  std::ostringstream out;

  explicit Fixture(const ac::ServiceCommandDescriptor& d) {
    conn->answer = twoBalances;
    Builder b = testutil::NewBuilder(conn);
    bank.Use = "bank";
    err = AddQueryServiceCommands(b, bank, d);
    bank.SetOut(&out);
    bank.SetErr(&out);
  }
  errors::Error run(std::vector<std::string> args) {
    // Cleared first, so `out` holds the text of the latest run alone.
    out.str("");
    return bank.ExecuteArgs(args);
  }
  // Returns null for a name without a command, which is how the tests see that a method was
  // skipped.
  Command* sub(const std::string& name) {
    for (const auto& c : bank.Commands()) {
      if (c->Name() == name) return c.get();
    }
    return nullptr;
  }
  errors::Error err;
};

// One method with a positional argument and one that is skipped. The service's other methods have
// no entry and get commands with default names and texts.
ac::ServiceCommandDescriptor bankQuery() {
  ac::ServiceCommandDescriptor d;
  d.set_service("halvoro.bank.v1beta1.Query");
  auto* o = d.add_rpc_command_options();
  o->set_rpc_method("AllBalances");
  o->set_use("balances [address]");
  o->add_positional_args()->set_proto_field("address");
  auto* skipped = d.add_rpc_command_options();
  skipped->set_rpc_method("Balance");
  skipped->set_skip(true);
  return d;
}

// The cases also pin down smaller rules: "0x10" is read as 16, a request without page flags still
// carries an empty pagination, and the 64-bit total prints as a string. JSON keeps the declaration
// order (denom, amount), while YAML sorts its keys (amount, denom).
TEST(AutoCLIQueryCmd, BalancesCallsTheMethodAndPrintsItsAnswer) {
  // A command tree per run: parsed flags stay set in the tree.
  struct Case {
    std::vector<std::string> args;
    std::string request, height, out;
  } cases[] = {
      // Two-space indentation, fields in declaration order.
      {{"balances", kAddr, "--page-limit", "5", "--resolve-denom", "--height", "7", "-o", "json"},
       "address: \"" + kAddr + "\" pagination { limit: 5 } resolve_denom: true",
       "7",
       "{\n  \"balances\": [\n    {\n      \"denom\": \"stake\",\n      \"amount\": \"250\"\n    }\n  ],\n"
       "  \"pagination\": {\n    \"total\": \"1\"\n  }\n}\n"},
      {{"balances", kAddr, "-o", "json", "--no-indent", "--page-offset", "0x10"},
       "address: \"" + kAddr + "\" pagination { offset: 16 }",
       "",
       "{\"balances\":[{\"denom\":\"stake\",\"amount\":\"250\"}],\"pagination\":{\"total\":\"1\"}}\n"},
      // "text", the default, is YAML.
      {{"balances", kAddr}, "address: \"" + kAddr + "\" pagination { }", "",
       "balances:\n- amount: \"250\"\n  denom: stake\npagination:\n  total: \"1\"\n"},
  };
  for (const auto& c : cases) {
    Fixture f(bankQuery());
    ASSERT_FALSE(f.err) << f.err.Message();
    ASSERT_FALSE(f.run(c.args)) << c.args.back();
    EXPECT_EQ(f.conn->method_, "/halvoro.bank.v1beta1.Query/AllBalances");
    EXPECT_EQ(f.conn->request_, c.request);
    // Empty unless --height was given, so a plain call must send no height header.
    EXPECT_EQ(f.conn->height_, c.height);
    EXPECT_EQ(f.out.str(), c.out);
  }
}

TEST(AutoCLIQueryCmd, CommandsFromTheServiceAndTheirFailures) {
  Fixture f(bankQuery());
  ASSERT_FALSE(f.err) << f.err.Message();
  // A method without options: its kebab name and the default short text;
  // one with skip set: no command.
  ASSERT_NE(f.sub("params"), nullptr);
  EXPECT_EQ(f.sub("params")->Short, "Execute the Params RPC method");
  ASSERT_NE(f.sub("denom-metadata-by-query-string"), nullptr);
  EXPECT_EQ(f.sub("balance"), nullptr);

  // "--fail" is not a flag of the command but a marker for the loop below. The expected errors are
  // matched as parts of the message, so "-1" just has to appear in the refusal of the page limit.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"balances"}, "accepts 1 arg(s), received 0"},
      {{"params", "extra"}, "accepts 0 arg(s), received 1"},
      {{"balances", kAddr, "--page-limit", "-1"}, "-1"},
      {{"balances", kAddr, "--fail"}, "node says no"},
  };
  for (const auto& c : cases) {
    Fixture g(bankQuery());
    // Sets the connection's failure from the marker, which is then dropped, so the command parses
    // normally and fails only at the call.
    g.conn->fail_ = c.args.back() == "--fail" ? "node says no" : "";
    std::vector<std::string> args = c.args;
    if (args.back() == "--fail") args.pop_back();
    auto err = g.run(args);
    ASSERT_TRUE(err) << c.args[0];
    EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
    // The error alone: no usage text.
    EXPECT_EQ(g.out.str().find("Usage:"), std::string::npos) << g.out.str();
  }

  // A misspelt method in the options must fail when the commands are added, not be ignored. The
  // same holds for an unknown service.
  ac::ServiceCommandDescriptor missing = bankQuery();
  missing.add_rpc_command_options()->set_rpc_method("NoSuchMethod");
  EXPECT_EQ(Fixture(missing).err.Message(),
            "rpc method \"NoSuchMethod\" not found for service \"halvoro.bank.v1beta1.Query\"");
  ac::ServiceCommandDescriptor unknown;
  unknown.set_service("halvoro.nothing.v1.Query");
  EXPECT_EQ(Fixture(unknown).err.Message(), "can't find service halvoro.nothing.v1.Query: not found");
}

// Both types print as a bare JSON string instead of an object, because the encoder has special
// encodings for them. For instance 1814400 s is 504 hours and prints as "504h0m0s", with hours as
// the largest unit.
TEST(AutoCLIOutput, DurationsAndDecimalCoinsInAnswers) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    std::string out;
  } durations[] = {
      {1814400, 0, "\"504h0m0s\""}, {90, 0, "\"1m30s\""},  {1, 500000000, "\"1.5s\""},
      {0, 1500000, "\"1.5ms\""},  {0, 0, "\"0s\""},       {-90, 0, "\"-1m30s\""},
  };
  for (const auto& c : durations) {
    google::protobuf::Duration d;
    d.set_seconds(c.seconds);
    d.set_nanos(c.nanos);
    auto json = MarshalQueryResponse(d, true);
    ASSERT_TRUE(json) << json.error().Message();
    EXPECT_EQ(*json, c.out) << c.seconds;
  }
  // A case has either `out` or `error` filled, and the loop branches on `error`. An empty amount
  // counts as zero and succeeds, but an empty denomination is refused.
  struct Coin {
    std::string amount, denom, out, error;
  } coins[] = {
      {"1", "ulumo", "\"0.000000000000000001ulumo\"", ""},
      {"1500000000000000000", "ulumo", "\"1.500000000000000000ulumo\"", ""},
      {"123000000000000000000", "stake", "\"123.000000000000000000stake\"", ""},
      {"500000000000000000", "stake", "\"0.500000000000000000stake\"", ""},
      {"", "stake", "\"0.000000000000000000stake\"", ""},
      {"-1", "ulumo", "", "invalid decimal coin -0.000000000000000001ulumo"},
      {"1", "", "", "invalid decimal coin 0.000000000000000001"},
      {"1", "9bad", "", "invalid decimal coin 0.0000000000000000019bad"},
      {"1x", "ulumo", "", "invalid amount: 0.00000000000000001x: "},
  };
  for (const auto& c : coins) {
    halvoro::base::v1beta1::DecCoin coin;
    coin.set_amount(c.amount);
    coin.set_denom(c.denom);
    auto json = MarshalQueryResponse(coin, true);
    if (!c.error.empty()) {
      ASSERT_FALSE(json) << *json;
      // Compared as a prefix, since for "1x" the decimal parser's own message follows the last
      // colon.
      const std::string prefix = "cannot marshal response " + coin.ShortDebugString() + ": " + c.error;
      EXPECT_TRUE(json.error().Message().starts_with(prefix)) << json.error().Message();
      continue;
    }
    ASSERT_TRUE(json) << json.error().Message();
    EXPECT_EQ(*json, c.out);
  }
}

// A test answer of every printed shape.
void echoAnswer(const google::protobuf::Message&, google::protobuf::Message& reply) {
  // The method under test answers with the same type it is asked with. Casting to a reference
  // throws if the reply is another class, so a mismatch cannot pass unnoticed. The enum is set
  // before the string, yet the JSON prints "a_string" first, following the declaration order.
  auto& r = dynamic_cast<testpb::autocli::EchoRequest&>(reply);
  r.set_an_enum(testpb::autocli::ENUM_TWO);
  r.set_a_string("z");
  r.mutable_duration()->set_seconds(1814400);
  r.mutable_a_dec_coin()->set_amount("1");
  r.mutable_a_dec_coin()->set_denom("ulumo");
  (*r.mutable_str_map())["k"] = "v";
}

TEST(AutoCLIOutput, FormatsOfTheAnswer) {
  struct Case {
    std::string stored;  // the client context's output format
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"", {"-o", "json", "--no-indent"},
       "{\"a_string\":\"z\",\"an_enum\":\"ENUM_TWO\",\"a_dec_coin\":\"0.000000000000000001ulumo\","
       "\"duration\":\"504h0m0s\",\"str_map\":{\"k\":\"v\"}}\n"},
      // The stored format wins over the flag's default, not over a given flag.
      {"json", {"--no-indent"}, "{\"a_string\":\"z\",\"an_enum\":\"ENUM_TWO\",\"a_dec_coin\":\"0.000000000000000001ulumo\","
       "\"duration\":\"504h0m0s\",\"str_map\":{\"k\":\"v\"}}\n"},
      {"json", {"-o", "text"},
       "a_dec_coin: 0.000000000000000001ulumo\na_string: z\nan_enum: ENUM_TWO\nduration: 504h0m0s\nstr_map:\n  k: v\n"},
  };
  for (const auto& c : cases) {
    // Everything is made anew for each case, since the stored context and the parsed flags both
    // stay with the tree.
    auto conn = std::make_shared<FakeConn>();
    conn->answer = echoAnswer;
    Command root;
    root.Use = "app";
    std::ostringstream out;
    root.SetOut(&out);
    ac::ServiceCommandDescriptor d;
    d.set_service("testpb.autocli.Query");
    ASSERT_FALSE(AddQueryServiceCommands(testutil::NewBuilder(conn), root, d));
    client::Context ctx;
    ctx.OutputFormat = c.stored;
    // Set on the root, while the command that runs is its sub-command "echo"; the "json" case
    // without -o passes only if the format reaches it from there.
    client::SetCmdClientContext(root, ctx);
    std::vector<std::string> args = {"echo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto err = root.ExecuteArgs(args);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(conn->method_, "/testpb.autocli.Query/Echo");
    EXPECT_EQ(out.str(), c.out);
  }
}

}  // namespace
}  // namespace framework::autocli
