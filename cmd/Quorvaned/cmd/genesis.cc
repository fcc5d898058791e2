/*
 * Builds the genesis command group and the init command, and gives other commands the codecs and
 * configuration of the assembled application. These values come from appValues(), which assembles
 * the application's container on first use and keeps the result for the life of the process. The
 * subcommands read the genesis file under the home directory, or a file named as an argument, and
 * hand the checking and editing to the genutil and module code. Failures while assembling throw a
 * Panic, while failures in a command's input are returned as errors.
 */
#include "cmd/Quorvaned/cmd/genesis.h"

// First: the transaction headers name framework::types::tx as types::tx,
// which the account module's types namespace would hide.
#include "framework/x/auth/tx/config.h"
#include "framework/x/genutil/gentx.h"

#include "framework/x/genutil/client/cli/collect.h"
#include "framework/x/genutil/client/cli/gentx.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/config.h"
#include "app/modules.h"
#include "cmd/Quorvaned/cmd/client_cmds.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/runtime/container/container.h"
#include "framework/types/module/module.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/config.h"
#include "framework/autocli/app.h"
#include "framework/runtime/app.h"
#include "framework/runtime/module.h"
#include "framework/x/genutil/accounts.h"
#include "framework/x/genutil/client/cli/init.h"
#include "framework/x/genutil/gentx.h"
#include "framework/x/genutil/types/genesis.h"
#include "olvenar/aci/types.pb.h"

namespace framework::server::types {
// A declaration is enough here, as the type is only named in a null shared_ptr supplied to the
// container.
class AppOptions;
}  // namespace framework::server::types

