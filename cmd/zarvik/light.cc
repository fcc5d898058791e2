/*
 * Runs a local RPC proxy backed by a light client, and defines the command line for it. runProxy
 * first settles the provider addresses, either saving the ones given or reading back those of an
 * earlier run. It then builds the client from a trusted height and hash, or from the trusted
 * store, and serves through it until the listener closes. One database holds both the provider
 * records and the trusted store, so the home directory is what links one run to the next. A signal
 * handler and the serving thread share a flag that decides how the process ends.
 */
#include "cmd/zarvik/light.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "cmd/zarvik/state.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/log/filter.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "engine/libs/math/fraction.h"
#include "engine/libs/os/os.h"
#include "engine/light/client_http.h"
#include "engine/light/proxy/proxy.h"
#include "engine/light/rpc/client.h"
#include "engine/light/store/db/db.h"
#include "framework/core/hex.h"
#include "framework/core/request_context.h"

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;
namespace srv = engine::rpc::jsonrpc::server;
namespace elog = engine::libs::log;

namespace {

// Cuts at each comma and keeps empty pieces: "a,,b" gives "a", "" and "b". Empty text gives one
// empty entry, not an empty list, so callers that want an empty list must test for that first.
std::vector<std::string> splitComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(',', start);
    out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

// Without HOME the result is the relative path ".zarvik-light", which lies in the working
// directory.
std::string defaultHomeDir() {
  const char* home = std::getenv("HOME");
  return (std::filesystem::path(home == nullptr ? "" : home) / ".zarvik-light").string();
}

fe::Error runProxy(cli::Command& c, const std::vector<std::string>& args) {
  cli::FlagSet& f = c.Flags();
  // The flag results here and below are dereferenced unchecked, which relies on NewLightCmd
  // registering each one under the same name and type.
  const bool verbose = *f.GetBool("verbose");
  auto level = elog::AllowLevel(verbose ? "debug" : "info");
  // Descriptor 1 is standard output, where the prompts of confirm go too.
  elog::LoggerRef logger =
      elog::NewFilter(elog::NewOVLogger(elog::NewSyncWriter(elog::NewFdWriter(1))), {*level});

  // The hash is checked before anything is opened.
  std::string hash;
  // `hash` holds the decoded bytes, not the text. With no flag it stays empty, which later selects
  // the trusted store.
  if (const std::string hex = *f.GetString("hash"); !hex.empty()) {
    auto decoded = framework::core::DecodeHex(hex);
    if (!decoded) {
      return fe::WithCause(fmt::format("invalid argument \"{}\" for \"--hash\" flag: {}", hex,
                                       decoded.error().Message()),
                           decoded.error());
    }
    hash = std::move(*decoded);
  }

  // The argument exists because ExactArgs(1) turns away any other count before this function runs.
  const std::string chainID = args[0];
  logger->Info("Creating client...", {"chainID", chainID});

  std::string primary = *f.GetString("primary");
  const std::string witnessText = *f.GetString("witnesses");
  std::vector<std::string> witnesses;
  // The test keeps the list empty when no witnesses are given; splitComma would return one empty
  // address.
  if (!witnessText.empty()) witnesses = splitComma(witnessText);

  const std::string homeDir = *f.GetString("home-dir");
  auto opened = engine::db::NewDB("light-client-db", std::string(engine::db::GoLevelDBBackend), homeDir);
  if (!opened) return fe::WithCause("can't create a db: " + opened.error().Message(), opened.error());
  std::shared_ptr<engine::db::DB> db(std::move(*opened));

  // The primary alone decides the source. When it is given, both records are overwritten, the
  // witnesses even with empty text. When it is not, both addresses come from the records and a
  // witness list on the command line is not used.
  if (!primary.empty()) {
    if (fe::Error err = saveProviders(*db, primary, witnessText)) {
      // Not fatal: this run already has its addresses, and only a later run without a primary
      // needs the records.
      logger->Error("Unable to save primary and or witness addresses", {"err", err.Message()});
    }
  } else {
    auto stored = checkForExistingProviders(*db);
    if (!stored) {
      return fe::WithCause("failed to retrieve primary or witness from db: " + stored.error().Message(),
                           stored.error());
    }
    // A missing record reads as an empty string, so this is the case of a new database and no
    // primary given.
    if (stored->first.empty()) {
      return fe::New(
          "no primary address was provided nor found. Please provide a primary (using -p). Run the command: zarvik "
          "light --help for more information");
    }
    primary = stored->first;
    witnesses = stored->second;
  }

  // Parsed after the providers are saved, so a run refused here has still recorded its primary.
  // The fraction has to parse even when sequential verification leaves it unused.
  auto trustLevel = engine::libs::math::ParseFraction(*f.GetString("trust-level"));
  if (!trustLevel) return fe::WithCause("can't parse trust level: " + trustLevel.error().Message(), trustLevel.error());

  std::vector<engine::light::Option> options{
      engine::light::Logger(logger),
      engine::light::ConfirmationFunction([](const std::string& action) { return confirm(action, std::cin, std::cout); }),
  };
  options.push_back(*f.GetBool("sequential") ? engine::light::SequentialVerification()
                                            : engine::light::SkippingVerification(*trustLevel));

  const auto trustingPeriod = *f.GetDuration("trusting-period");
  const int64_t height = *f.GetInt("height");
  auto store = engine::light::store::db::New(db, chainID);
  // Holds a placeholder error until one of the two branches below assigns the real result.
  fe::Result<engine::light::ClientPtr> client = fe::Fail(fe::New("unset"));
  // The height flag defaults to 1, so in practice the hash decides: a hash alone means trust in
  // that header at height 1, while a height without a hash falls through to the trusted store.
  if (height > 0 && !hash.empty()) {
    engine::light::TrustOptions trust;
    trust.Period = trustingPeriod;
    trust.Height = height;
    trust.Hash = engine::libs::bytes::HexBytes(hash);
    client = engine::light::NewHTTPClient(framework::core::Background(), chainID, trust, primary, witnesses, store,
                                          options);
  } else {
    client = engine::light::NewHTTPClientFromTrustedStore(chainID, trustingPeriod, primary, witnesses, store, options);
  }
  if (!client) return client.error();

  const srv::Config cfg = proxyServerConfig(PackageState().Config.RPC, static_cast<int>(*f.GetInt("max-open-connections")));
  const std::string laddr = *f.GetString("laddr");
  auto proxy = engine::light::proxy::NewProxy(engine::light::rpc::LightClientOf(*client), laddr, primary, cfg, logger,
                                              {engine::light::rpc::KeyPathFn(engine::light::rpc::DefaultMerkleKeyPathFn())});
  if (!proxy) return proxy.error();
  // The signal callback keeps this raw pointer, so the proxy must stay alive for as long as the
  // callback may run.
  engine::light::proxy::Proxy* p = proxy->get();
  auto trapped = std::make_shared<std::atomic<bool>>(false);
  engine::libs::os::TrapSignal(logger, [p, trapped] {
    // Set before the listener is closed. Closing is what makes ListenAndServe return, and the
    // serving thread then reads the flag; in the other order it could see false and return while
    // the callback is still at work.
    trapped->store(true);
    if (auto l = p->Listener()) (void)l->Close();
  });
  logger->Info("Starting proxy...", {"laddr", laddr});
  if (fe::Error err = p->ListenAndServe()) {
    // A closed listener is the expected result of a signal, so that message is not logged as an
    // error.
    if (err.Message() != "accept: listener closed") logger->Error("proxy ListenAndServe", {"err", err.Message()});
  }
  // Closed by the signal: its thread ends the process. Returning would free
  // the proxy under its callback and run the process's exit beside its own.
  while (trapped->load()) std::this_thread::sleep_for(std::chrono::seconds(1));
  return {};
}

}  // namespace

