// The node that start runs, against the application alone: blocks of 100
// signed bank sends through the engine (the assembled application behind
// startZrkNode, one validator, commit timeout 0, the sends broadcast
// through the in-process RPC client) beside the same blocks given to the
// application's FinalizeBlock and Commit directly; the same sends through
// the application's CheckTx alone, and checked then given as a block, as
// one application serially does per height; and how long a start takes to
// its first block.
//
//   build/bench/start_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "engine/config/config.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/privval/file.h"
#include "engine/rpc/client/local/local.h"
#include "framework/core/base64.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/server/context.h"
#include "framework/server/start/zrk_node.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/x/genutil/types/genesis.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace fs = std::filesystem;
using framework::errors::Panic;
constexpr char kChain[] = "start-bench";
constexpr int kSends = 100;

struct Senders {
  std::vector<app::testing::Key> Keys;
  std::vector<std::string> Addrs;
  uint64_t Sequence = 0;
  Senders() {
    for (int i = 0; i < kSends; ++i) {
      Keys.push_back(app::testing::NewKey(static_cast<uint32_t>(i)));
      Addrs.push_back(Keys.back().Text);
    }
  }
  // One block's sends: each sender pays the next one 1stake.
  std::vector<framework::core::Bytes> Next(const app::App& a) {
    std::vector<framework::core::Bytes> txs;
    for (int i = 0; i < kSends; ++i) {
      txs.push_back(app::testing::SignedSend(*a.TxConfig(), kChain, Keys[i], static_cast<uint64_t>(i), Sequence,
                                             Addrs[(i + 1) % kSends], "1"));
    }
    ++Sequence;
    return txs;
  }
};

