// Transactions per second of a running node as an operator would load it:
// 20,000 pre-signed bank sends from 500 genesis accounts, fed by 16 client
// threads through the in-process RPC client's BroadcastTxSync, goleveldb
// stores in a temporary home, commit timeout 100 ms, room for every send in
// the mempool, and the program's own logger at level info. Each run is
// timed from the first send to the commit of the last.
//   BM_NodeTPS     one validator started as the start command starts it;
//   BM_NetworkTPS  four validators in one process over loopback TCP, the
//                  clients spread over the four nodes' RPC, 1 MiB blocks;
//   BM_AppFloorTPS the same sends through one application alone: CheckTx,
//                  then FinalizeBlock and Commit in blocks of 500.
// "per_tx" is the time per transaction.
//
//   build/bench/node_tps_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "engine/config/config.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/node/node.h"
#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "engine/rpc/client/local/local.h"
#include "engine/store/store.h"
#include "engine/types/params.h"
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
using framework::core::Bytes;
using framework::errors::Panic;

constexpr char kChain[] = "node-tps-bench";
constexpr int kAccounts = 500;
constexpr int kRounds = 40;  // sends per account
constexpr int kTxs = kAccounts * kRounds;
constexpr int kClients = 16;

struct Accounts {
  std::vector<app::testing::Key> Keys;
  std::vector<std::string> Addrs;
  Accounts() {
    for (int i = 0; i < kAccounts; ++i) {
      Keys.push_back(app::testing::NewKey(static_cast<uint32_t>(i)));
      Addrs.push_back(Keys.back().Text);
    }
  }
};

const Accounts& TheAccounts() {
  static const Accounts a;
  return a;
}

// `home` holds what the application keeps beside its database.
std::shared_ptr<cmd::quorvaned::cmd::ServerApp> NewServerApp(const fs::path& home, std::string_view backend) {
  fs::create_directories(home / "data");
  auto db = framework::store::db::NewDB("application", std::string(backend), (home / "data").string());
  if (!db) throw Panic(db.error());
  auto opts = std::make_shared<framework::server::types::MapAppOptions>();
  opts->Set("home", home.string());
  opts->Set("pruning", std::string("nothing"));
  opts->Set("chain-id", std::string(kChain));
  opts->Set("mempool.max-txs", int64_t{-1});  // start's default
  auto a = cmd::quorvaned::cmd::NewServerApp(framework::core::NewNopLogger(),
                                             std::shared_ptr<framework::store::db::DB>(std::move(*db)), opts);
  return std::static_pointer_cast<cmd::quorvaned::cmd::ServerApp>(a);
}

// Sends[r][a]: account a's send of sequence r to the next account, signed
// once for the process (signing is no part of what is measured).
const std::vector<std::vector<Bytes>>& Sends() {
  static const std::vector<std::vector<Bytes>> sends = [] {
    const auto& acc = TheAccounts();
    fs::path scratch = fs::temp_directory_path() / fmt::format("qv-tps-sign-{}", ::getpid());
    auto a = NewServerApp(scratch, framework::store::db::MemDBBackend);
    std::vector<std::vector<Bytes>> out(kRounds);
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kAccounts; ++i) {
        out[r].push_back(app::testing::SignedSend(*a->App().TxConfig(), kChain, acc.Keys[i], static_cast<uint64_t>(i),
                                                  static_cast<uint64_t>(r), acc.Addrs[(i + 1) % kAccounts], "1"));
      }
    }
    a.reset();
    fs::remove_all(scratch);
    return out;
  }();
  return sends;
}

