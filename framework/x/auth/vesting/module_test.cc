// The vesting module's operations, command options and commands.
#include "framework/x/auth/vesting/module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "framework/client/cmd.h"
#include "framework/client/tx/testutil.h"
#include "framework/runtime/container/registry.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/vesting/client/cli/tx.h"
#include "google/protobuf/descriptor.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/vesting/v1beta1/tx.pb.h"

namespace framework::x::auth::vesting {
namespace {

namespace sdk = ::framework::types;
using client::tx::testutil::RecordingBroadcaster;
namespace vestingpb = ::halvoro::vesting::v1beta1;

constexpr char kFrom[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
constexpr char kTo[] = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";

// `Quorvaned tx vesting ...` with a stored client Context, the sender given
// by address in generate-only mode.
struct Cli {
  // The command tree keeps a raw pointer to out, a member of the same object, so a Cli must stay
  // where it was built and not be copied.
  framework::cli::Command root;
  std::ostringstream out;
  Cli() {
    root.Use = "Quorvaned";
    auto tx = std::make_unique<framework::cli::Command>();
    tx->Use = "tx";
    // The codec's prefix has to match the one that kFrom and kTo start with, or the recipient
    // would fail to decode.
    tx->AddCommand(cli::GetTxCmd(std::make_shared<auth::tx::Bech32AddressCodec>("halvoro")));
    root.AddCommand(std::move(tx));
    client::SetCmdClientContext(root, client::Context{});
    root.SetOut(&out);
    root.SetErr(&out);
    // Errors are compared through the returned value, so the tree is told not to print them or the
    // usage text.
    root.SilenceErrors = root.SilenceUsage = true;
  }
  errors::Error Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tx", "vesting"});
    // After the insertion above, args[2] is the first word the test passed. The size check covers
    // Run({}), where only "tx" and "vesting" are present. The sender flags are added for create
    // commands only, so the bare group call stays free of them.
    if (args.size() > 2 && args[2].starts_with("create")) {
      args.insert(args.end(), {"--from", kFrom, "--generate-only"});
    }
    return root.ExecuteArgs(args);
  }
};

// Writes the body to a new file in the test directory and returns its path. The counter keeps
// names apart within one process, so several files can exist at once.
std::string PeriodsFile(const std::string& body) {
  static int n = 0;
  // Tests run as processes side by side: the name carries the process.
  const std::string path =
      ::testing::TempDir() + "/periods" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".json";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before a command opens it.
  std::ofstream(path) << body;
  return path;
}

// Runs each create command once and inspects the message that reached the recording broadcaster,
// which covers parsing, building and hand-over together.
TEST(VestingMsgs, CommandsBuildTheirMessages) {
  // The recorder is created before the first command runs and collects the calls in order, so
  // index 0 is the delayed account, 1 the locked one and 2 the periodic one.
  RecordingBroadcaster rec;
  Cli c;
  ASSERT_FALSE(c.Run({"create-vesting-account", kTo, "10stake,5uatom", "1800000000", "--delayed"}));
  ASSERT_FALSE(c.Run({"create-permanent-locked-account", kTo, "7stake"}));
  const std::string file = PeriodsFile(
      "{\"start_time\": 1625204910, \"periods\": [{\"coins\": \"10test\", \"length_seconds\": 2592000}, "
      "{\"coins\": \"10test\", \"length_seconds\": 2592000}]}");
  ASSERT_FALSE(c.Run({"create-periodic-vesting-account", kTo, file}));
  ASSERT_EQ(rec.Calls().size(), 3u);

  // The dynamic_cast also checks the message type: a command that built another message would give
  // null and stop the test at the next line.
  const auto* create = dynamic_cast<const vestingpb::MsgCreateVestingAccount*>(rec.Calls()[0].Msgs.at(0).get());
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->from_address(), kFrom);
  EXPECT_EQ(create->to_address(), kTo);
  EXPECT_EQ(create->end_time(), 1800000000);
  EXPECT_TRUE(create->delayed());
  // "10stake,5uatom" has to come out as two coins, with stake first.
  ASSERT_EQ(create->amount_size(), 2);
  EXPECT_EQ(create->amount(0).denom(), "stake");
  EXPECT_EQ(rec.Calls()[0].Flags.at("generate-only"), "true");

