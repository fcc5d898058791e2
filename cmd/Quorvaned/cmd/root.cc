#include "cmd/Quorvaned/cmd/root.h"

#include "cmd/Quorvaned/cmd/app.h"
#include "cmd/Quorvaned/cmd/client_cmds.h"
#include "cmd/Quorvaned/cmd/genesis.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "cmd/Quorvaned/cmd/testnet.h"

#include <algorithm>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>

#include "engine/config/config.h"
#include "framework/cli/base_cmd.h"
#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/client/tx/broadcast_flow.h"
#include "framework/errors/panic.h"
#include "framework/plenvo/cmd/config.h"
#include "framework/client/config/config.h"
#include "framework/client/flags/flags.h"
#include "framework/client/debug/debug.h"
#include "framework/client/pruning/prune.h"
#include "framework/client/rpc/tx.h"
#include "framework/client/snapshot/cmd.h"
#include "framework/client/rpc/validators.h"
#include "framework/server/cmd/commands.h"
#include "framework/server/cmd/node_query.h"
#include "framework/server/cmd/testnet.h"
#include "framework/server/config/config.h"
#include "framework/server/context.h"
#include "framework/x/auth/client/cli/cli.h"

namespace cmd::quorvaned::cmd {

namespace {

using framework::cli::Command;
using framework::errors::Error;
namespace authcli = framework::x::auth::client::cli;

}  // namespace

std::istream& StdinReader() {
  // One buffer over descriptor 0 for the whole process, never the
  // synchronised std::cin, so no two readers split a line between them.
  static __gnu_cxx::stdio_filebuf<char> buf(0, std::ios::in, 4096);
  static std::istream in(&buf);
  return in;
}

framework::client::Context ProvideClientContext(const std::string& default_home) {
  framework::client::Context ctx;
  ctx.Input = &StdinReader();
  ctx.KeyringServiceName = kKeyringServiceName;
  if (!default_home.empty()) ctx.HomeDir = default_home;
  // Failures surface in the pre-run, which repeats this step.
  if (!ctx.HomeDir.empty()) ctx = framework::client::config::ReadFromClientConfig(std::move(ctx)).Ctx;
  return ctx;
}

namespace {

// A command group: suggestions within two edits, the group run action.
std::unique_ptr<Command> group(std::string use, std::string short_text) {
  auto c = std::make_unique<Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->SuggestionsMinimumDistance = 2;
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) { return framework::client::ValidateCmd(cmd, args); };
  return c;
}

}  // namespace

std::unique_ptr<Command> queryCommand() {
  auto c = group("query", "Querying subcommands");
  c->Aliases = {"q"};
  c->AddCommand(framework::client::rpc::WaitTxCmd());
  c->AddCommand(framework::client::rpc::ValidatorCommand());
  c->AddCommand(framework::server::cmd::QueryBlockCmd());
  c->AddCommand(authcli::QueryTxsByEventsCmd());
  c->AddCommand(framework::server::cmd::QueryBlocksCmd());
  c->AddCommand(authcli::QueryTxCmd());
  c->AddCommand(framework::server::cmd::QueryBlockResultsCmd());
  return c;
}

std::unique_ptr<Command> txCommand() {
  auto c = group("tx", "Transactions subcommands");
  c->AddCommand(authcli::GetSignCommand());
  c->AddCommand(authcli::GetSignBatchCommand());
  c->AddCommand(authcli::GetMultiSignCommand());
  c->AddCommand(authcli::GetMultiSignBatchCmd());
  c->AddCommand(authcli::GetValidateSignaturesCommand());
  // The separator after the signing commands, before broadcasting and the
  // modules' commands.
  c->AddCommand(framework::client::flags::LineBreak());
  c->AddCommand(authcli::GetBroadcastCommand());
  c->AddCommand(authcli::GetEncodeCommand());
  c->AddCommand(authcli::GetDecodeCommand());
  c->AddCommand(authcli::GetSimulateCmd());
  return c;
}

