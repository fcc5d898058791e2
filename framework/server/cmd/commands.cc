/*
 * Builds the node's commands and attaches them to the chain's root or to the "zarv" group. A
 * builder sets texts, aliases and flags and stores a RunE. The RunE functions that need the node's
 * home fetch the server Context from the command when they run, so that Context must hold its
 * final configuration before execution, not before building. Failures come back as the RunE's
 * error, except that a validator key or state file that fails to load ends the process.
 */
#include "framework/server/cmd/commands.h"

#include <cstdio>
#include <cstdlib>

#include "cmd/zarvik/reset.h"
#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "framework/client/cmd.h"
#include "framework/crypto/codec/cmt_codec.h"
#include "framework/server/cmd/bootstrap_state.h"
#include "framework/server/cmd/rollback.h"
#include "framework/server/context.h"
#include "framework/types/address.h"
#include "framework/version/command.h"

namespace framework::server::cmd {

namespace fe = framework::errors;

namespace {

// The engine's loader ends the process on a missing or unreadable file; so
// do these commands, with its message.
engine::privval::FilePV loadFilePVOrExit(const engine::config::Config& config) {
  auto pv = engine::privval::LoadFilePV(config.Base.PrivValidatorKeyFile(), config.Base.PrivValidatorStateFile());
  // The message goes to the process's stderr, not to the command's error stream, and std::exit
  // does not unwind the stack: destructors of the calling RunE's locals do not run. A caller
  // therefore gets a loaded FilePV or does not continue at all.
  if (!pv) {
    std::fprintf(stderr, "%s\n", pv.error().Message().c_str());
    std::exit(1);
  }
  return std::move(*pv);
}

// Sets no RunE, flags or aliases; the caller adds them before handing the command over. The group
// "zarv" starts from here too and gets children instead of a RunE.
std::unique_ptr<cli::Command> leaf(std::string use, std::string short_text) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  return c;
}

// Adapts the Context's logger to the interface the engine's functions take. A new wrapper is made
// on each call and shares nothing with earlier ones but the logger.
engine::libs::log::LoggerRef engineLogger(const Context& svr) {
  return std::make_shared<ZarvLoggerWrapper>(svr.Logger);
}

// The engine's reset commands over the server Context's configuration, so
// that they act on the home the other node commands use.
std::unique_ptr<cli::Command> resetAllCmd() {
  auto c = leaf("unsafe-reset-all", "(unsafe) Remove all the data and WAL, reset this node's validator to genesis state");
  // The underscore spelling runs the same command, so scripts that use either form reach the same
  // RunE.
  c->Aliases = {"unsafe_reset_all"};
  c->Flags().Bool("keep-addr-book", "", false, "keep the address book intact");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    // The shared pointer stays in a local because `conf` below refers into the Context it holds.
    std::shared_ptr<Context> svr = GetServerContextFromCmd(cmd);
    const engine::config::Config& conf = svr->Config;
    // The application's databases go too: they live in the same folder.
    ::cmd::zarvik::resetAll(conf.Base.DBDir(), conf.P2P.AddrBookFile(), conf.Base.PrivValidatorKeyFile(),
                            conf.Base.PrivValidatorStateFile(), engineLogger(*svr),
                            cmd.Flags().GetBool("keep-addr-book").value_or(false));
    return {};
  };
  return c;
}

