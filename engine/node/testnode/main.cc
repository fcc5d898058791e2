// engine_testnode: runs one engine node from a home directory, for the
// functional tests (the daemon's own `start` is the real entry point).
//
//   engine_testnode init --home H [--chain-id C] [--moniker M]
//     lays out H (config.toml, node key, signer key and state) and, when H
//     has no genesis file yet, writes one whose only validator is H's signer
//     with power 10.
//   engine_testnode show-node-id --home H
//     prints the node ID of H's node key.
//   engine_testnode start --home H
//     runs the node of H with the test application ("kvstore", in process)
//     until SIGINT or SIGTERM, then stops it in order.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "engine/aci/testapp/testapp.h"
#include "engine/config/config.h"
#include "engine/config/decode.h"
#include "engine/db/db.h"
#include "engine/libs/log/filter.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "engine/node/metrics.h"
#include "engine/node/node.h"
#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/types/genesis.h"
#include "engine/types/time/time.h"
#include "framework/core/request_context.h"

namespace {

namespace cfg = engine::config;
namespace elog = engine::libs::log;
using framework::errors::Error;

int Fail(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  return 1;
}

std::map<std::string, std::string> Flags(int argc, char** argv, int from) {
  std::map<std::string, std::string> out;
  for (int i = from; i + 1 < argc; i += 2) out[argv[i]] = argv[i + 1];
  return out;
}

int Init(const std::string& home, const std::string& chainID, const std::string& moniker) {
  if (Error err = cfg::TryEnsureRoot(home)) return Fail(err.Message());
  cfg::Config c = cfg::DefaultConfig();
  c.SetRoot(home);
  if (!moniker.empty()) {
    c.Base.Moniker = moniker;
    if (Error err = cfg::TryWriteConfigFile(home + "/config/config.toml", c)) return Fail(err.Message());
  }
  auto pv = engine::privval::LoadOrGenFilePV(c.Base.PrivValidatorKeyFile(), c.Base.PrivValidatorStateFile());
  if (!pv) return Fail(pv.error().Message());
  auto key = engine::p2p::LoadOrGenNodeKey(c.Base.NodeKeyFile());
  if (!key) return Fail(key.error().Message());
  if (std::filesystem::exists(c.Base.GenesisFile())) return 0;
  engine::types::GenesisDoc doc;
  doc.ChainID = chainID;
  doc.GenesisTime = engine::types::time::Now();
  engine::types::GenesisValidator v;
  v.Address = pv->Key.Address;
  v.PubKey = pv->Key.PubKey;
  v.Power = 10;
  doc.Validators.push_back(v);
  if (Error err = doc.ValidateAndComplete()) return Fail(err.Message());
  if (Error err = doc.SaveAs(c.Base.GenesisFile())) return Fail(err.Message());
  return 0;
}

int Start(const std::string& home) {
  // Signals are taken by a waiting thread, not a handler: the stop that
  // follows runs ordinary code. Blocked before any thread exists, since
  // each inherits the mask: a thread of the node's construction that did
  // not block them would take a SIGTERM with its default action and end
  // the process without a stop.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  cfg::Config c = cfg::DefaultConfig();
  if (Error err = cfg::ReadConfigFile(home + "/config/config.toml", c)) return Fail(err.Message());
  c.SetRoot(home);
  if (Error err = c.ValidateBasic()) return Fail(err.Message());
  if (c.Base.ProxyApp != "kvstore") return Fail(fmt::format("proxy_app {:?}: only \"kvstore\" is served", c.Base.ProxyApp));

  elog::LoggerRef logger = elog::NewOVLogger(elog::NewSyncWriter(elog::NewFdWriter(STDOUT_FILENO)));
  auto leveled = elog::ParseLogLevel(c.Base.LogLevel, logger, "info");
  if (!leveled) return Fail(leveled.error().Message());
  logger = *leveled;

  auto pv = engine::privval::LoadOrGenFilePV(c.Base.PrivValidatorKeyFile(), c.Base.PrivValidatorStateFile());
  if (!pv) return Fail(pv.error().Message());
  auto key = engine::p2p::LoadOrGenNodeKey(c.Base.NodeKeyFile());
  if (!key) return Fail(key.error().Message());

  std::filesystem::create_directories(c.Base.DBDir());
  auto appDB = engine::db::NewDB("application", c.Base.DBBackend, c.Base.DBDir());
  if (!appDB) return Fail(appDB.error().Message());
  auto app = std::make_shared<engine::aci::testapp::Application>(std::shared_ptr<engine::db::DB>(std::move(*appDB)));

  const std::string genesisFile = c.Base.GenesisFile();
  auto node = engine::node::NewNodeWithContext(
      framework::core::Background(), c, std::make_shared<engine::privval::FilePV>(std::move(*pv)), *key,
      engine::proxy::NewLocalClientCreator(app),
      [genesisFile] { return engine::types::GenesisDocFromFile(genesisFile); }, cfg::DefaultDBProvider,
      engine::node::DefaultMetricsProvider(c.Instrumentation), logger);
  if (!node) return Fail(node.error().Message());

  if (Error err = (*node)->Start()) return Fail(fmt::format("failed to start node: {}", err.Message()));
  int sig = 0;
  sigwait(&set, &sig);
  logger->Info("caught signal, stopping", {"signal", sig});
  (void)(*node)->Stop();
  node->reset();
  app.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: engine_testnode init|start --home H");
  const std::string cmd = argv[1];
  auto flags = Flags(argc, argv, 2);
  if (!flags.contains("--home")) return Fail("--home is required");
  const std::string home = std::filesystem::absolute(flags["--home"]).string();
  if (cmd == "init") {
    return Init(home, flags.contains("--chain-id") ? flags["--chain-id"] : "test-chain",
                flags.contains("--moniker") ? flags["--moniker"] : "");
  }
  if (cmd == "start") return Start(home);
  if (cmd == "show-node-id") {
    auto key = engine::p2p::LoadOrGenNodeKey(home + "/config/node_key.json");
    if (!key) return Fail(key.error().Message());
    std::printf("%s\n", std::string((*key)->ID()).c_str());
    return 0;
  }
  return Fail(fmt::format("unknown command {:?}", cmd));
}
