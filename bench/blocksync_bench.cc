// Block sync beside its floors.
//
// BM_BlockSyncApply/100: 100 blocks of 100 "k=v" transactions with
// 4-validator commits synced by a fresh node (goleveldb stores, the test
// application) through the pool routine's path: ten serving reactors over
// the in-memory network answer the node's requests, the responses are
// decoded, added to the pool, verified, saved and applied. The requests
// are made untimed and the answers held at the receiving end until the
// timing starts. Beside it BM_VerifySaveApplyDirect/100: the same blocks
// through VerifyCommit, ValidateBlockSkipLastCommit, SaveBlock and
// ApplyVerifiedBlock called directly on a fresh node of the same kind.
// Target <= 1.2x.
//
// BM_SigCountFilter/10000: FilterMsgBytes on a block response whose last
// commit holds 10000 signatures. Beside it BM_DecodeBlockResponse/10000:
// the generated parser on the same bytes. Target <= 0.3x.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/blocksync/reactor_test_util.h"
#include "engine/db/db.h"
#include "engine/p2p/memnet/memnet.h"
#include "engine/state/execution_test_util.h"
#include "engine/types/validation.h"
#include "olvenar/blocksync/types.pb.h"

namespace {

namespace bsync = engine::blocksync;
namespace bs = ::olvenar::blocksync;
namespace types = engine::types;
using engine::state::testing::Chain;
using namespace std::chrono_literals;

// Room for every request: 20 per server, heights near the node asked twice.
constexpr int kServers = 10;

std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvblocksync-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

std::shared_ptr<engine::db::DB> OpenLevel(const std::string& dir, const std::string& name) {
  auto r = engine::db::NewDB(name, "goleveldb", dir);
  if (!r) std::abort();
  return std::shared_ptr<engine::db::DB>(std::move(*r));
}

// A node over fresh goleveldb stores in a temporary directory, removed with it.
struct FreshNode {
  FreshNode()
      : dir(NewTempDir()),
        chain(
            std::make_unique<Chain>(4, OpenLevel(dir, "state"), OpenLevel(dir, "blockstore"), OpenLevel(dir, "app"))) {
    (void)chain->state_store->Save(chain->state);  // what the handshake saves at genesis
  }
  ~FreshNode() {
    chain.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<Chain> chain;
};

// `n` + 1 blocks of 100 transactions (the last carries the commit of the
// n-th), built once.
Chain& Source(int64_t n) {
  static std::unique_ptr<Chain> c;
  if (!c) {
    c = std::make_unique<Chain>(4);
    for (int64_t h = 1; h <= n + 1; ++h) {
      for (int i = 0; i < 100; ++i) {
        (void)c->mempool->CheckTx(types::Tx("k" + std::to_string(h) + "-" + std::to_string(i) + "=v"), nullptr, {});
      }
      c->Step();
    }
  }
  return *c;
}

void BM_BlockSyncApply(benchmark::State& state) {
  const int64_t n = state.range(0);
  Chain& source = Source(n);
  for (auto _ : state) {
    state.PauseTiming();
    {
      FreshNode node;
      Chain& c = *node.chain;
      bsync::testutil::ResponseGate gate;
      engine::p2p::memnet::MemNetwork net;
      net.SetHook([&](const engine::p2p::ID&, const engine::p2p::ID& to, uint8_t, google::protobuf::Message& env) {
        return to != "client" || gate.Pass(env);
      });
      auto reactor =
          std::make_shared<bsync::Reactor>(true, false, c.state, c.exec, c.block_store, "", 0, bsync::NopMetrics());
      reactor->setIntervals(1h, 1h);  // no hand-over check, no status rounds in the timing
      auto sw = net.AddSwitch("client");
      sw->AddReactor("BLOCKSYNC", reactor);
      if (sw->Start()) std::abort();
      std::vector<std::shared_ptr<bsync::Reactor>> servers;
      for (int i = 0; i < kServers; ++i) {
        const std::string id = "server" + std::to_string(i);
        servers.push_back(std::make_shared<bsync::Reactor>(false, false, source.state, source.exec, source.block_store,
                                                           "", 0, bsync::NopMetrics()));
        auto s = net.AddSwitch(id);
        s->AddReactor("BLOCKSYNC", servers.back());
        if (s->Start() || net.Connect(id, "client")) std::abort();
      }
      // After the pool's start delay every height up to n + 1 gets a
      // requester, which asks at once.
      while (std::get<2>(reactor->Pool().GetStatus()) < n + 1) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);  // the last requests reach the servers
      state.ResumeTiming();
      gate.Open();
      // Polled every 500 us: finer, the state loads took a core from the node.
      // The block store's height, a cheap reading, first: a block is saved
      // before it is applied, so only the last block's apply is watched
      // through the state.
      while (c.block_store->Height() < n) std::this_thread::sleep_for(500us);
      while (c.state_store->Load()->LastBlockHeight < n) std::this_thread::sleep_for(500us);
      state.PauseTiming();
      net.Stop();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BlockSyncApply)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifySaveApplyDirect(benchmark::State& state) {
  const int64_t n = state.range(0);
  Chain& source = Source(n);
  std::vector<types::BlockPtr> blocks;
  for (int64_t h = 1; h <= n + 1; ++h) blocks.push_back(source.block_store->LoadBlock(h));
  for (auto _ : state) {
    state.PauseTiming();
    {
      FreshNode node;
      Chain& c = *node.chain;
      engine::state::State st = c.state;
      state.ResumeTiming();
      for (int64_t i = 0; i < n; ++i) {
        const types::BlockPtr& b = blocks[static_cast<size_t>(i)];
        const types::Commit& seen = *blocks[static_cast<size_t>(i) + 1]->LastCommit;
        auto parts = *b->MakePartSet(types::BlockPartSizeBytes);
        types::BlockID id{b->Hash(), parts->Header()};
        if (types::VerifyCommit(st.ChainID, st.Validators.get(), id, b->Header.Height, &seen)) std::abort();
        if (c.exec->ValidateBlockSkipLastCommit(st, b)) std::abort();
        c.block_store->SaveBlock(*b, *parts, seen);
        auto next = c.exec->ApplyVerifiedBlock(st, id, b);
        if (!next) std::abort();
        st = std::move(*next);
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VerifySaveApplyDirect)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A block response whose block's last commit holds `sigs` signatures of
// the usual sizes.
std::string BlockResponseBytes(int64_t sigs) {
  bs::Message m;
  auto* block = m.mutable_block_response()->mutable_block();
  block->mutable_header()->set_height(2);
  block->mutable_header()->set_chain_id("bench-chain");
  auto* lc = block->mutable_last_commit();
  lc->set_height(1);
  lc->mutable_block_id()->set_hash(std::string(32, 'h'));
  for (int64_t i = 0; i < sigs; ++i) {
    auto* s = lc->add_signatures();
    s->set_block_id_flag(::olvenar::types::BLOCK_ID_FLAG_COMMIT);
    s->set_validator_address(std::string(20, static_cast<char>('a' + i % 26)));
    s->mutable_timestamp()->set_seconds(1700000000 + i);
    s->set_signature(std::string(64, 's'));
  }
  return m.SerializeAsString();
}

void BM_SigCountFilter(benchmark::State& state) {
  const std::string bytes = BlockResponseBytes(state.range(0));
  Chain c(1);
  // Enabled and not started: the filter counts the signatures only.
  bsync::Reactor reactor(true, false, c.state, c.exec, c.block_store, "", 0, bsync::NopMetrics());
  auto peer = std::make_shared<bsync::testutil::RecordingPeer>("p");
  for (auto _ : state) {
    if (reactor.FilterMsgBytes(bsync::BlocksyncChannel, peer, bytes)) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SigCountFilter)->Arg(10000);

void BM_DecodeBlockResponse(benchmark::State& state) {
  const std::string bytes = BlockResponseBytes(state.range(0));
  for (auto _ : state) {
    bs::Message m;
    if (!m.ParseFromString(bytes)) std::abort();
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeBlockResponse)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