namespace cmd::quorvaned::cmd {

namespace {

using framework::cli::Command;
using framework::errors::Error;
namespace fm = framework::types::module;
namespace genutil = framework::x::genutil;

// What the genesis commands take from the assembled application, resolved
// once per process without opening a database.
struct AppValues {
  // The container is kept beside the values taken from it: basics is a plain pointer that it gave
  // out, and EnhanceRootCommand asks it for the application builder later.
  std::unique_ptr<framework::runtime::container::Container> ctr;
  framework::codec::ProtoCodec codec;
  fm::BasicManager* basics = nullptr;
  std::shared_ptr<framework::x::auth::tx::TxConfig> txConfig;
  std::shared_ptr<const framework::x::tx::signing::AddressCodec> addressCodec;
  std::shared_ptr<const framework::x::tx::signing::AddressCodec> validatorCodec;
  std::shared_ptr<const framework::x::tx::signing::AddressCodec> consensusCodec;
};

// Fetches a value of type T from the container by copy. A missing value means the application is
// wired wrongly, which no command can recover from, so it throws where a command would return an
// error.
template <class T>
T must(framework::runtime::container::Container& ctr) {
  auto v = ctr.Get<T>();
  if (!v.has_value()) throw framework::errors::Panic(v.error());
  return *v;
}

// The initializer of the static runs once, even with several threads calling. If it throws, the
// static stays unset and the next call tries again. The object is never deleted, so references and
// pointers into it stay good until the process ends.
AppValues& appValues() {
  static AppValues* values = [] {
    auto* v = new AppValues();
    // Null options and a silent logger stand in for the server's inputs, so the container can be
    // assembled from a plain client command with no node settings.
    v->ctr = app::MustApply(framework::runtime::container::Configs(
        "root command", {app::AppConfig(), framework::runtime::container::Supply(
                                               std::shared_ptr<const framework::server::types::AppOptions>(),
                                               framework::core::NewNopLogger())}));
    v->codec = must<framework::codec::ProtoCodec>(*v->ctr);
    v->basics = must<fm::BasicManager*>(*v->ctr);
    v->txConfig = must<std::shared_ptr<framework::x::auth::tx::TxConfig>>(*v->ctr);
    v->addressCodec = must<std::shared_ptr<framework::x::auth::keeper::AccountKeeper>>(*v->ctr)->AddressCodecPtr();
    v->validatorCodec = must<framework::runtime::ValidatorAddressCodec>(*v->ctr).Value;
    v->consensusCodec = must<framework::runtime::ConsensusAddressCodec>(*v->ctr).Value;
    // The invokers fill the module basics and register the modules' types.
    if (auto err = v->ctr->RunInvokers()) throw framework::errors::Panic(err);
    return v;
  }();
  return *values;
}

// The home in the command's client context comes first; the global setting is the fallback for a
// context that has none.
std::string homeOf(Command& cmd) {
  auto ctx = framework::client::GetClientContextFromCmd(cmd);
  return ctx.HomeDir.empty() ? framework::cli::Settings::Global().GetString("home") : ctx.HomeDir;
}

std::string genesisPath(Command& cmd) { return homeOf(cmd) + "/config/genesis.json"; }

// A JSON syntax failure anywhere in the chain reads as where it was found.
Error enrichUnmarshalError(const Error& err) {
  // The whole error chain is searched, so a syntax error that was wrapped on the way still gives
  // its offset. Other errors pass through unchanged.
  if (const auto* syntax = framework::errors::As<genutil::types::JSONSyntaxError>(err)) {
    return framework::errors::Newf("error at offset {}: {}", syntax->Offset(), syntax->Message());
  }
  return err;
}

// Checks a genesis file from the outside in: the file itself, the document's own fields, the split
// of app_state into sections, each module's section, and last a rule across sections. The first
// failure ends the command, so an error implies that the earlier stages passed.
std::unique_ptr<Command> validateCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "validate [file]";
  c->Aliases = {"validate-genesis"};
  c->Short = "Validates the genesis file at the default location or at the location passed as an arg";
  c->Args = framework::cli::RangeArgs(0, 1);
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    // With no argument the file is <home>/config/genesis.json; an argument is used as the path as
    // it stands.
    const std::string path = args.empty() ? genesisPath(cmd) : args[0];
    auto genesis = genutil::types::AppGenesisFromFile(path);
    if (!genesis) return enrichUnmarshalError(genesis.error());
    // This may also fill in fields of the document in memory, but nothing is written back to the
    // file.
    if (auto err = genesis->ValidateAndComplete()) {
      return framework::errors::Wrapf(err,
                                      "make sure that you have correctly migrated all Zarvik consensus params. "
                                      "Refer the UPGRADING.md ({})",
                                      "https://github.com/halvoro/halvoro-sdk/blob/main/UPGRADING.md");
    }
    auto state = genutil::DecodeAppState(genesis->AppState);
    if (!state) {
      const std::string text = state.error().Message();
      // An absent app_state decodes as empty input, which is recognised only by this wording of
      // the JSON error. If the decoder's text changes, the case falls through to the general
      // message below.
      if (text.find("unexpected end of JSON input") != std::string::npos) {
        return framework::errors::Newf("app_state is missing in the genesis file: {}", text);
      }
      return framework::errors::Wrapf(state.error(), "error unmarshalling genesis doc {}", path);
    }
    // The application is resolved only now, so a file that cannot be read or decoded is reported
    // without that cost.
    AppValues& v = appValues();
    fm::GenesisState sections(state->begin(), state->end());
    // Module by module, so that a failure of a module whose section is
    // absent reads as the missing section it is.
    for (const auto& [name, basic] : v.basics->Modules) {
      // A manager with a single module lets the error be tied to that module's name, which a check
      // of all modules at once would not give.
      fm::BasicManager one;
      one.Modules.emplace(name, basic);
      if (auto err = one.ValidateGenesis(v.codec, v.txConfig.get(), sections)) {
        std::string text = fmt::format("error validating genesis file {}: {}", path, err.Message());
        // An absent section is no error by itself; the words are added only when the module has
        // already refused. For a bank module that fails with no section, the text is "error
        // validating genesis file g.json: <reason>: section is missing in the app_state".
        if (!sections.contains(name)) text += ": section is missing in the app_state";
        return framework::errors::New(text);
      }
    }
    // Runs after the modules, so the sections it reads have each passed their own module's check.
    if (auto err = app::ValidateFirstValidatorSet(sections)) {
      return framework::errors::New(fmt::format("error validating genesis file {}: {}", path, err.Message()));
    }
    cmd.OutOrStdout() << "File at " << path << " is a valid genesis file\n";
    return {};
  };
  return c;
}

const char* kAppendUsage = "append the coins to an account already in the genesis.json file";