struct TempDir {
  fs::path Dir;
  TempDir() {
    static std::atomic<int> n{0};
    Dir = fs::temp_directory_path() / fmt::format("qv-tps-bench-{}-{}", ::getpid(), n++);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  ~TempDir() { fs::remove_all(Dir); }
};

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw Panic("no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// The program's logger at level info, its lines to a file in the home.
std::shared_ptr<framework::core::Logger> InfoLogger(std::ostream& out) {
  auto ctx = framework::server::NewDefaultContext();
  ctx->Viper->Set("log_level", std::string("info"));
  auto l = framework::server::CreateSDKLogger(*ctx, out);
  if (!l) throw Panic(l.error());
  return *l;
}

// `n` validator homes under one directory sharing one genesis, each
// listing the others as persistent peers.
struct Homes {
  TempDir Temp;
  std::vector<fs::path> Dirs;
  std::vector<engine::config::Config> Configs;
  Homes(int n, int64_t maxBlockBytes) {
    engine::crypto::ed25519::RegisterJSONTypes();
    std::vector<std::string> pubkeys, peers;
    for (int i = 0; i < n; ++i) {
      Dirs.push_back(Temp.Dir / fmt::format("node{}", i));
      fs::create_directories(Dirs.back() / "config");
      fs::create_directories(Dirs.back() / "data");
      auto c = engine::config::DefaultConfig();
      c.SetRoot(Dirs.back().string());
      c.RPC.ListenAddress = "tcp://127.0.0.1:0";
      c.RPC.PprofListenAddress = "";
      const uint16_t port = FreePort();
      c.P2P.ListenAddress = fmt::format("tcp://127.0.0.1:{}", port);
      c.P2P.AllowDuplicateIP = true;
      c.P2P.AddrBookStrict = false;
      c.P2P.PexReactor = false;
      c.Consensus.TimeoutCommit = std::chrono::milliseconds(100);
      c.Base.DBBackend = "goleveldb";
      c.Mempool.Size = 50000;
      auto pv = engine::privval::LoadOrGenFilePV(c.Base.PrivValidatorKeyFile(), c.Base.PrivValidatorStateFile());
      if (!pv) throw Panic(pv.error());
      pubkeys.push_back(framework::core::Base64Encode(pv->Key.PubKey->Bytes()));
      auto key = engine::p2p::LoadOrGenNodeKey(c.Base.NodeKeyFile());
      if (!key) throw Panic(key.error());
      peers.push_back(fmt::format("{}@127.0.0.1:{}", (*key)->ID(), port));
      Configs.push_back(std::move(c));
    }
    for (int i = 0; i < n; ++i) {
      std::string others;
      for (int j = 0; j < n; ++j) {
        if (j != i) others += (others.empty() ? "" : ",") + peers[j];
      }
      Configs[i].P2P.PersistentPeers = others;
    }
    framework::x::genutil::types::AppGenesis g;
    g.ChainID = kChain;
    auto scratch = NewServerApp(Temp.Dir / "scratch", framework::store::db::MemDBBackend);
    // Every validator of equal power, each from its gentx.
    std::string state = app::testing::FundedAppStateWithValidators(
        scratch->App(), TheAccounts().Addrs, std::vector<std::string>(pubkeys.begin(), pubkeys.end()), kChain);
    g.AppState = std::move(state);
    g.Consensus.emplace();
    if (maxBlockBytes > 0) {
      g.Consensus->Params = engine::types::DefaultConsensusParams();
      g.Consensus->Params->Block.MaxBytes = maxBlockBytes;
    }
    if (auto err = g.ValidateAndComplete()) throw Panic(err);
    for (const auto& c : Configs) {
      if (auto err = g.SaveAs(c.Base.GenesisFile())) throw Panic(err);
    }
  }
};

struct RunningNode {
  std::shared_ptr<cmd::quorvaned::cmd::ServerApp> App;
  std::ofstream LogFile;
  framework::server::start::ZrkNode Node;
  std::unique_ptr<engine::rpc::client::local::Local> RPC;
  RunningNode(const fs::path& home, engine::config::Config& config)
      : App(NewServerApp(home, framework::store::db::GoLevelDBBackend)), LogFile(home / "node.log") {
    framework::server::Context svr;
    svr.Logger = InfoLogger(LogFile);
    auto node = framework::server::start::startZrkNode(framework::core::Background(), config, App, svr);
    if (!node) throw Panic(node.error());
    Node = std::move(*node);
    auto n = Node.Node;
    RPC = engine::rpc::client::local::Local::New(n->EventBus(), [n] { return n->ConfigureRPC(); }, nullptr);
  }
  ~RunningNode() { Node.Cleanup(); }
  int64_t Height() { return Node.Node->BlockStore()->Height(); }
  // The application's last commit: a block is in the store before it is.
  int64_t AppHeight() {
    auto info = App->Info(olvenar::aci::RequestInfo());
    return info ? info->last_block_height() : 0;
  }
  int Pending() {
    auto r = RPC->NumUnconfirmedTxs(framework::core::Background());
    return r ? r->Total : -1;
  }
};

// Client c sends, round by round, the sends of the accounts a with
// a % kClients == c through nodes[c % nodes.size()]; the run ends when every
// node's mempool is empty. Returns what failed: a refused send, or
// committed blocks that do not hold every send once.
std::string Feed(benchmark::State& state, std::vector<std::unique_ptr<RunningNode>>& nodes) {
  const auto& sends = Sends();
  const int64_t start = nodes[0]->Height();
  std::mutex mu;
  std::string failure;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto& node = *nodes[static_cast<size_t>(c) % nodes.size()];
      const auto ctx = framework::core::Background();
      for (int r = 0; r < kRounds; ++r) {
        for (int a = c; a < kAccounts; a += kClients) {
          auto res = node.RPC->BroadcastTxSync(ctx, sends[r][a]);
          if (!res || res->Code != 0) {
            std::lock_guard lock(mu);
            if (failure.empty()) failure = res ? res->Log : res.error().Message();
            return;
          }
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  if (!failure.empty()) return failure;
  for (auto& n : nodes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (n->Pending() != 0) {
      if (std::chrono::steady_clock::now() > until) return "the sends were not all committed within five minutes";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.PauseTiming();
  auto store = nodes[0]->Node.Node->BlockStore();
  size_t committed = 0;
  for (int64_t h = start + 1; h <= store->Height(); ++h) {
    if (auto b = store->LoadBlock(h)) committed += b->Data.Txs.size();
  }
  state.ResumeTiming();
  if (committed != static_cast<size_t>(kTxs)) return fmt::format("{} of {} sends committed", committed, kTxs);
  return {};
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kTxs);
  state.counters["per_tx"] =
      benchmark::Counter(static_cast<double>(kTxs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunNetwork(benchmark::State& state, int validators, int64_t maxBlockBytes) {
  (void)Sends();
  for (auto _ : state) {
    state.PauseTiming();
    {
      Homes homes(validators, maxBlockBytes);
      std::vector<std::unique_ptr<RunningNode>> nodes;
      for (int i = 0; i < validators; ++i) {
        nodes.push_back(std::make_unique<RunningNode>(homes.Dirs[i], homes.Configs[i]));
      }
      // The genesis accounts are in the check state from the first commit on.
      for (auto& n : nodes) {
        while (n->AppHeight() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      state.ResumeTiming();
      const std::string failure = Feed(state, nodes);
      state.PauseTiming();
      nodes.clear();
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
      }
    }
    state.ResumeTiming();
  }
  Report(state);
}

void BM_NodeTPS(benchmark::State& state) { RunNetwork(state, 1, 0); }
BENCHMARK(BM_NodeTPS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_NetworkTPS(benchmark::State& state) { RunNetwork(state, 4, 1 << 20); }
BENCHMARK(BM_NetworkTPS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AppFloorTPS(benchmark::State& state) {
  const auto& sends = Sends();
  for (auto _ : state) {
    state.PauseTiming();
    TempDir home;
    auto a = NewServerApp(home.Dir, framework::store::db::GoLevelDBBackend);
    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kChain);
    init.set_initial_height(1);
    init.mutable_time()->set_seconds(1700000000);
    init.set_app_state_bytes(app::testing::FundedAppState(a->App(), TheAccounts().Addrs));
    if (auto r = a->InitChain(init); !r) throw Panic(r.error());
    olvenar::aci::RequestFinalizeBlock first;
    first.set_height(1);
    first.mutable_time()->set_seconds(1700000001);
    if (!a->FinalizeBlock(first) || !a->Commit()) throw Panic("first block failed");
    state.ResumeTiming();
    int64_t height = 1;
    for (int r = 0; r < kRounds; ++r) {
      olvenar::aci::RequestFinalizeBlock b;
      b.set_height(++height);
      b.mutable_time()->set_seconds(1700000000 + height);
      for (const auto& tx : sends[r]) {
        olvenar::aci::RequestCheckTx req;
        req.set_tx(tx);
        auto c = a->CheckTx(req);
        if (!c || c->code() != 0) {
          state.SkipWithError(c ? c->log().c_str() : c.error().Message().c_str());
          return;
        }
        b.add_txs(tx);
      }
      auto res = a->FinalizeBlock(b);
      if (!res || !a->Commit()) {
        state.SkipWithError("block failed");
        return;
      }
      for (const auto& t : res->tx_results()) {
        if (t.code() != 0) {
          state.SkipWithError(t.log().c_str());
          return;
        }
      }
    }
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
  Report(state);
}
BENCHMARK(BM_AppFloorTPS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
