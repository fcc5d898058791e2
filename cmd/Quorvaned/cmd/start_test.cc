// The chain's application under start in process: sixteen clients query
// it over gRPC and sixteen over REST while the engine makes blocks, then
// SIGTERM stops it all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/privval/file.h"
#include "framework/core/base64.h"
#include "framework/core/wait_test.h"
#include "framework/server/api/testutil_test.h"
#include "framework/server/start/start.h"
#include "framework/store/db/db.h"
#include "framework/x/genutil/types/genesis.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "olvenar/aci/types.pb.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;
using framework::errors::Error;
constexpr char kChain[] = "start-clients";

// A port that was free a moment ago: the API server reports no port of its
// own to the test.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A fresh home at `dir` and the server context of a node in it: listeners
// on 127.0.0.1 with free ports, blocks committed without waiting.
framework::server::Context newHome(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "data");
  framework::server::Context svr;
  svr.Viper = std::make_shared<framework::cli::Settings>();
  svr.Logger = framework::core::NewNopLogger();
  svr.Config = engine::config::DefaultConfig();
  svr.Config.SetRoot(dir.string());
  svr.Config.RPC.ListenAddress = "tcp://127.0.0.1:0";
  svr.Config.RPC.PprofListenAddress = "";
  svr.Config.P2P.ListenAddress = "tcp://127.0.0.1:0";
  svr.Config.Consensus.TimeoutCommit = std::chrono::milliseconds(0);
  return svr;
}

TEST(StartShutdown, SixteenGRPCAndSixteenRESTClientsThenSIGTERM) {
  engine::crypto::ed25519::RegisterJSONTypes();
  const fs::path dir = fs::temp_directory_path() / ("qv-start-clients-" + std::to_string(::getpid()));
  framework::server::Context svr = newHome(dir);
  svr.Config.Base.DBBackend = "memdb";
  auto pv = engine::privval::LoadOrGenFilePV(svr.Config.Base.PrivValidatorKeyFile(),
                                             svr.Config.Base.PrivValidatorStateFile());
  ASSERT_TRUE(pv.has_value());

  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  ASSERT_TRUE(db.has_value());
  auto opts = std::make_shared<framework::server::types::MapAppOptions>();
  opts->Set("pruning", std::string("nothing"));
  opts->Set("chain-id", std::string(kChain));
  opts->Set("home", dir.string());
  auto app = std::static_pointer_cast<ServerApp>(
      NewServerApp(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), opts));
  const auto alice = app::testing::NewKey(1);
  framework::x::genutil::types::AppGenesis g;
  g.ChainID = kChain;
  g.AppState =
      app::testing::FundedAppState(app->App(), {alice.Text}, framework::core::Base64Encode(pv->Key.PubKey->Bytes()));
  g.Consensus.emplace();
  ASSERT_FALSE(g.ValidateAndComplete());
  ASSERT_FALSE(g.SaveAs(svr.Config.Base.GenesisFile()));

  auto cfg = framework::server::config::DefaultConfig();
  cfg.GRPC.Address = "127.0.0.1:0";
  const int apiPort = freePort();
  cfg.API.Enable = true;
  cfg.API.Address = "tcp://127.0.0.1:" + std::to_string(apiPort);
  framework::client::Context base;
  base.InterfaceRegistry = app->App().InterfaceRegistry();
  base.Codec = app->App().AppCodec();
  base.TxConfig = app->App().TxConfig();
  base.ChainID = kChain;
  std::mutex mu;
  std::optional<framework::client::Context> served;
  framework::server::start::StartCmdOptions startOpts;
  startOpts.PostSetup = [&](framework::server::Context&, framework::client::Context& c,
                            const framework::core::RequestContextRef&, framework::server::start::TaskGroup&) -> Error {
    std::lock_guard lock(mu);
    served = c;
    return {};
  };
  Error err;
  std::thread run([&] { err = framework::server::start::startInProcess(svr, cfg, base, app, nullptr, startOpts); });
  auto height = [&] {
    auto info = app->Info(olvenar::aci::RequestInfo());
    return info ? info->last_block_height() : 0;
  };
  const std::string restPath = "/halvoro/bank/v1beta1/balances/" + alice.Text + "/by_denom?denom=stake";
  const std::string restBody = R"({"balance":{"denom":"stake","amount":"1000000"}})";
  auto restAnswer = [&] {
    const std::string answer = framework::server::api::testing::Get(apiPort, restPath);
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return answer.substr(0, answer.find('\r'));
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? answer : answer.substr(body + 4);
  };
  // Ready once blocks are committed and the gRPC and REST servers, each
  // listening on a task of its own, answer.
  const bool ready = framework::core::testing::WaitFor([&] {
    {
      std::lock_guard lock(mu);
      if (!served.has_value() || height() < 2) return false;
    }
    halvoro::bank::v1beta1::QueryBalanceRequest req;
    req.set_address(alice.Text);
    req.set_denom("stake");
    halvoro::bank::v1beta1::QueryBalanceResponse resp;
    if (served->Invoke(framework::core::Background(), "/halvoro.bank.v1beta1.Query/Balance", &req, &resp, {})) {
      return false;
    }
    return restAnswer() == restBody;
  });
  EXPECT_TRUE(ready);
  if (ready) {
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
      clients.emplace_back([&] {
        for (int q = 0; q < 20; ++q) {
          halvoro::bank::v1beta1::QueryBalanceRequest req;
          req.set_address(alice.Text);
          req.set_denom("stake");
          halvoro::bank::v1beta1::QueryBalanceResponse resp;
          Error e = served->Invoke(framework::core::Background(), "/halvoro.bank.v1beta1.Query/Balance", &req, &resp,
                                   {});
          if (e || resp.balance().amount() != "1000000") {
            if (failures.fetch_add(1) == 0) {
              std::lock_guard lock(mu);
              firstFailure = e ? e.Message() : "amount " + resp.balance().amount();
            }
          }
        }
      });
      clients.emplace_back([&] {
        for (int q = 0; q < 10; ++q) {
          if (std::string got = restAnswer(); got != restBody) {
            if (failures.fetch_add(1) == 0) {
              std::lock_guard lock(mu);
              firstFailure = "REST: " + got;
            }
          }
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
  }
  ::kill(::getpid(), SIGTERM);
  run.join();
  EXPECT_FALSE(err) << err.Message();
  // Nothing of the node is left holding the application (its services'
  // client context once kept the node's parts, and they the application).
  EXPECT_EQ(app.use_count(), 1);
  fs::remove_all(dir);
}

// A listening socket on a free loopback port, closed at the end.
struct TakenPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  TakenPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~TakenPort() { ::close(fd); }
};

bool canBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The names of the process's threads, for the failure message.
std::string threadNames() {
  std::string names;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(e.path() / "comm"), name);
    names += name + " ";
  }
  return names;
}