// Adds one account, named by address or by key, to the genesis file. The argument is first tried
// as an address, then as a key name. The vesting, append and module flags are passed on as they
// are, to be judged by genutil::AddGenesisAccount.
std::unique_ptr<Command> addGenesisAccountCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "add-genesis-account [address_or_key_name] [coin][,[coin]]";
  c->Short = "Add a genesis account to genesis.json";
  c->Long =
      "Add a genesis account to genesis.json. The provided account must specify\n"
      "the account address or key name and a list of initial coins. If a key name is given,\n"
      "the address will be looked up in the local Keybase. The list of initial tokens must\n"
      "contain valid denominations. Accounts may optionally be supplied with vesting parameters.\n";
  c->Args = framework::cli::ExactArgs(2);
  // The default is not empty, so a key name works without the flag: it is then looked up in the os
  // backend, unless the client context already holds a keyring.
  c->Flags().String("keyring-backend", "", "os", "Select keyring's backend (os|file|kwallet|pass|test)");
  c->Flags().String("vesting-amount", "", "", "amount of coins for vesting accounts");
  c->Flags().Int("vesting-start-time", "", 0, "schedule start time (unix epoch) for vesting accounts");
  c->Flags().Int("vesting-end-time", "", 0, "schedule end time (unix epoch) for vesting accounts");
  c->Flags().Bool("append", "", false, kAppendUsage);
  c->Flags().String("module-name", "", "", "module account name");
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    AppValues& v = appValues();
    // Text that decodes as an address is taken as one, even if a key has the same name. A decoding
    // error is not reported, since it only means that the text must be a key name.
    auto bytes = v.addressCodec->StringToBytes(args[0]);
    framework::types::AccAddress address;
    if (bytes) {
      address = framework::types::AccAddress(*bytes);
    } else {
      // A key name: its keyring is opened only now, so an address never
      // needs one whatever the backend flag says.
      auto ctx = framework::client::GetClientContextFromCmd(cmd);
      std::shared_ptr<framework::crypto::keyring::Keyring> kr = ctx.Keyring;
      const std::string backend = cmd.Flags().GetString("keyring-backend").value_or("");
      // A keyring already in the context wins over the flag. The flag opens one only when the
      // context has none, and with neither the lookup fails just below.
      if (!backend.empty() && !kr) {
        framework::crypto::keyring::OpenOptions options;
        options.input = ctx.Input;
        auto opened = framework::crypto::keyring::New(kKeyringServiceName, backend, homeOf(cmd), options);
        if (!opened) return opened.error();
        kr = std::shared_ptr<framework::crypto::keyring::Keyring>(std::move(*opened));
      }
      if (!kr) {
        return framework::errors::Newf(
            "failed to get address from Keyring: no keyring backend is given to look up key {}", args[0]);
      }
      auto record = kr->Key(args[0]);
      if (!record) return framework::errors::Wrap(record.error(), "failed to get address from Keyring");
      auto got = record->GetAddress();
      if (!got) return got.error();
      address = *got;
    }
    // The fallbacks apply where a flag cannot be read. They equal the flags' own defaults, so an
    // unreadable flag acts like one that was not given.
    return genutil::AddGenesisAccount(v.codec, address, cmd.Flags().GetBool("append").value_or(false), genesisPath(cmd), args[1],
                                      cmd.Flags().GetString("vesting-amount").value_or(""),
                                      cmd.Flags().GetInt("vesting-start-time").value_or(0),
                                      cmd.Flags().GetInt("vesting-end-time").value_or(0), cmd.Flags().GetString("module-name").value_or(""));
  };
  return c;
}

// Adds the accounts of a JSON file in one call. Unlike the single form it takes addresses only:
// there is no keyring lookup, so a key name in the file is not resolved.
std::unique_ptr<Command> bulkAddGenesisAccountCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "bulk-add-genesis-account [/file/path.json]";
  c->Short = "Bulk add genesis accounts to genesis.json";
  c->Long =
      "Add genesis accounts in bulk to genesis.json. The provided account must specify\n"
      "the account address and a list of initial coins. The list of initial tokens must\n"
      "contain valid denominations. Accounts may optionally be supplied with vesting parameters.\n";
  c->Example =
      "bulk-add-genesis-account accounts.json\n"
      "where accounts.json is:\n"
      "[\n"
      "    {\n"
      "        \"address\": \"halvoro139f7kncmglres2nf3h4hc4tade85ekfr8sulz5\",\n"
      "        \"coins\": [\n"
      "            { \"denom\": \"umuon\", \"amount\": \"100000000\" },\n"
      "            { \"denom\": \"stake\", \"amount\": \"200000000\" }\n"
      "        ]\n"
      "    },\n"
      "    {\n"
      "        \"address\": \"halvoro1e0jnq2sun3dzjh8p2xq95kk0expwmd7shwjpfg\",\n"
      "        \"coins\": [\n"
      "            { \"denom\": \"umuon\", \"amount\": \"500000000\" }\n"
      "        ],\n"
      "        \"vesting_amt\": [\n"
      "            { \"denom\": \"umuon\", \"amount\": \"400000000\" }\n"
      "        ],\n"
      "        \"vesting_start\": 1724711478,\n"
      "        \"vesting_end\": 1914013878\n"
      "    }\n"
      "]\n";
  c->Args = framework::cli::ExactArgs(1);
  c->Flags().Bool("append", "", false, kAppendUsage);
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) -> Error {
    std::ifstream in(args[0], std::ios::binary);
    // errno is read at once, before another call can change it, to give the system's reason for
    // the failed open.
    if (!in) return framework::errors::Newf("failed to open file: open {}: {}", args[0], std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    // The list is parsed before the application is resolved, so malformed JSON fails early and the
    // genesis file is not touched.
    auto accounts = genutil::ParseGenesisAccounts(text.str());
    if (!accounts) return framework::errors::Wrap(accounts.error(), "failed to decode JSON");
    AppValues& v = appValues();
    // All accounts go over in one call together with the append choice, so the one flag holds for
    // every entry in the file.
    return genutil::AddGenesisAccounts(v.codec, *v.addressCodec, *accounts, cmd.Flags().GetBool("append").value_or(false),
                                       genesisPath(cmd));
  };
  return c;
}

}  // namespace