// A fresh directory under the temporary directory, removed with the guard.
struct TempDir {
  fs::path Dir;
  TempDir() {
    static std::atomic<int> n{0};
    Dir = fs::temp_directory_path() / ("qv-start-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  ~TempDir() { fs::remove_all(Dir); }
};

// `home` holds what the application keeps beside its database (snapshots).
std::shared_ptr<cmd::quorvaned::cmd::ServerApp> NewServerApp(const fs::path& home) {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  if (!db) throw Panic(db.error());
  auto opts = std::make_shared<framework::server::types::MapAppOptions>();
  opts->Set("home", home.string());
  opts->Set("pruning", std::string("nothing"));
  opts->Set("chain-id", std::string(kChain));
  // start's default: no application-side mempool.
  opts->Set("mempool.max-txs", int64_t{-1});
  auto a = cmd::quorvaned::cmd::NewServerApp(framework::core::NewNopLogger(),
                                             std::shared_ptr<framework::store::db::DB>(std::move(*db)), opts);
  return std::static_pointer_cast<cmd::quorvaned::cmd::ServerApp>(a);
}

// A home under the temporary directory whose genesis funds the senders and
// names the home's own signer as the one validator.
struct Home {
  TempDir Temp;
  fs::path Dir = Temp.Dir;
  engine::config::Config Config;
  explicit Home(const Senders& senders) {
    engine::crypto::ed25519::RegisterJSONTypes();
    fs::create_directories(Dir / "config");
    fs::create_directories(Dir / "data");
    Config = engine::config::DefaultConfig();
    Config.SetRoot(Dir.string());
    Config.RPC.ListenAddress = "tcp://127.0.0.1:0";
    Config.RPC.PprofListenAddress = "";
    Config.P2P.ListenAddress = "tcp://127.0.0.1:0";
    Config.Consensus.TimeoutCommit = std::chrono::milliseconds(0);
    Config.Base.DBBackend = "memdb";
    auto pv = engine::privval::LoadOrGenFilePV(Config.Base.PrivValidatorKeyFile(), Config.Base.PrivValidatorStateFile());
    if (!pv) throw Panic(pv.error());
    framework::x::genutil::types::AppGenesis g;
    g.ChainID = kChain;
    g.AppState = app::testing::FundedAppState(NewServerApp(Dir)->App(), senders.Addrs,
                                              framework::core::Base64Encode(pv->Key.PubKey->Bytes()));
    g.Consensus.emplace();
    if (auto err = g.ValidateAndComplete()) throw Panic(err);
    if (auto err = g.SaveAs(Config.Base.GenesisFile())) throw Panic(err);
  }
};

struct RunningNode {
  std::shared_ptr<cmd::quorvaned::cmd::ServerApp> App;
  framework::server::start::ZrkNode Node;
  std::unique_ptr<engine::rpc::client::local::Local> RPC;
  explicit RunningNode(Home& home) : App(NewServerApp(home.Dir)) {
    framework::server::Context svr;
    svr.Logger = framework::core::NewNopLogger();
    auto node = framework::server::start::startZrkNode(framework::core::Background(), home.Config, App, svr);
    if (!node) throw Panic(node.error());
    Node = std::move(*node);
    auto n = Node.Node;
    RPC = engine::rpc::client::local::Local::New(n->EventBus(), [n] { return n->ConfigureRPC(); }, nullptr);
  }
  ~RunningNode() { Node.Cleanup(); }
  int64_t Height() {
    auto info = App->Info(olvenar::aci::RequestInfo());
    return info ? info->last_block_height() : 0;
  }
};

void BM_StartNodeHeight(benchmark::State& state) {
  Senders senders;
  Home home(senders);
  RunningNode node(home);
  // The genesis accounts are in the check state from the first commit on.
  while (node.Height() < 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
  const auto ctx = framework::core::Background();
  const int64_t first = node.Height();
  // Where an iteration's time goes: the sends, each checked before the
  // next, and the wait after the last for the blocks that commit them.
  double sendMs = 0, drainMs = 0, drainH = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto txs = senders.Next(node.App->App());
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& tx : txs) {
      auto r = node.RPC->BroadcastTxSync(ctx, tx);
      if (!r || r->Code != 0) {
        state.SkipWithError(r ? r->Log.c_str() : r.error().Message().c_str());
        return;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    int64_t h1 = node.Height();
    // Sent transactions leave the mempool once their block is committed.
    for (;;) {
      auto pending = node.RPC->NumUnconfirmedTxs(ctx);
      if (pending && pending->Total == 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    auto t2 = std::chrono::steady_clock::now();
    sendMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    drainMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    drainH += node.Height() - h1;
  }
  state.counters["send_ms"] = benchmark::Counter(sendMs, benchmark::Counter::kAvgIterations);
  state.counters["drain_ms"] = benchmark::Counter(drainMs, benchmark::Counter::kAvgIterations);
  state.counters["drain_h"] = benchmark::Counter(drainH, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kSends);
  // Heights committed per 100 sends (empty blocks included).
  state.counters["heights"] = benchmark::Counter(static_cast<double>(node.Height() - first), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartNodeHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

// The application alone, its genesis funding the senders.
std::shared_ptr<cmd::quorvaned::cmd::ServerApp> InitApp(const TempDir& home, const Senders& senders) {
  auto a = NewServerApp(home.Dir);
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.mutable_time()->set_seconds(1700000000);
  init.set_app_state_bytes(app::testing::FundedAppState(a->App(), senders.Addrs));
  if (auto r = a->InitChain(init); !r) throw Panic(r.error());
  return a;
}

// After a first, empty, block: the genesis accounts are in the check state.
std::shared_ptr<cmd::quorvaned::cmd::ServerApp> InitAppPastFirstBlock(const TempDir& home, const Senders& senders) {
  auto a = InitApp(home, senders);
  olvenar::aci::RequestFinalizeBlock first;
  first.set_height(1);
  first.mutable_time()->set_seconds(1700000001);
  if (!a->FinalizeBlock(first) || !a->Commit()) throw Panic("first block failed");
  return a;
}

// The block given to the application and committed; false (the error in
// `state`) when it or one of its sends fails.
bool Apply(benchmark::State& state, cmd::quorvaned::cmd::ServerApp& a, const olvenar::aci::RequestFinalizeBlock& b) {
  auto r = a.FinalizeBlock(b);
  if (!r || !a.Commit()) {
    state.SkipWithError("block failed");
    return false;
  }
  for (const auto& t : r->tx_results()) {
    if (t.code() != 0) {
      state.SkipWithError(t.log().c_str());
      return false;
    }
  }
  return true;
}

bool Check(benchmark::State& state, cmd::quorvaned::cmd::ServerApp& a, const framework::core::Bytes& tx) {
  olvenar::aci::RequestCheckTx req;
  req.set_tx(tx);
  auto r = a.CheckTx(req);
  if (!r || r->code() != 0) {
    state.SkipWithError(r ? r->log().c_str() : r.error().Message().c_str());
    return false;
  }
  return true;
}

void BM_AppBlocksDirect(benchmark::State& state) {
  Senders senders;
  TempDir home;
  auto a = InitApp(home, senders);
  int64_t height = 0;
  for (auto _ : state) {
    state.PauseTiming();
    olvenar::aci::RequestFinalizeBlock b;
    b.set_height(++height);
    b.mutable_time()->set_seconds(1700000000 + height);
    for (auto& tx : senders.Next(a->App())) b.add_txs(std::move(tx));
    state.ResumeTiming();
    if (!Apply(state, *a, b)) return;
  }
  state.SetItemsProcessed(state.iterations() * kSends);
}
BENCHMARK(BM_AppBlocksDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same sends through the application's CheckTx alone, after a first
// block has put the genesis accounts in the check state. The node checks
// them under the application lock that its blocks also take, so its time
// per block is at least this plus BM_AppBlocksDirect.
void BM_AppCheckTxDirect(benchmark::State& state) {
  Senders senders;
  TempDir home;
  auto a = InitAppPastFirstBlock(home, senders);
  for (auto _ : state) {
    state.PauseTiming();
    auto txs = senders.Next(a->App());
    state.ResumeTiming();
    for (auto& tx : txs) {
      if (!Check(state, *a, tx)) return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSends);
}
BENCHMARK(BM_AppCheckTxDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one application does per height of the node, serially: the block's
// sends through CheckTx, then the same sends as a block. The verified
// signatures of the checks let the block skip its own verification.
void BM_AppCheckThenBlock(benchmark::State& state) {
  Senders senders;
  TempDir home;
  auto a = InitAppPastFirstBlock(home, senders);
  int64_t height = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto txs = senders.Next(a->App());
    olvenar::aci::RequestFinalizeBlock b;
    b.set_height(++height);
    b.mutable_time()->set_seconds(1700000000 + height);
    state.ResumeTiming();
    for (auto& tx : txs) {
      if (!Check(state, *a, tx)) return;
      b.add_txs(std::move(tx));
    }
    if (!Apply(state, *a, b)) return;
  }
  state.SetItemsProcessed(state.iterations() * kSends);
}
BENCHMARK(BM_AppCheckThenBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartToFirstBlock(benchmark::State& state) {
  Senders senders;
  for (auto _ : state) {
    state.PauseTiming();
    auto home = std::make_unique<Home>(senders);
    state.ResumeTiming();
    auto node = std::make_unique<RunningNode>(*home);
    while (node->Height() < 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
    state.PauseTiming();
    node.reset();
    home.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