fe::Error saveProviders(engine::db::DB& db, const std::string& primary, const std::string& witnesses) {
  // The second record is written only once the first has been stored. The witnesses are kept as
  // the text given, and splitting is left to the reader.
  if (fe::Error err = db.Set("primary", primary)) {
    return fe::WithCause("failed to save primary provider: " + err.Message(), err);
  }
  if (fe::Error err = db.Set("witnesses", witnesses)) {
    return fe::WithCause("failed to save witness providers: " + err.Message(), err);
  }
  return {};
}

fe::Result<std::pair<std::string, std::vector<std::string>>> checkForExistingProviders(engine::db::DB& db) {
  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when there is no such record. Only the first is an error here.
  auto primary = db.Get("primary");
  if (!primary) return fe::Fail(primary.error());
  auto witnesses = db.Get("witnesses");
  if (!witnesses) return fe::Fail(witnesses.error());
  const std::string w = witnesses->has_value() ? **witnesses : std::string();
  return std::pair<std::string, std::vector<std::string>>{primary->has_value() ? **primary : std::string(),
                                                          splitComma(w)};
}

bool confirm(const std::string& action, std::istream& in, std::ostream& out) {
  // Flushed so that the question is visible before getline blocks.
  out << action << "\n" << std::flush;
  std::string line;
  while (std::getline(in, line)) {
    // The whole line must match, so "yes" or "y" with a space beside it is asked again.
    if (line == "y" || line == "Y") return true;
    if (line == "n" || line == "N") return false;
    out << "please input 'Y' or 'n' and press ENTER\n" << std::flush;
  }
  return false;  // no one is there to answer
}

