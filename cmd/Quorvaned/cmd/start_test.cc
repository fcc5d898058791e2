// The chain's application under start in process: sixteen clients query
// it over gRPC while the engine makes blocks, then SIGTERM stops it all.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/privval/file.h"
#include "framework/core/base64.h"
#include "framework/core/wait_test.h"
#include "framework/server/start/start.h"
#include "framework/x/genutil/types/genesis.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "olvenar/aci/types.pb.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;
using framework::errors::Error;
constexpr char kChain[] = "start-clients";

TEST(StartShutdown, SixteenGRPCClientsThenSIGTERM) {
  engine::crypto::ed25519::RegisterJSONTypes();
  const fs::path dir = fs::temp_directory_path() / ("qv-start-clients-" + std::to_string(::getpid()));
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
  // Ready once blocks are committed and the gRPC server, which listens on
  // a task of its own, answers.
  const bool ready = framework::core::testing::WaitFor([&] {
    {
      std::lock_guard lock(mu);
      if (!served.has_value() || height() < 2) return false;
    }
    halvoro::bank::v1beta1::QueryBalanceRequest req;
    req.set_address(alice.Text);
    req.set_denom("stake");
    halvoro::bank::v1beta1::QueryBalanceResponse resp;
    return !served->Invoke(framework::core::Background(), "/halvoro.bank.v1beta1.Query/Balance", &req, &resp, {});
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

}  // namespace
}  // namespace cmd::quorvaned::cmd