  const auto* locked =
      dynamic_cast<const vestingpb::MsgCreatePermanentLockedAccount*>(rec.Calls()[1].Msgs.at(0).get());
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->amount(0).amount(), "7");

  const auto* periodic =
      dynamic_cast<const vestingpb::MsgCreatePeriodicVestingAccount*>(rec.Calls()[2].Msgs.at(0).get());
  ASSERT_NE(periodic, nullptr);
  EXPECT_EQ(periodic->start_time(), 1625204910);
  // Both entries of the file must survive, each with its length of 2592000 seconds, which is 30
  // days.
  ASSERT_EQ(periodic->vesting_periods_size(), 2);
  EXPECT_EQ(periodic->vesting_periods(1).length(), 2592000);
  EXPECT_EQ(periodic->vesting_periods(1).amount(0).denom(), "test");
}

// Each case pairs an argument list with the exact error text, so rewording a message in the
// commands breaks this test. The cases cover argument counts, the address, the amount, the end
// time, the periods file and a mistyped command name.
TEST(VestingMsgs, CommandErrors) {
  // The periods files are written while this table is being initialized, before the first case
  // runs. The value 99999999999999999999 is past the int64_t maximum of 9223372036854775807, so it
  // tests the range error and not the syntax one.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"create-vesting-account", kTo, "10stake"}, "accepts 3 arg(s), received 2"},
      {{"create-permanent-locked-account", kTo}, "accepts 2 arg(s), received 1"},
      {{"create-vesting-account", "nobody", "10stake", "5"}, "decoding bech32 failed: invalid bech32 string length 6"},
      {{"create-vesting-account", kTo, "", "5"}, "amount is empty"},
      {{"create-permanent-locked-account", kTo, ""}, "amount is empty"},
      {{"create-vesting-account", kTo, "10stake", "soon"}, "strconv.ParseInt: parsing \"soon\": invalid syntax"},
      {{"create-vesting-account", kTo, "10stake", "99999999999999999999"},
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {{"create-periodic-vesting-account", kTo,
        PeriodsFile("{\"start_time\": 1, \"periods\": [{\"coins\": \"1abc\", \"length_seconds\": 5}, "
                    "{\"coins\": \"1abc\", \"length_seconds\": -5}]}")},
       "invalid period length of -5 in period 1, length must be greater than 0"},
      {{"create-periodic-vesting-account", kTo,
        PeriodsFile("{\"start_time\": 1, \"periods\": [{\"coins\": \"1abc\", \"length_seconds\": 0}]}")},
       "invalid period length of 0 in period 0, length must be greater than 0"},
      // Within a period the coins are read before the length is checked.
      {{"create-periodic-vesting-account", kTo,
        PeriodsFile("{\"start_time\": 1, \"periods\": [{\"coins\": \"1\", \"length_seconds\": 0}]}")},
       "invalid decimal coin expression: 1"},
      {{"create-periodic-vesting-account", kTo, PeriodsFile("{\"start_time\": \"x\"}")},
       "periods file: start_time must be an integer"},
      {{"create-periodic-vesting-account", kTo, ::testing::TempDir() + "/absent.json"},
       "open " + ::testing::TempDir() + "/absent.json: no such file or directory"},
      {{"create-vesting-acount"},
       "unknown command \"create-vesting-acount\" for \"vesting\"\n\nDid you mean this?\n\tcreate-vesting-account\n"},
  };
  RecordingBroadcaster rec;
  for (const Case& c : cases) {
    // A new command tree for each case keeps flag values and output of one run from reaching the
    // next.
    Cli cli;
    errors::Error err = cli.Run(c.args);
    ASSERT_TRUE(err) << c.error;
    EXPECT_EQ(err.Message(), c.error);
  }
  // One recorder spans all the cases, so this proves that no failing command handed over a
  // message.
  EXPECT_TRUE(rec.Calls().empty());
  Cli help;
  // With no subcommand the group prints its help and returns no error.
  EXPECT_FALSE(help.Run({}));
  EXPECT_NE(help.out.str().find("Vesting transaction subcommands"), std::string::npos);
}