srv::Config proxyServerConfig(const engine::config::RPCConfig& rpc, int maxOpenConnections) {
  srv::Config cfg = srv::DefaultConfig();
  cfg.MaxBodyBytes = rpc.MaxBodyBytes;
  cfg.MaxHeaderBytes = static_cast<int>(rpc.MaxHeaderBytes);
  cfg.MaxOpenConnections = maxOpenConnections;
  // The server must be able to write for longer than a broadcast may wait for its commit, or the
  // answer would be cut off. A 12 s wait gives 13 s and exactly 10 s gives 11 s, while 5 s keeps
  // the server's default.
  if (rpc.TimeoutBroadcastTxCommit >= std::chrono::seconds(10)) {
    cfg.WriteTimeout = rpc.TimeoutBroadcastTxCommit + std::chrono::seconds(1);
  }
  return cfg;
}

std::unique_ptr<cli::Command> NewLightCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "light [chainID]";
  cmd->Short = "Run a light client proxy server, verifying Zarvik rpc";
  cmd->Long =
      "Run a light client proxy server, verifying Zarvik rpc.\n"
      "\n"
      "All calls that can be tracked back to a block header by a proof\n"
      "will be verified before passing them back to the caller. Other than\n"
      "that, it will present the same interface as a full Zarvik node.\n"
      "\n"
      "Furthermore to the chainID, a fresh instance of a light client will\n"
      "need a primary RPC address, a trusted hash and height and witness RPC addresses\n"
      "(if not using sequential verification). To restart the node, thereafter\n"
      "only the chainID is required.\n"
      "\n"
      "When /abci_query is called, the Merkle key path format is:\n"
      "\n"
      "\t/{store name}/{key}\n";
  cmd->Example =
      "light cosmoshub-3 -p http://52.57.29.196:26657 -w http://public-seed-node.cosmoshub.certus.one:26657\n"
      "\t--height 962118 --hash 28B97BE9F6DE51AC69F70E0B7BFD7E5C9CD1A595B7DC31AFF27C50D4948020CD";
  // runProxy reads args[0] without a check and depends on this.
  cmd->Args = cli::ExactArgs(1);
  cli::FlagSet& f = cmd->Flags();
  f.String("laddr", "", "tcp://localhost:8888", "serve the proxy on the given address");
  f.String("primary", "p", "", "connect to a Zarvik node at this address");
  f.String("witnesses", "w", "", "Zarvik nodes to cross-check the primary node, comma-separated");
  // The default is worked out when the command is built, so a later change of HOME does not move
  // it.
  f.String("home-dir", "", defaultHomeDir(), "specify the home directory");
  f.Int("max-open-connections", "", 900, "maximum number of simultaneous connections (including WebSocket).");
  f.Duration("trusting-period", "", std::chrono::hours(168),
             "trusting period that headers can be verified within. Should be significantly less than the unbonding "
             "period");
  f.Int("height", "", 1, "Trusted header's height");
  f.String("hash", "", "", "Trusted header's hash");
  f.Bool("verbose", "", false, "Verbose output");
  f.String("trust-level", "", "1/3", "trust level. Must be between 1/3 and 3/3");
  f.Bool("sequential", "", false,
         "sequential verification. Verify all headers sequentially as opposed to using skipping verification");
  cmd->RunE = runProxy;
  return cmd;
}

}  // namespace cmd::zarvik