std::unique_ptr<Command> InPlaceTestnetCommand() {
  auto c = framework::server::cmd::InPlaceTestnetCreator(NewTestnetApp);
  c->Short = "Turn this node's stopped home into a one-validator test network and start it";
  c->Long =
      "Rewrites a copy of a stopped node's home into a test network with this node's validator key\n"
      "as its only validator, under the new chain id, and starts the node. The application state and\n"
      "the block history stay. Once started, stop and restart the network with \"start\"; running this\n"
      "command again on a home it already changed repeats every step.\n";
  c->Example = "Quorvaned in-place-testnet quorvane-testnet-1 halvoro1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu "
               "--accounts-to-fund=\"halvoro1...,halvoro1...\"";
  c->Flags().String("accounts-to-fund", "", "",
                    "Comma-separated list of account addresses that will be funded for testing purposes");
  return c;
}

std::unique_ptr<Command> NewRootCmd(const std::string& default_home, const std::vector<std::string>& args) {
  auto root = std::make_unique<Command>();
  root->Use = "Quorvaned";
  root->Short = "quorvane node";
  root->SilenceErrors = true;
  auto shared = std::make_shared<framework::client::Context>(ProvideClientContext(default_home));
  root->PersistentPreRunE = [shared](Command& cmd, const std::vector<std::string>&) -> Error {
    cmd.SetOut(&cmd.OutOrStdout());
    cmd.SetErr(&cmd.ErrOrStderr());
    framework::client::Context ctx = *shared;
    ctx.HomeDir = framework::cli::Settings::Global().GetString("home");
    ctx.Output = &cmd.OutOrStdout();
    PrepareClientContext(cmd, ctx);
    // Flags given on the command line win over client.toml, which wins over
    // the flags' defaults: the flags are read around the file.
    auto flagged = framework::client::ReadPersistentCommandFlags(cmd, std::move(ctx));
    if (!flagged) return flagged.error();
    auto read = framework::client::config::ReadFromClientConfig(std::move(*flagged));
    if (read.Err) return read.Err;
    if (auto err = framework::client::SetCmdClientContextHandler(cmd, std::move(read.Ctx))) return err;
    // app.toml from the defaults unchanged: the minimum gas prices stay
    // empty, so a validator must choose them (file, flag or environment).
    return framework::server::InterceptConfigsPreRunHandler(cmd, nullptr, framework::server::config::DefaultConfig(),
                                                            engine::config::DefaultConfig());
  };
  framework::server::PrepareRootCmd(*root, "Quorvane", default_home);
  // The order of the help listing; the modules' commands come last.
  root->AddCommand(InitCommand(default_home));
  root->AddCommand(InPlaceTestnetCommand());
  root->AddCommand(NewTestnetMultiNodeCmd());
  root->AddCommand(framework::client::debug::Cmd());
  root->AddCommand(framework::plenvo::cmd::ConfigCommand());
  root->AddCommand(framework::client::pruning::Cmd(NewServerApp, default_home));
  root->AddCommand(framework::client::snapshot::Cmd(NewServerApp));
  framework::server::cmd::AddCommandsWithStartCmdOptions(*root, default_home, NewServerApp, AppExport, {});
  root->AddCommand(framework::server::cmd::StatusCommand());
  root->AddCommand(GenesisCommand());
  root->AddCommand(queryCommand());
  root->AddCommand(txCommand());
  root->AddCommand(KeysCommand());
  const bool groups = std::any_of(args.begin(), args.end(),
                                  [](const std::string& a) { return a == "query" || a == "q" || a == "tx"; });
  if (groups) {
    if (auto err = EnhanceRootCommand(*root, *shared)) throw framework::errors::Panic(err);
  }
  // Transaction commands end in the factory's generate-or-broadcast step.
  framework::client::tx::InstallFactoryHandler();
  return root;
}

}  // namespace cmd::quorvaned::cmd
