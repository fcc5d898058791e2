// The part every generated command shares: the commands a service
// descriptor gives, their texts, the group run action and the signer
// hand-over.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <sstream>

#include "framework/autocli/common.h"
#include "framework/autocli/internal/version.h"
#include "framework/autocli/testutil_test.h"
#include "framework/client/cmd.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli {
namespace {

namespace ac = ::halvoro::autocli::v1;
using cli::Command;

std::vector<std::string> names(const Command& c) {
  std::vector<std::string> out;
  for (const auto& s : c.Commands()) {
    if (s->Name() != "help") out.push_back(s->Name());
  }
  return out;
}

ac::ServiceCommandDescriptor testQuery() {
  ac::ServiceCommandDescriptor d;
  d.set_service("testpb.autocli.Query");
  auto* echo = d.add_rpc_command_options();
  echo->set_rpc_method("Echo");
  echo->set_use("echo [a-string] [coins...]");
  echo->set_long_("Echoes the request");
  echo->set_example("app q test echo hi 1stake");
  echo->add_alias("e");
  echo->add_suggest_for("ehco");
  echo->set_deprecated("use params");
  echo->set_version("1.2");
  echo->add_positional_args()->set_proto_field("a_string");
  auto* coins = echo->add_positional_args();
  coins->set_proto_field("coins");
  coins->set_varargs(true);
  d.add_rpc_command_options()->set_rpc_method("Skipped");
  d.mutable_rpc_command_options(1)->set_skip(true);
  return d;
}

TEST(AutoCLIBuilder, MethodCommandsOfAServiceDescriptor) {
  internal::SetBuildInfo(nullptr);
  Builder b = testutil::NewBuilder();
  Command group;
  group.Use = "test";
  auto mine = std::make_unique<Command>();
  mine->Use = "echo";
  mine->Short = "hand-written";
  group.AddCommand(std::move(mine));
  ASSERT_FALSE(AddQueryServiceCommands(b, group, testQuery()));
  // Declaration order; the hand-written echo wins silently; skip drops one;
  // without build information every version is supported.
  EXPECT_EQ(names(group), (std::vector<std::string>{"echo", "params", "newer"}));
  EXPECT_EQ(group.Commands()[0]->Short, "hand-written");
  const Command& params = *group.Commands()[1];
  EXPECT_EQ(params.Short, "Execute the Params RPC method");
  EXPECT_TRUE(params.SilenceUsage);

  Command fresh;
  ASSERT_FALSE(AddQueryServiceCommands(b, fresh, testQuery()));
  const Command& echo = *fresh.Commands()[0];
  EXPECT_EQ(echo.Use, "echo [a-string] [coins...]");
  EXPECT_EQ(echo.Short, "Execute the Echo RPC method");
  EXPECT_EQ(echo.Long, "Echoes the request");
  EXPECT_EQ(echo.Example, "app q test echo hi 1stake");
  EXPECT_EQ(echo.Aliases, std::vector<std::string>{"e"});
  EXPECT_EQ(echo.SuggestFor, std::vector<std::string>{"ehco"});
  EXPECT_EQ(echo.Deprecated, "use params");
  EXPECT_EQ(echo.Version, "1.2");
  EXPECT_NE(echo.LookupFlag("an-int32"), nullptr);
  EXPECT_NE(echo.LookupFlag("no-indent"), nullptr);

  // A method added after the program's module gets no command.
  internal::BuildInfo info{{{"halvoro-sdk", "v0.50.0"}}};
  internal::SetBuildInfo(&info);
  Command versioned;
  ASSERT_FALSE(AddQueryServiceCommands(b, versioned, testQuery()));
  internal::SetBuildInfo(nullptr);
  EXPECT_EQ(names(versioned), (std::vector<std::string>{"echo", "params"}));
}

TEST(AutoCLIBuilder, SubCommandGroupsAndFailures) {
  // Links the bank's messages into the program's descriptors.
  ASSERT_NE(halvoro::bank::v1beta1::MsgSend::descriptor(), nullptr);
  Builder b = testutil::NewBuilder();
  struct Case {
    bool tx;
    std::string text;
  } kinds[] = {{false, "Querying commands for the testpb.autocli.Query service"},
               {true, "Tx commands for the halvoro.bank.v1beta1.Msg service"}};
  for (const auto& k : kinds) {
    ac::ServiceCommandDescriptor d;
    ac::ServiceCommandDescriptor& made = (*d.mutable_sub_commands())["made"];
    made.set_service(k.tx ? "halvoro.bank.v1beta1.Msg" : "testpb.autocli.Query");
    ac::ServiceCommandDescriptor& there = (*d.mutable_sub_commands())["there"];
    there.set_service(made.service());
    Command cmd;
    auto existing = std::make_unique<Command>();
    existing->Use = "there";
    cmd.AddCommand(std::move(existing));
    auto err = k.tx ? AddMsgServiceCommands(b, cmd, d) : AddQueryServiceCommands(b, cmd, d);
    ASSERT_FALSE(err) << err.Message();
    // The existing group is filled in place and listed once.
    std::vector<std::string> groups = names(cmd);
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string>{"made", "there"}));
    EXPECT_EQ(findSubCommand(cmd, "made")->Short, k.text);
    EXPECT_FALSE(findSubCommand(cmd, "there")->Commands().empty());
  }

  struct Failure {
    std::string service, method, error;
  } failures[] = {
      {"testpb.autocli.Query", "Nothing", "rpc method \"Nothing\" not found for service \"testpb.autocli.Query\""},
      {"testpb.autocli.Nothing", "", "can't find service testpb.autocli.Nothing: not found"},
  };
  for (const auto& f : failures) {
    ac::ServiceCommandDescriptor d;
    d.set_service(f.service);
    if (!f.method.empty()) d.add_rpc_command_options()->set_rpc_method(f.method);
    Command cmd;
    for (bool tx : {false, true}) {
      auto err = tx ? AddMsgServiceCommands(b, cmd, d) : AddQueryServiceCommands(b, cmd, d);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), f.error);
    }
  }
}

TEST(AutoCLIBuilder, GroupRunAction) {
  Command root;
  root.Use = "app";
  root.SilenceErrors = root.SilenceUsage = true;
  Command& group = root.AddCommand(topLevelCmd("query", "Querying subcommands"));
  group.AddCommand(topLevelCmd("foo-bar", "a"));
  group.AddCommand(topLevelCmd("fob", "b"));
  std::ostringstream out;
  root.SetOut(&out);
  root.SetErr(&out);
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the help is shown
  } cases[] = {
      {{"foo"}, "unknown command \"foo\" for \"query\"\n\nDid you mean this?\n\tfoo-bar\n\tfob\n"},
      {{"--output", "json", "foo"}, "unknown command \"foo\" for \"query\"\n\nDid you mean this?\n\tfoo-bar\n\tfob\n"},
      {{"--output=json", "zzzzzz"}, "unknown command \"zzzzzz\" for \"query\""},
      {{}, ""},
      {{"foo", "--help"}, ""},
  };
  for (const auto& c : cases) {
    out.str("");
    // The arguments as the run action gets them with its flag parsing off.
    auto err = group.RunE(group, c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_NE(out.str().find("Querying subcommands"), std::string::npos) << out.str();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace framework::autocli
