/*
 * Builds the command that prepares a node's home and prints a JSON report of the result. The
 * closure in InitCmd settles the chain id, mnemonic, height and key type from flags and contexts,
 * then hands them to the key, genesis and config writers in turn. Its order matters: keys come
 * before the check for an existing genesis file, and the default denomination is set before the
 * modules are asked for their default state. That state travels as one string into both the
 * genesis file and the report.
 */
#include "framework/x/genutil/client/cli/init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "engine/libs/rand/rand.h"
#include "engine/types/params.h"
#include "framework/client/cmd.h"
#include "framework/client/keys/keys.h"
#include "framework/core/json.h"
#include "framework/server/context.h"
#include "framework/types/helpers.h"
#include "framework/version/version.h"
#include "framework/x/genutil/gentx.h"
#include "framework/x/genutil/types/genesis.h"
#include "framework/x/genutil/validator_files.h"

namespace framework::x::genutil::client::cli {

namespace {

using framework::cli::Command;
using errors::Error;

constexpr const char* kFlagOverwrite = "overwrite";
constexpr const char* kFlagRecover = "recover";
constexpr const char* kFlagChainID = "chain-id";
constexpr const char* kFlagDefaultDenom = "default-denom";
constexpr const char* kFlagInitialHeight = "initial-height";
constexpr const char* kFlagConsensusKeyAlgo = "consensus-key-algo";

// Whether the path exists; a failure to look other than its absence is
// reported in `err`.
bool exists(const std::string& path, Error* err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // Absence leaves `err` untouched, so the caller passes in an empty error and can tell three
  // outcomes apart: present, absent, and could not look.
  if (errno != ENOENT) *err = errors::Newf("stat {}: {}", path, std::strerror(errno));
  return false;
}

// The modules' default sections as one JSON object, names ascending, one
// blank per level.
std::string defaultGenesisJSON(const InitApp& app) {
  std::string compact = "{";
  bool first = true;
  for (const auto& [name, section] : app.Basics->DefaultGenesis(*app.Codec)) {
    if (!first) compact += ",";
    first = false;
    // The section goes in as raw JSON. An empty one becomes null, since a name followed by nothing
    // would break the object: a = {"x":1} and an empty b give {"a":{"x":1},"b":null}.
    compact += core::QuoteJSONString(name) + ":" + (section.empty() ? "null" : section);
  }
  compact += "}";
  return core::IndentJSON(compact, "", " ");
}

// otel.yaml empty, mode 0600, only when there is none: an operator's
// telemetry settings survive a second init or --overwrite.
Error writeOtelFile(const std::string& path) {
  // O_EXCL makes the test for an existing file and its creation one step, so a file that appears
  // in between is not opened; EEXIST then counts as success.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return errors::Newf("open {}: {}", path, std::strerror(errno));
  }
  if (::close(fd) != 0) return errors::Newf("close {}: {}", path, std::strerror(errno));
  return {};
}

}  // namespace

// The four names are quoted and escaped, but AppMessage is spliced in unescaped, so it must
// already be valid JSON; when empty it is written as null.
Error displayInfo(const PrintInfo& info, std::ostream& err) {
  std::string compact = "{\"moniker\":" + core::QuoteJSONString(info.Moniker) +
                        ",\"chain_id\":" + core::QuoteJSONString(info.ChainID) +
                        ",\"node_id\":" + core::QuoteJSONString(info.NodeID) +
                        ",\"gentxs_dir\":" + core::QuoteJSONString(info.GenTxsDir) +
                        ",\"app_message\":" + (info.AppMessage.empty() ? "null" : info.AppMessage) + "}";
  err << core::IndentJSON(compact, "", " ") << "\n";
  // The flush comes before the test so that a write failure held back by buffering shows in the
  // stream's state.
  err.flush();
  if (!err) return errors::New("failed to print the init report");
  return {};
}