// Takes the database directory alone, so unlike unsafe-reset-all it is given neither the address
// book nor the validator's key and state files.
std::unique_ptr<cli::Command> resetStateCmd() {
  auto c = leaf("reset-state", "Remove all the data and WAL");
  c->Aliases = {"reset_state"};
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    std::shared_ptr<Context> svr = GetServerContextFromCmd(cmd);
    ::cmd::zarvik::resetState(svr->Config.Base.DBDir(), engineLogger(*svr));
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> ShowNodeIDCmd() {
  auto c = leaf("show-node-id", "Show this node's ID");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    // Read as a load and not a create: without a key file the command reports the error and prints
    // nothing, where unsafe-reset-all and show-validator deal with other files.
    auto key = engine::p2p::LoadNodeKey(GetServerContextFromCmd(cmd)->Config.Base.NodeKeyFile());
    if (!key) return key.error();
    cmd.OutOrStdout() << (*key)->ID() << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> ShowValidatorCmd() {
  auto c = leaf("show-validator", "Show this node's Zarvik validator info");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    engine::privval::FilePV pv = loadFilePVOrExit(GetServerContextFromCmd(cmd)->Config);
    // The key passes through three forms: the engine's key, the framework's key, then its protobuf
    // message, which the client codec writes as JSON. Each step can fail, and output is written
    // after the last one, so a failure leaves no partial line.
    auto engineKey = pv.GetPubKey();
    if (!engineKey) return engineKey.error();
    auto key = crypto::codec::FromCmtPubKeyInterface(engineKey->get());
    if (!key) return key.error();
    // A key type without a protobuf message yields null here, and the error names that type.
    const google::protobuf::Message* m = (*key)->AsMessage();
    if (m == nullptr) return fe::Newf("can't proto marshal key of type {}", (*key)->Type());
    client::Context clientCtx = client::GetClientContextFromCmd(cmd);
    // This shared_ptr points at the message `m` but shares ownership with the key, because the
    // message belongs to the key object. An owner made from `m` alone would delete it a second
    // time.
    auto json = clientCtx.Codec.MarshalInterfaceJSON(std::shared_ptr<const google::protobuf::Message>(*key, m));
    if (!json) return json.error();
    cmd.OutOrStdout() << *json << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> ShowAddressCmd() {
  auto c = leaf("show-address", "Shows this node's Zarvik validator consensus address");
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    engine::privval::FilePV pv = loadFilePVOrExit(GetServerContextFromCmd(cmd)->Config);
    // The raw address bytes are wrapped as a ConsAddress to get the text form of consensus
    // addresses rather than that of accounts or operators.
    cmd.OutOrStdout() << framework::types::ConsAddress(pv.GetAddress().Bytes()).String() << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> VersionCmd() {
  auto c = leaf("version", "Print Zarvik libraries' version");
  c->Long = "Print protocols' and libraries' version numbers against which this app has been compiled.";
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    // The text is one literal, in key order and with a closing empty line. It does not follow the
    // linked libraries, so a version change must be made here and in the test that compares the
    // whole string.
    cmd.OutOrStdout() << "ACI: 2.0.0\nBlockProtocol: 11\nP2PProtocol: 8\nZarvik: 0.39.0\n\n";
    return {};
  };
  return c;
}

// `appCreator` goes to bootstrap-state alone; the other children work from files or fixed text.
// The order of these calls is the order in Commands(), and the tests pick children by index:
// unsafe-reset-all is 4 and bootstrap-state is 6.
std::unique_ptr<cli::Command> ZarvCommand(const types::AppCreator& appCreator) {
  auto c = leaf("zarv", "Zarvik subcommands");
  c->Aliases = {"zarvik", "olvenar"};
  c->AddCommand(ShowNodeIDCmd());
  c->AddCommand(ShowValidatorCmd());
  c->AddCommand(ShowAddressCmd());
  c->AddCommand(VersionCmd());
  c->AddCommand(resetAllCmd());
  c->AddCommand(resetStateCmd());
  c->AddCommand(BootstrapStateCmd(appCreator));
  return c;
}

void AddCommandsWithStartCmdOptions(cli::Command& root, const std::string& defaultHome,
                                    const types::AppCreator& appCreator, const types::AppExporter& appExport,
                                    start::StartCmdOptions opts) {
  // `opts` is this function's own copy and is used once, so it can be moved; `appCreator` is
  // needed again for zarv and rollback and is passed on unchanged.
  root.AddCommand(start::StartCmdWithOptions(appCreator, defaultHome, std::move(opts)));
  root.AddCommand(ZarvCommand(appCreator));
  root.AddCommand(ExportCmd(appExport, defaultHome));
  root.AddCommand(version::NewVersionCommand());
  root.AddCommand(NewRollbackCmd(appCreator, defaultHome));
}

}  // namespace framework::server::cmd