// The result shares the process-wide values: its pointers, the plain one to the module basics
// included, stay valid after the call because appValues() never frees its object. The first call
// pays for assembling the application, which is why PrepareClientContext returns early for
// commands that do not need it.
ClientAppValues ResolvedClientValues() {
  AppValues& v = appValues();
  return {v.codec, v.codec.InterfaceRegistryPtr(), v.txConfig, v.addressCodec, v.basics};
}

std::unique_ptr<Command> InitCommand(const std::string& default_home) {
  // The values are handed over as a function to call, so this code does not itself assemble the
  // application while the command is being built.
  return genutil::client::cli::InitCmd(
      [] {
        AppValues& v = appValues();
        return genutil::client::cli::InitApp{v.basics, &v.codec};
      },
      default_home);
}

namespace {

// Gathers what the gentx commands need. It is passed by name to both of them in GenesisCommand, so
// calling it is left to them.
genutil::client::cli::GenTxApp genTxApp() {
  AppValues& v = appValues();
  // Made once and shared by every result, as the iterator is const.
  static const auto balances = std::make_shared<const genutil::BankGenesisBalancesIterator>();
  // The last member is the address of a codec reached through txConfig, which appValues() keeps
  // for the whole process, so the pointer outlives the returned value.
  return {v.basics, &v.codec, v.txConfig, balances, &v.txConfig->SigningContext().GetValidatorAddressCodec()};
}

}  // namespace

// Adds the generated query and transaction commands of the modules to the root command. It always
// resolves the application, and a failure there throws, while a failure to extend the command tree
// comes back as the error.
framework::errors::Error EnhanceRootCommand(Command& root, const framework::client::Context& client_ctx) {
  AppValues& v = appValues();
  framework::autocli::AppOptions options;
  for (const auto& [name, m] : v.basics->Modules) options.Modules[name] = m;
  // The basics stand in for the modules and do not carry their command
  // options: those come from the modules themselves, as the node's own
  // AutoCLI service reports them.
  const auto& app = must<framework::runtime::BuilderPtr>(*v.ctr)->app();
  // Uses the module manager of the built application, not the basics copied above: with the basics
  // alone the modules' own command options would be lost.
  options.ModuleOptions = framework::runtime::DiscoverAutoCLIOptions(app->ModuleManager().Modules, v.codec);
  options.AddressCodec = v.addressCodec;
  options.ValidatorAddressCodec = v.validatorCodec;
  options.ConsensusAddressCodec = v.consensusCodec;
  // The generated commands get the caller's context, so it should be set up before this call.
  options.ClientCtx = client_ctx;
  return framework::autocli::EnhanceRootCommand(options, root);
}

std::unique_ptr<Command> GenesisCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "genesis";
  c->Short = "Application's genesis-related subcommands";
  c->SuggestionsMinimumDistance = 2;
  // Runs when the group is called without a known subcommand, and leaves the answer to the
  // client's common check.
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) { return framework::client::ValidateCmd(cmd, args); };
  c->AddCommand(genutil::client::cli::GenTxCmd(genTxApp, ""));
  c->AddCommand(genutil::client::cli::CollectGenTxsCmd(genTxApp, ""));
  c->AddCommand(validateCmd());
  c->AddCommand(addGenesisAccountCmd());
  c->AddCommand(bulkAddGenesisAccountCmd());
  return c;
}

}  // namespace cmd::quorvaned::cmd