// The account keeper is real because the module's constructor asks it for the address codec. The
// bank keeper may be null here, as the test never registers services or handles a message.
TEST(VestingMsgs, ModuleOperationsAndOptions) {
  AppModule m(std::make_shared<keeper::AccountKeeper>(
                  codec::ProtoCodec(), nullptr, auth::types::ProtoBaseAccount, keeper::PermissionMap{},
                  std::make_shared<auth::tx::Bech32AddressCodec>("halvoro"), "halvoro", "authority"),
              nullptr);
  codec::ProtoCodec cdc;
  EXPECT_EQ(m.Name(), "vesting");
  EXPECT_EQ(m.ConsensusVersion(), 1u);
  EXPECT_EQ(m.DefaultGenesis(cdc), "{}");
  // The genesis section is not even JSON, which shows that validation and initialization ignore
  // its content.
  EXPECT_FALSE(m.ValidateGenesis(cdc, nullptr, "garbage"));
  EXPECT_TRUE(m.InitGenesis(sdk::Context(), cdc, "garbage").empty());
  EXPECT_EQ(m.ExportGenesis(sdk::Context(), cdc), "{}");

  auto cmd = m.GetTxCmd();
  ASSERT_EQ(cmd->Commands().size(), 3u);
  EXPECT_EQ(cmd->Commands()[0]->Use, "create-vesting-account [to_address] [amount] [end_time]");
  EXPECT_EQ(cmd->Commands()[1]->Use, "create-permanent-locked-account [to_address] [amount]");
  EXPECT_EQ(cmd->Commands()[2]->Use, "create-periodic-vesting-account [to_address] [periods_json_file]");
  EXPECT_EQ(cmd->Commands()[0]->Flags().Lookup("delayed")->Usage, "Create a delayed vesting account if true");

  auto opts = m.AutoCLIOptions();
  EXPECT_FALSE(opts->has_query());
  EXPECT_FALSE(opts->tx().enhance_custom_command());
  // The lookup goes through the descriptors linked into the binary, so a misspelled service name
  // gives null here.
  const auto* svc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(opts->tx().service());
  ASSERT_NE(svc, nullptr);
  ASSERT_EQ(opts->tx().rpc_command_options_size(), 2);
  // Checks every descriptor against the generated service: the method has to exist and each
  // positional argument has to name a field of its request message. A misspelled string would
  // otherwise show up only when the options are used.
  for (const auto& o : opts->tx().rpc_command_options()) {
    const auto* method = svc->FindMethodByName(o.rpc_method());
    ASSERT_NE(method, nullptr) << o.rpc_method();
    for (const auto& p : o.positional_args()) {
      EXPECT_NE(method->input_type()->FindFieldByName(p.proto_field()), nullptr) << p.proto_field();
    }
    // The last positional argument has to be the one that takes the remaining words, which is the
    // amount in both descriptors.
    EXPECT_TRUE(o.positional_args().rbegin()->varargs());
  }
  EXPECT_EQ(opts->tx().rpc_command_options(0).flag_options().at("delayed").usage(),
            "Create a delayed vesting account if true");

  runtime::container::ModuleRegistry registry;
  RegisterModule(registry);
  // The registry is searched by the full name of the config message, which has to match the
  // message passed in RegisterModule.
  ASSERT_NE(registry.Find("halvoro.vesting.module.v1.Module"), nullptr);
}

}  // namespace
}  // namespace framework::x::auth::vesting
