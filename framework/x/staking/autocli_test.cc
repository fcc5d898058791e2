// The staking command table through the AutoCLI builder: the generated
// "query staking" commands with the table's names, help and arguments, the
// node's "tx staking" group left the module's own, and the table handed
// unchanged to remote clients by the AutoCLI query service.
#include "framework/x/staking/autocli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/autocli/app.h"
#include "framework/autocli/testutil_test.h"
#include "framework/cli/command.h"
#include "framework/runtime/query.h"
#include "framework/types/module/module.h"
#include "framework/version/version.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/staking/client/cli/tx.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/autocli/v1/query.pb.h"
#include "halvoro/staking/v1beta1/query.pb.h"

namespace framework::x::staking {
namespace {

namespace fm = ::framework::types::module;
using ::framework::autocli::findSubCommand;
using ::framework::cli::Command;

// The smallest staking module the builder can work with: a name, the hand-written transaction
// group and the option table. It offers both sources of commands at once, so the tests can tell
// which one a command came from.
class StakingBasic final : public fm::AppModuleBasic,
                           public fm::HasGetTxCmd,
                           public ::framework::autocli::HasAutoCLIConfig {
 public:
  std::string Name() const override { return "staking"; }
  // The three registration hooks do nothing, since the tests below look only at commands and
  // options.
  void RegisterGRPCGatewayRoutes(const ::framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(::framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(::framework::codec::LegacyLodex&) override {}
  // The validator codec goes first. Both parameters have the same type, so swapping them would
  // still compile and give addresses the wrong prefix.
  std::unique_ptr<Command> GetTxCmd() override { return client::cli::NewTxCmd(val, acc); }
  ::framework::autocli::ModuleOptionsPtr AutoCLIOptions() const override { return staking::AutoCLIOptions(); }
  // The commands from NewTxCmd hold references to these codecs, which is why they are members and
  // not temporaries made in GetTxCmd.
  x::auth::tx::Bech32AddressCodec acc{"halvoro"}, val{"halvorovaloper"};
};

// A root command enhanced with the staking module and wired to a fake connection. A constructor
// cannot return an error, so the outcome is kept in `built`, and each test asserts on it before
// touching the tree.
struct Tree {
  // Shared with the builder: a command sends its request through this object, and the test then
  // reads the method and the request from it.
  std::shared_ptr<::framework::autocli::testutil::FakeConn> conn =
      std::make_shared<::framework::autocli::testutil::FakeConn>();
  Command root;
  std::ostringstream out;
  errors::Error built;
  Tree() {
    ::framework::autocli::AppOptions o;
    // Accounts, validator operators and consensus addresses each have their own prefix, so an
    // address of one kind does not decode as another.
    o.AddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
    o.ValidatorAddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
    o.ConsensusAddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovalcons");
    o.Modules["staking"] = std::make_shared<StakingBasic>();
    root.Use = "Quorvaned";
    built =
        ::framework::autocli::EnhanceRootCommandWithBuilder(o, root, ::framework::autocli::testutil::NewBuilder(conn));
    root.SetOut(&out);
    root.SetErr(&out);
    root.SilenceErrors = root.SilenceUsage = true;
  }
  // Call it only after `built` was found empty, because the "query" lookup is dereferenced
  // unchecked. The result itself may be null when there is no staking group.
  Command* Query() { return findSubCommand(*findSubCommand(root, "query"), "staking"); }
};

TEST(StakingCommandTable, QueryCommandsFromTheTable) {
  // Using a generated message makes the linker keep the object file of the staking queries, whose
  // descriptors register themselves at start-up.
  ASSERT_NE(halvoro::staking::v1beta1::QueryValidatorsRequest::descriptor(), nullptr);
  Tree t;
  ASSERT_FALSE(t.built) << t.built.Message();
  Command* q = t.Query();
  ASSERT_NE(q, nullptr);
  const std::string app = ::framework::version::DefaultBuildSettings().AppName;
  // An empty long text or example stands for a null in the table.
  struct Want {
    std::string name, use, short_text, long_text, example;
  } want[] = {
      {"validators", "validators", "Query for all validators", "Query details about all validators on a network.", ""},
      {"validator", "validator [validator-addr]", "Query a validator", "Query details about an individual validator.",
       ""},
      {"delegations-to", "delegations-to [validator-addr]", "Query all delegations made to one validator",
       "Query delegations on an individual validator.", ""},
      {"unbonding-delegations-from", "unbonding-delegations-from [validator-addr]",
       "Query all unbonding delegations from a validator", "Query delegations that are unbonding _from_ a validator.",
       "$ " + app + " query staking unbonding-delegations-from [val-addr]"},
      {"delegation", "delegation [delegator-addr] [validator-addr]",
       "Query a delegation based on address and validator address",
       "Query delegations for an individual delegator on an individual validator", ""},
      {"unbonding-delegation", "unbonding-delegation [delegator-addr] [validator-addr]",
       "Query an unbonding-delegation record based on delegator and validator address",
       "Query unbonding delegations for an individual delegator on an individual validator.", ""},
      {"delegations", "delegations [delegator-addr]", "Query all delegations made by one delegator",
       "Query delegations for an individual delegator on all validators.", ""},
      {"unbonding-delegations", "unbonding-delegations [delegator-addr]",
       "Query all unbonding-delegations records for one delegator",
       "Query unbonding delegations for an individual delegator.", ""},
      {"redelegation", "redelegation [delegator-addr] [src-validator-addr] [dst-validator-addr]",
       "Query a redelegation record based on delegator and a source and destination validator address",
       "Query a redelegation record for an individual delegator between a source and destination validator.", ""},
      {"delegator-validators", "delegator-validators [delegator-addr]",
       "Query all validators info for given delegator address", "", ""},
      {"delegator-validator", "delegator-validator [delegator-addr] [validator-addr]",
       "Query validator info for given delegator validator pair", "", ""},
      {"historical-info", "historical-info [height]", "Query historical info at given height", "",
       "$ " + app + " query staking historical-info 5"},
      {"pool", "pool", "Query the current staking pool values", "Query values for amounts stored in the staking pool.",
       ""},
      {"params", "params", "Query the current staking parameters information",
       "Query values set as staking parameters.", ""},
  };
  // Stops here on a wrong count, so that the indexing below stays in range. The expected list is
  // not in the order of the table rows: "unbonding-delegations" and "redelegation" come before
  // "delegator-validators" here and after DelegatorValidators there. The loop compares by position
  // and so checks the order as well.
  ASSERT_EQ(q->Commands().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& c = *q->Commands()[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(c.Name(), want[i].name);
    EXPECT_EQ(c.Use, want[i].use);
    EXPECT_EQ(c.Short, want[i].short_text);
    EXPECT_EQ(c.Long, want[i].long_text);
    EXPECT_EQ(c.Example, want[i].example);
  }
}

// Runs the commands from the root, as a user would type them, and compares what reached the
// connection. The wrong argument counts sit on both sides of the range: "redelegation" takes two
// or three addresses, so one and four must fail.
TEST(StakingCommandTable, PositionalArgumentsFillTheRequest) {
  using ::framework::autocli::testutil::kAddr;
  const std::string v1 = "halvorovaloper1qyqszqgpqyqszqgpqyqszqgpqyqszqgptv3zyw";
  const std::string v2 = "halvorovaloper1qgpqyqszqgpqyqszqgpqyqszqgpqyqsz6gh80c";
  // A non-empty `err` marks a case that must fail. Its text is not compared; "*" only stands for
  // some error.
  struct Case {
    std::vector<std::string> args;
    std::string method, request, err;
  } cases[] = {
      {{"validators"}, "/halvoro.staking.v1beta1.Query/Validators", "pagination { }", ""},
      {{"validator", v1}, "/halvoro.staking.v1beta1.Query/Validator", "validator_addr: \"" + v1 + "\"", ""},
      {{"delegation", kAddr, v1},
       "/halvoro.staking.v1beta1.Query/Delegation",
       "delegator_addr: \"" + kAddr + "\" validator_addr: \"" + v1 + "\"",
       ""},
      // The destination validator may be left out.
      {{"redelegation", kAddr, v1},
       "/halvoro.staking.v1beta1.Query/Redelegations",
       "delegator_addr: \"" + kAddr + "\" src_validator_addr: \"" + v1 + "\" pagination { }",
       ""},
      {{"redelegation", kAddr, v1, v2},
       "/halvoro.staking.v1beta1.Query/Redelegations",
       "delegator_addr: \"" + kAddr + "\" src_validator_addr: \"" + v1 + "\" dst_validator_addr: \"" + v2 +
           "\" pagination { }",
       ""},
      {{"historical-info", "5"}, "/halvoro.staking.v1beta1.Query/HistoricalInfo", "height: 5", ""},
      {{"redelegation", kAddr}, "", "", "*"},
      {{"redelegation", kAddr, v1, v2, v2}, "", "", "*"},
      {{"validator"}, "", "", "*"},
  };
  for (const auto& c : cases) {
    // The word count tells the redelegation cases apart in a failure message: "redelegation 3" is
    // the one without a destination, "redelegation 4" the one with it.
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    // A new tree for each case, so that neither parsed flags nor the last recorded request carry
    // over. The check for an empty method below relies on this.
    Tree t;
    ASSERT_FALSE(t.built) << t.built.Message();
    std::vector<std::string> argv = {"query", "staking"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto err = t.root.ExecuteArgs(argv);
    if (!c.err.empty()) {
      EXPECT_TRUE(err);
      // The arguments must be refused before anything is sent, so the connection has seen no
      // method.
      EXPECT_EQ(t.conn->method_, "");
      continue;
    }
    // The fake node answers with empty messages, which need not print: only
    // the request matters here.
    EXPECT_EQ(t.conn->method_, c.method);
    // The comparison is on the request's text form, which shows what was left out as well: without
    // a destination there is no dst_validator_addr at all. The empty "pagination { }" appears for
    // the list queries although no table row names it.
    EXPECT_EQ(t.conn->request_, c.request);
  }
}

// The transaction half of the table must not leak into the node's command line, yet must reach
// remote clients complete. The first part looks at the command tree, the second at the table
// itself, the last at the service's answer.
TEST(StakingCommandTable, TxGroupStaysTheModulesOwnAndRemoteClientsGetBothHalves) {
  Tree t;
  ASSERT_FALSE(t.built) << t.built.Message();
  Command* tx = findSubCommand(*findSubCommand(t.root, "tx"), "staking");
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Short, "Staking transaction subcommands");
  // Seven hand-written commands against six rows in the table, so the count alone already tells
  // the two apart.
  ASSERT_EQ(tx->Commands().size(), 7u);
  EXPECT_EQ(findSubCommand(*tx, "redelegate")->Short, "Redelegate illiquid tokens from one validator to another");
  // The table's use text for this method goes on with "--from [delegator]"; its absence shows that
  // the command is the hand-written one.
  EXPECT_EQ(findSubCommand(*tx, "redelegate")->Use, "redelegate [src-validator-addr] [dst-validator-addr] [amount]");
  // Only the table has this command, so finding it would mean the table had been merged into the
  // group.
  EXPECT_EQ(findSubCommand(*tx, "update-params-proposal"), nullptr);

  auto opts = AutoCLIOptions();
  const auto& txd = opts->tx();
  EXPECT_EQ(txd.service(), "halvoro.staking.v1beta1.Msg");
  EXPECT_FALSE(txd.enhance_custom_command());
  EXPECT_FALSE(opts->query().enhance_custom_command());
  EXPECT_EQ(opts->query().service(), "halvoro.staking.v1beta1.Query");
  ASSERT_EQ(opts->query().rpc_command_options_size(), 14);
  const char* methods[] = {"Delegate",     "BeginRedelegate", "Undelegate", "CancelUnbondingDelegation",
                           "UpdateParams", "RotateConsPubKey"};
  // Checked before the loop and the fixed indexes below, which rely on six rows in this order.
  ASSERT_EQ(txd.rpc_command_options_size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(txd.rpc_command_options(i).rpc_method(), methods[i]);
    // Index 4 is UpdateParams, the only row marked as a governance proposal.
    EXPECT_EQ(txd.rpc_command_options(i).gov_proposal(), i == 4);
  }
  const std::string app = ::framework::version::DefaultBuildSettings().AppName;
  const auto& up = txd.rpc_command_options(4);
  EXPECT_EQ(up.long_(),
            "Submit a proposal to update staking module params. Note: the entire params must be provided.\n See the "
            "fields to fill in by running `" +
                app + " query staking params --output json`");
  // The doubled braces of the table must have become single ones, and the application name must
  // stand in front.
  EXPECT_EQ(up.example(), app + " tx staking update-params-proposal '{ \"unbonding_time\": \"504h0m0s\", ... }'");
  EXPECT_EQ(txd.rpc_command_options(5).example(),
            app +
                " tx staking rotate-cons-pub-key '{\"@type\":\"/halvoro.crypto.ed25519.PubKey\",\"key\":\"...\"}' "
                "--from myvalidator");
  const auto& cancel = txd.rpc_command_options(3);
  ASSERT_EQ(cancel.positional_args_size(), 3);
  EXPECT_EQ(cancel.positional_args(2).proto_field(), "creation_height");
  // The row has a null long text, which leaves the field empty.
  EXPECT_EQ(cancel.long_(), "");

  // The AutoCLI query service answers with the table as it is.
  auto desc = ::framework::runtime::AutoCLIQueryServiceDesc({{"staking", opts}});
  ASSERT_EQ(desc.Methods.size(), 1u);
  halvoro::autocli::v1::AppOptionsRequest req;
  auto got = desc.Methods[0].Exec(nullptr, req);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // A cast to a reference throws on a wrong response type, which fails the test without a separate
  // check for null.
  const auto& resp = dynamic_cast<const halvoro::autocli::v1::AppOptionsResponse&>(**got);
  ASSERT_TRUE(resp.module_options().contains("staking"));
  // Comparing the serialized bytes covers every field that is set, including those not looked at
  // above.
  EXPECT_EQ(resp.module_options().at("staking").SerializeAsString(), opts->SerializeAsString());
}

}  // namespace
}  // namespace framework::x::staking
