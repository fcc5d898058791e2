// The assembled node beside the consensus set-up it is built around.
//
// BM_NodeHeight: one validator built by NewNodeWithContext (goleveldb, the
// test application in process, kv indexers, RPC on 127.0.0.1:0, commit
// timeout 0); one iteration hands 100 "k=v" transactions to the node through
// the in-process RPC client (broadcast_tx_sync, the application's CheckTx)
// and waits until a block has committed them all. Beside it
// BM_ConsensusHeight: the same transactions put straight into the mempool
// of the single-validator set-up (goleveldb stores, the same application,
// no RPC, no indexers, no peer-to-peer layer). Target <= 1.3x.
//
// BM_NodeStartStop: building, starting and stopping a node over a home
// that already holds a few blocks. Reported.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine/aci/testapp/testapp.h"
#include "engine/consensus/node_test_util.h"
#include "engine/db/db.h"
#include "engine/node/node.h"
#include "engine/privval/file.h"
#include "engine/rpc/client/local/local.h"
#include "engine/types/time/time.h"

namespace {

namespace en = ::engine::node;
using framework::errors::Error;

constexpr int kTxs = 100;

std::string tempDir(const char* name) {
  static std::atomic<int> seq{0};
  auto d = std::filesystem::temp_directory_path() / fmt::format("{}-{}-{}", name, ::getpid(), ++seq);
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d / "config");
  std::filesystem::create_directories(d / "data");
  return d.string();
}

std::string tx(int64_t i) {
  std::string s = fmt::format("k{}=", i);
  s.resize(100, 'v');
  return s;
}

// A one-validator home and the node built over it.
struct BenchNode {
  std::string dir = tempDir("node-bench");
  engine::config::Config cfg = engine::config::DefaultConfig();
  std::shared_ptr<engine::privval::FilePV> pv;
  std::shared_ptr<const engine::p2p::NodeKey> key;
  engine::types::GenesisDoc genesis;
  std::shared_ptr<engine::aci::testapp::Application> app;
  std::shared_ptr<en::Node> node;

  BenchNode() {
    cfg.SetRoot(dir);
    cfg.Base.Moniker = "bench";
    cfg.RPC.ListenAddress = "tcp://127.0.0.1:0";
    cfg.P2P.ListenAddress = "tcp://127.0.0.1:0";
    cfg.P2P.PexReactor = false;
    cfg.Consensus.TimeoutCommit = std::chrono::nanoseconds::zero();
    cfg.Consensus.SkipTimeoutCommit = true;
    pv = std::make_shared<engine::privval::FilePV>(
        engine::privval::GenFilePV(cfg.Base.PrivValidatorKeyFile(), cfg.Base.PrivValidatorStateFile()));
    key = engine::p2p::LoadOrGenNodeKey(cfg.Base.NodeKeyFile()).value();
    genesis.ChainID = "node-bench";
    genesis.GenesisTime = engine::types::time::Now();
    genesis.Validators.push_back({pv->Key.Address, pv->Key.PubKey, 10, "bench"});
    (void)genesis.ValidateAndComplete();
  }
  ~BenchNode() {
    Stop();
    std::filesystem::remove_all(dir);
  }
  Error Start() {
    auto appDB = engine::db::NewDB("application", "goleveldb", dir + "/data");
    if (!appDB) return appDB.error();
    app = std::make_shared<engine::aci::testapp::Application>(std::shared_ptr<engine::db::DB>(std::move(*appDB)));
    auto n = en::NewNodeWithContext(
        framework::core::Background(), cfg, pv, key, engine::proxy::NewLocalClientCreator(app),
        [this]() -> framework::errors::Result<engine::types::GenesisDoc> { return genesis; },
        engine::config::DefaultDBProvider, en::DefaultMetricsProvider(cfg.Instrumentation), nullptr);
    if (!n) return n.error();
    node = *n;
    return node->Start();
  }
  void Stop() {
    if (node && node->IsRunning()) (void)node->Stop();
    node.reset();
    app.reset();
  }
};

void BM_NodeHeight(benchmark::State& state) {
  BenchNode b;
  if (Error err = b.Start()) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  auto env = b.node->ConfigureRPC();
  if (!env) {
    state.SkipWithError(env.error().Message().c_str());
    return;
  }
  engine::rpc::client::local::Local client(b.node->EventBus(), *env);
  auto ctx = framework::core::Background();
  int64_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTxs; ++i) {
      const std::string t = tx(next++);
      auto r = client.BroadcastTxSync(ctx, engine::rpc::client::Bytes(t.begin(), t.end()));
      if (!r || r->Code != 0) {
        state.SkipWithError("broadcast_tx_sync failed");
        return;
      }
    }
    while (b.node->Mempool()->Size() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  state.counters["heights"] = static_cast<double>(b.node->BlockStore()->Height());
}
BENCHMARK(BM_NodeHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConsensusHeight(benchmark::State& state) {
  const std::string dir = tempDir("consensus-height-bench");
  {
    engine::consensus::testutil::TestNode n(dir);
    if (Error err = n.Open()) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    if (Error err = n.Start()) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    int64_t next = 0;
    for (auto _ : state) {
      for (int i = 0; i < kTxs; ++i) (void)n.mempool->CheckTx(engine::types::Tx(tx(next++)), nullptr, {});
      while (n.mempool->Size() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.counters["heights"] = static_cast<double>(n.block_store->Height());
    n.Close();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ConsensusHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NodeStartStop(benchmark::State& state) {
  BenchNode b;
  if (Error err = b.Start()) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  while (b.node->BlockStore()->Height() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  b.Stop();
  for (auto _ : state) {
    if (Error err = b.Start()) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    b.Stop();
  }
}
BENCHMARK(BM_NodeStartStop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