// The databases of a home that a failed start left: each opens again (a
// database still open keeps its lock).
std::string openAgain(const fs::path& data) {
  std::string held;
  for (const auto& e : fs::directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    if (!e.is_directory() || !name.ends_with(".db")) continue;
    auto db = framework::store::db::NewDB(name.substr(0, name.size() - 3),
                                          std::string(framework::store::db::GoLevelDBBackend), data.string());
    if (!db) held += name + ": " + db.error().Message() + "; ";
  }
  return held;
}

TEST(StartShutdown, AStartFailingAtAnyStepLeavesNoListenerThreadOrOpenDatabase) {
  engine::crypto::ed25519::RegisterJSONTypes();
  // One genesis for every home: the funded state of a throwaway application.
  auto memdb = framework::store::db::NewDB("genesis", std::string(framework::store::db::MemDBBackend), "");
  ASSERT_TRUE(memdb.has_value());
  const fs::path genesisHome = fs::temp_directory_path() / ("qv-start-genesis-" + std::to_string(::getpid()));
  auto genesisOpts = std::make_shared<framework::server::types::MapAppOptions>();
  genesisOpts->Set("home", genesisHome.string());
  genesisOpts->Set("pruning", std::string("nothing"));
  genesisOpts->Set("chain-id", std::string(kChain));
  auto genesisApp = std::static_pointer_cast<ServerApp>(NewServerApp(
      framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*memdb)), genesisOpts));
  const auto alice = app::testing::NewKey(1);

  enum Step { kNone, kRPC, kP2P, kGRPC, kAPI };
  struct Case {
    std::string name;
    Step taken;                                        // the port a listener already holds
    std::function<void(const fs::path& home, framework::cli::Settings&)> change;  // a bad setting or file
    bool failPostSetup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"post-setup fails, first", kNone, nullptr, true, "post-setup refused"},
      // The error names the taken port.
      {"rpc port taken", kRPC, nullptr, false, ""},
      {"p2p port taken", kP2P, nullptr, false, ""},
      {"grpc port taken", kGRPC, nullptr, false, ""},
      {"api port taken", kAPI, nullptr, false, ""},
      {"no minimum gas price", kNone, [](const fs::path&, framework::cli::Settings& v) { v.Set("minimum-gas-prices", ""); },
       false, "set min gas price"},
      {"unreadable genesis", kNone,
       [](const fs::path& home, framework::cli::Settings&) { std::ofstream(home / "config" / "genesis.json") << "{"; },
       false, "genesis"},
      {"unreadable validator key", kNone,
       [](const fs::path& home, framework::cli::Settings&) {
         std::ofstream(home / "config" / "priv_validator_key.json") << "{";
       },
       false, "priv_validator_key.json"},
      {"post-setup fails", kNone, nullptr, true, "post-setup refused"},
  };
  // Threads that live as long as the process once something first needs
  // them (gRPC's timers and executors while the library is held, the
  // hang-up dispatcher of log files, the tree's releaser, whatever a failed
  // server start brings up) are started by a first pass over the table; the
  // second pass checks each case against the count the first one left. A
  // thread left behind by each start would still add up across it.
  grpc_init();
  struct GRPCRelease {
    ~GRPCRelease() { grpc_shutdown(); }
  } release;
  std::optional<size_t> baseline;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) baseline = threadCount();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (pass == 0 ? ", first pass" : ", second pass"));
      const fs::path dir = fs::temp_directory_path() / ("qv-start-fail-" + std::to_string(::getpid()));
      framework::server::Context svr = newHome(dir);
      // On disk, so that a database left open shows as a held lock.
      svr.Config.Base.DBBackend = std::string(framework::store::db::GoLevelDBBackend);
      auto pv = engine::privval::LoadOrGenFilePV(svr.Config.Base.PrivValidatorKeyFile(),
                                                 svr.Config.Base.PrivValidatorStateFile());
      ASSERT_TRUE(pv.has_value());
      framework::x::genutil::types::AppGenesis g;
      g.ChainID = kChain;
      g.AppState = app::testing::FundedAppState(genesisApp->App(), {alice.Text},
                                                framework::core::Base64Encode(pv->Key.PubKey->Bytes()));
      g.Consensus.emplace();
      ASSERT_FALSE(g.ValidateAndComplete());
      ASSERT_FALSE(g.SaveAs(svr.Config.Base.GenesisFile()));

      std::optional<TakenPort> taken;
      if (c.taken != kNone) taken.emplace();
      auto port = [&](Step s) { return c.taken == s ? taken->port : freePort(); };
      const int rpc = port(kRPC), p2p = port(kP2P), grpc = port(kGRPC), api = port(kAPI);
      svr.Config.RPC.ListenAddress = "tcp://127.0.0.1:" + std::to_string(rpc);
      svr.Config.P2P.ListenAddress = "tcp://127.0.0.1:" + std::to_string(p2p);
      framework::cli::Settings& v = *svr.Viper;
      v.Set("minimum-gas-prices", std::string("0stake"));
      v.Set("pruning", std::string("nothing"));
      v.Set("chain-id", std::string(kChain));
      v.Set("home", dir.string());
      v.Set("app-db-backend", std::string(framework::store::db::GoLevelDBBackend));
      v.Set("grpc.enable", "true");
      v.Set("grpc.address", "127.0.0.1:" + std::to_string(grpc));
      v.Set("api.enable", "true");
      v.Set("api.address", "tcp://127.0.0.1:" + std::to_string(api));
      if (c.change) c.change(dir, v);
      framework::client::Context clientCtx;
      clientCtx.HomeDir = dir.string();
      framework::server::start::StartCmdOptions opts;
      if (c.failPostSetup) {
        opts.PostSetup = [](framework::server::Context&, framework::client::Context&,
                            const framework::core::RequestContextRef&, framework::server::start::TaskGroup&) -> Error {
          return framework::errors::New("post-setup refused");
        };
      }
      Error err = framework::server::start::start(svr, clientCtx, NewServerApp, true, opts);
      ASSERT_TRUE(err);
      const std::string want = taken ? "127.0.0.1:" + std::to_string(taken->port) : c.error;
      EXPECT_NE(err.Message().find(want), std::string::npos) << err.Message();
      taken.reset();
      // Every listener closed, every database closed, every thread ended.
      for (int p : {rpc, p2p, grpc, api}) {
        EXPECT_TRUE(framework::core::testing::WaitFor([&] { return canBind(p); })) << "port " << p << " still bound";
      }
      EXPECT_EQ(openAgain(dir / "data"), "");
      if (baseline) {
        EXPECT_TRUE(framework::core::testing::WaitFor([&] { return threadCount() <= *baseline; }))
            << threadCount() << " threads, " << *baseline << " before: " << threadNames();
      }
      fs::remove_all(dir);
    }
  }
  fs::remove_all(genesisHome);
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