std::unique_ptr<Command> InitCmd(InitAppProvider app, const std::string& default_home) {
  auto c = std::make_unique<Command>();
  c->Use = "init [moniker]";
  c->Short = "Initialize private validator, p2p, genesis, and application configuration files";
  c->Long = "Initialize validators's and node's configuration files.";
  c->Args = framework::cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String("home", "", default_home, "node's home directory");
  f.Bool(kFlagOverwrite, "o", false,
         "overwrite the genesis.json file; with --recover, also replace a validator key other than the recovered one "
         "(its sign state then starts empty)");
  f.Bool(kFlagRecover, "", false,
         "provide seed phrase to recover existing key instead of creating; the key derives from the exact text "
         "typed (after trimming surrounding white space), so a changed space or letter gives another key");
  f.String(kFlagChainID, "", "", "genesis file chain-id, if left blank will be randomly created");
  f.String(kFlagDefaultDenom, "", "", "genesis file default denomination, if left blank default value is 'stake'");
  f.Int(kFlagInitialHeight, "", 1, "specify the initial block height at genesis");
  f.String(kFlagConsensusKeyAlgo, "", "ed25519", "algorithm to use for the consensus key");
  c->RunE = [app = std::move(app)](Command& cmd, const std::vector<std::string>& args) -> Error {
    auto client_ctx = framework::client::GetClientContextFromCmd(cmd);
    auto server_ctx = framework::server::GetServerContextFromCmd(cmd);
    // A copy: the root and moniker set below reach the files written from it, but not the server
    // context.
    engine::config::Config conf = server_ctx->Config;
    conf.SetRoot(client_ctx.HomeDir);

    // The flag wins over the client context's chain id; with neither, six random characters are
    // appended, as in test-chain-a1B2c3.
    std::string chain_id = cmd.Flags().GetString(kFlagChainID).value_or("");
    if (chain_id.empty()) chain_id = client_ctx.ChainID;
    if (chain_id.empty()) chain_id = "test-chain-" + engine::libs::rand::Str(6);

    std::string mnemonic;
    if (cmd.Flags().GetBool(kFlagRecover).value_or(false)) {
      std::istream& in = client_ctx.Input != nullptr ? *client_ctx.Input : std::cin;
      auto line = framework::client::keys::GetString("Enter your bip39 mnemonic", in, cmd.ErrOrStderr(),
                                                     ::isatty(STDIN_FILENO) == 1);
      if (!line) return line.error();
      // The words are a secret: no error or log line repeats them.
      auto checked = PrepareRecoverMnemonic(*line);
      if (!checked) return checked.error();
      mnemonic = std::move(*checked);
    }

    // The lowest height is 1, so 0 and -5 both become 1 while 7 stays 7.
    int64_t initial_height = cmd.Flags().GetInt(kFlagInitialHeight).value_or(1);
    if (initial_height < 1) initial_height = 1;

    auto algo = cmd.Flags().GetString(kFlagConsensusKeyAlgo);
    if (!algo) return errors::Wrap(algo.error(), "Failed to get consensus key algo");

    const bool overwrite = cmd.Flags().GetBool(kFlagOverwrite).value_or(false);
    // This runs before the genesis check below, so a run refused there still leaves key files
    // behind; a key type that is refused stops here, before any genesis is written.
    auto files = InitializeNodeValidatorFilesFromMnemonicWithKeyType(conf, mnemonic, *algo, overwrite);
    if (!files) return files.error();

    conf.Base.Moniker = args[0];
    const std::string genesis_path = conf.Base.GenesisFile();

    const std::string denom = cmd.Flags().GetString(kFlagDefaultDenom).value_or("");
    Error stat_err;
    const bool genesis_exists = exists(genesis_path, &stat_err);
    if ((genesis_exists || stat_err) && !overwrite) {
      return errors::Newf("genesis.json file already exists: {}", genesis_path);
    }
    // Must come before defaultGenesisJSON: a module may read the process-wide denomination while
    // building its default section, and a later change would not reach text already built.
    if (!denom.empty()) framework::types::SetDefaultBondDenom(denom);

    InitApp a = app();
    std::string app_state = defaultGenesisJSON(a);

    types::AppGenesis genesis;
    if (stat_err) return stat_err;
    if (genesis_exists) {
      // Starting from the old file is what carries over the fields not assigned below. An old file
      // that cannot be parsed therefore fails the command even with --overwrite.
      auto read = types::AppGenesisFromFile(genesis_path);
      if (!read) return errors::Wrap(read.error(), "Failed to read genesis doc from file");
      genesis = std::move(*read);
    }
    const auto info = framework::version::NewInfo();
    genesis.AppName = info.AppName;
    genesis.AppVersion = info.Version;
    genesis.ChainID = chain_id;
    genesis.AppState = app_state;
    genesis.InitialHeight = initial_height;
    types::ConsensusGenesis consensus;
    consensus.Params = engine::types::DefaultConsensusParams();
    // The list is replaced, not extended, so it names just the type of the key made above;
    // secp256k1 gives ["secp256k1"].
    consensus.Params->Validator.PubKeyTypes = {*algo};
    genesis.Consensus = std::move(consensus);
    // Validation happens inside this call, so a chain id of 51 characters fails here, with the
    // keys already on disk and config.toml not yet given the new moniker.
    if (auto err = ExportGenesisFile(genesis, genesis_path)) return errors::Wrap(err, "Failed to export genesis file");

    engine::config::WriteConfigFile(conf.Base.RootDir + "/config/config.toml", conf);

    if (auto err = writeOtelFile(client_ctx.HomeDir + "/config/otel.yaml")) {
      return errors::Wrap(err, "Failed to create otel.yaml file");
    }
    return displayInfo(PrintInfo{args[0], chain_id, files->NodeID, "", app_state}, cmd.ErrOrStderr());
  };
  return c;
}

}  // namespace framework::x::genutil::client::cli
