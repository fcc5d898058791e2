// The RPC methods against their floors.
//
//   BM_RPCBlock                 block through its route function (argument
//                               binding, the store reads, the result encoded),
//                               goleveldb stores
//   BM_LoadBlockAndMarshal      the floor: LoadBlock, LoadBlockMeta and the
//                               encoding of the same records, called directly
//   BM_TxSearchPage/N           tx_search page 2 of 30 over a query matching N
//                               indexed transactions
//   BM_TxIndexSearch/N          the floor: the indexer's Search of the same
//                               query, every record loaded
//   BM_SubscriptionFanout/N     one event to N subscriptions, until every pump
//                               has written it to its connection
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/db/db.h"
#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/routes.h"

namespace {

namespace core = engine::rpc::core;
namespace json = engine::libs::json;

// A chain of 20 blocks of 50 transactions over goleveldb in a temporary home.
struct DiskChain {
  std::string home;
  std::unique_ptr<engine::state::testing::Chain> chain;
  DiskChain() {
    home = (std::filesystem::temp_directory_path() / fmt::format("rpccore-bench-{}", ::getpid())).string();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    auto open = [&](const char* name) {
      auto d = engine::db::NewDB(name, std::string(engine::db::GoLevelDBBackend), home);
      if (!d) throw framework::errors::Panic(d.error());
      return std::shared_ptr<engine::db::DB>(std::move(*d));
    };
    chain = std::make_unique<engine::state::testing::Chain>(1, open("state"), open("blockstore"), open("app"));
    for (int h = 1; h <= 20; ++h) {
      for (int i = 0; i < 50; ++i) {
        (void)chain->mempool->CheckTx(engine::types::Tx(fmt::format("h{}k{}=value{}", h, i, i)), nullptr, {});
      }
      chain->Step();
    }
  }
  ~DiskChain() {
    chain.reset();
    std::filesystem::remove_all(home);
  }
};

DiskChain& Disk() {
  static DiskChain d;
  return d;
}

void BM_RPCBlock(benchmark::State& state) {
  auto& d = Disk();
  auto env = std::make_shared<core::Environment>();
  env->BlockStore = d.chain->block_store;
  env->StateStore = d.chain->state_store;
  auto routes = core::GetRoutes(env);
  const auto& rf = *routes.at("block");
  core::Context ctx;
  int64_t h = 1;
  size_t bytes = 0;
  for (auto _ : state) {
    auto args = engine::rpc::jsonrpc::server::jsonParamsToArgs(rf, fmt::format(R"({{"height":"{}"}})", h));
    auto out = rf.f(ctx, *args);
    bytes += out.result->size();
    h = h % 19 + 1;
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_RPCBlock);

void BM_LoadBlockAndMarshal(benchmark::State& state) {
  auto& d = Disk();
  int64_t h = 1;
  size_t bytes = 0;
  for (auto _ : state) {
    core::types::ResultBlock r;
    r.Block = d.chain->block_store->LoadBlock(h);
    r.BlockID = d.chain->block_store->LoadBlockMeta(h)->BlockID;
    bytes += json::Marshal(r)->size();
    h = h % 19 + 1;
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LoadBlockAndMarshal);

// N transactions of 256 bytes, 100 a height, in a memdb index.
std::shared_ptr<engine::state::txindex::kv::TxIndex> IndexOf(int64_t n) {
  static std::map<int64_t, std::shared_ptr<engine::state::txindex::kv::TxIndex>> made;
  auto& idx = made[n];
  if (idx) return idx;
  idx = core::testing::IndexOfTxs(n, 256);
  return idx;
}

void BM_TxSearchPage(benchmark::State& state) {
  core::Environment env;
  env.TxIndexer = IndexOf(state.range(0));
  core::Context ctx;
  for (auto _ : state) {
    auto r = env.TxSearch(ctx, "tx.height > 0", false, 2, 30, "");
    benchmark::DoNotOptimize(r->Txs.size());
  }
}
BENCHMARK(BM_TxSearchPage)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TxIndexSearch(benchmark::State& state) {
  auto idx = IndexOf(state.range(0));
  auto q = *engine::libs::pubsub::query::New("tx.height > 0");
  for (auto _ : state) {
    auto r = idx->Search(nullptr, q);
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_TxIndexSearch)->Arg(100000)->Unit(benchmark::kMillisecond);

// A websocket connection that only counts what it is given.
class CountingConn final : public engine::rpc::jsonrpc::types::WSRPCConnection {
 public:
  explicit CountingConn(std::string addr, std::atomic<int64_t>& written) : addr_(std::move(addr)), written_(written) {}
  framework::core::RequestContextRef Context() override { return framework::core::Background(); }
  std::string GetRemoteAddr() const override { return addr_; }
  bool TryWriteRPCResponse(const engine::rpc::jsonrpc::types::RPCResponse&) override { return true; }
  framework::errors::Error WriteRPCResponse(const framework::core::RequestContextRef&,
                                            const engine::rpc::jsonrpc::types::RPCResponse&) override {
    written_.fetch_add(1, std::memory_order_relaxed);
    return {};
  }

 private:
  std::string addr_;
  std::atomic<int64_t>& written_;
};

void BM_SubscriptionFanout(benchmark::State& state) {
  core::types::RegisterResultJSONTypes();
  auto bus = engine::types::NewEventBus();
  (void)bus->Start();
  std::atomic<int64_t> written{0};
  // The connections outlive the environment, whose destructor ends the pumps.
  std::vector<std::unique_ptr<CountingConn>> conns;
  {
    auto env = std::make_shared<core::Environment>();
    env->EventBus = bus;
    env->Config.MaxSubscriptionClients = 1 << 20;
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<CountingConn>(fmt::format("client-{}", i), written));
      engine::rpc::jsonrpc::types::RPCRequest req;
      req.ID = engine::rpc::jsonrpc::types::JSONRPCID::Int(i);
      core::Context ctx{&req, conns.back().get(), nullptr};
      if (!env->Subscribe(ctx, "ov.event = 'NewBlockHeader'")) state.SkipWithError("subscribe failed");
    }
    int64_t want = 0;
    engine::types::EventDataNewBlockHeader header;
    header.Header.Height = 7;
    for (auto _ : state) {
      (void)bus->PublishEventNewBlockHeader(header);
      want += n;
      while (written.load(std::memory_order_relaxed) < want) std::this_thread::yield();
    }
    state.counters["writes/s"] = benchmark::Counter(static_cast<double>(want), benchmark::Counter::kIsRate);
    (void)bus->Stop();
  }
}
BENCHMARK(BM_SubscriptionFanout)->Arg(100)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
