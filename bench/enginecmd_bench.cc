// The engine commands' event re-index against indexing the same batches
// directly, and the test network's files.
//
// BM_ReindexEvents/N   eventReIndex of N stored blocks (10 transactions
//                      of 3 events each, 2 block events) into the kv
//                      indexers on goleveldb: each block and its stored
//                      response loaded, the batch built, then indexed
// BM_IndexDirect/N     the same N batches, built beforehand, straight to
//                      TxIndex::AddBatch and the block indexer's Index: the
//                      floor of the re-index
// BM_TestnetFiles/V    testnetFiles for V validators (keys, genesis,
//                      config.toml per node) into a fresh directory
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "cmd/zarvik/reindex_event.h"
#include "cmd/zarvik/state.h"
#include "cmd/zarvik/testnet.h"
#include "engine/db/db.h"
#include "engine/db/prefix_db.h"
#include "engine/libs/log/logger.h"
#include "engine/state/execution_test_util.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/txindex/kv/kv.h"

namespace {

namespace fs = std::filesystem;
using engine::state::testing::Chain;

// Returns an empty directory under the system temp path. The process id in the name keeps
// concurrent runs apart, and remove_all clears anything left under the same name, so every caller
// starts with no files.
fs::path benchDir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("qv_enginecmd_bench_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// N stored blocks on goleveldb, built once per N.
struct Stored {
  fs::path dir;
  std::shared_ptr<engine::db::DB> sdb, bdb;
  std::unique_ptr<Chain> chain;
  std::vector<engine::state::txindex::Batch> batches;
  std::vector<engine::types::EventDataNewBlockEvents> blockEvents;

  // Builds everything in two passes: the first drives the chain until n blocks are stored, the
  // second reads them back to prepare the input of BM_IndexDirect.
  explicit Stored(int n) : dir(benchDir("stores_" + std::to_string(n))) {
    sdb.reset((*engine::db::NewDB("state", "goleveldb", dir.string())).release());
    bdb.reset((*engine::db::NewDB("blockstore", "goleveldb", dir.string())).release());
    chain = std::make_unique<Chain>(1, sdb, bdb);
    // Installed before the first Step so that every block gets the events. It appends two events
    // to each transaction result and two to the block, all with the index flag set on their
    // attribute.
    chain->app->on_finalize = [](olvenar::aci::ResponseFinalizeBlock& r) {
      for (auto& tr : *r.mutable_tx_results()) {
        for (int e = 0; e < 2; ++e) {
          auto* ev = tr.add_events();
          ev->set_type(e == 0 ? "transfer" : "message");
          auto* a = ev->add_attributes();
          a->set_key("sender");
          a->set_value("qv1sender" + std::to_string(e));
          a->set_index(true);
        }
      }
      for (int e = 0; e < 2; ++e) {
        auto* ev = r.add_events();
        ev->set_type("begin");
        auto* a = ev->add_attributes();
        a->set_key("n");
        a->set_value(std::to_string(e));
        a->set_index(true);
      }
    };
    for (int h = 1; h <= n; ++h) {
      // Height and position make each transaction distinct: the eighth of block 3 is "key3_7=v".
      // All ten are handed to the mempool before Step makes the block.
      for (int i = 0; i < 10; ++i) {
        (void)chain->mempool->CheckTx(engine::types::Tx("key" + std::to_string(h) + "_" + std::to_string(i) + "=v"),
                                      nullptr, {});
      }
      chain->Step();
    }
    // Heights start at 1 and the vectors at 0, so the data of height h ends up at index h - 1 in
    // both batches and blockEvents.
    for (int h = 1; h <= n; ++h) {
      auto block = chain->block_store->LoadBlock(h);
      auto resp = *chain->state_store->LoadFinalizeBlockResponse(h);
      // Sized by the number of results. Result i belongs to transaction i of the block, which is
      // why one index serves both below.
      engine::state::txindex::Batch b(static_cast<size_t>(resp->tx_results_size()));
      for (int i = 0; i < resp->tx_results_size(); ++i) {
        olvenar::aci::TxResult tr;
        tr.set_height(h);
        tr.set_index(static_cast<uint32_t>(i));
        tr.set_tx(block->Data.Txs[static_cast<size_t>(i)].Bytes());
        *tr.mutable_result() = resp->tx_results(i);
        (void)b.Add(tr);
      }
      batches.push_back(std::move(b));
      engine::types::EventDataNewBlockEvents ev;
      ev.Height = h;
      ev.Events.assign(resp->events().begin(), resp->events().end());
      blockEvents.push_back(std::move(ev));
    }
  }
  ~Stored() {
    chain.reset();
    fs::remove_all(dir);
  }
};

// Builds the chain for n on the first call and returns the same object afterwards. Benchmarks with
// equal N share it, as do the library's repeated calls of one benchmark. The map is static, so the
// directories are removed at exit.
Stored& storedOf(int n) {
  static std::map<int, std::unique_ptr<Stored>> all;
  // Indexing inserts a null pointer for an n not seen before, which the next line fills through
  // the reference.
  auto& s = all[n];
  if (!s) s = std::make_unique<Stored>(n);
  return *s;
}

// Both indexers on one fresh goleveldb database. Each benchmark creates its own, so neither writes
// into the other's index.
struct Indexers {
  fs::path dir;
  std::shared_ptr<engine::db::DB> db;
  std::shared_ptr<engine::state::txindex::kv::TxIndex> tx;
  std::shared_ptr<engine::state::indexer::block::kv::BlockerIndexer> blocks;
  explicit Indexers(const std::string& name) : dir(benchDir(name)) {
    db.reset((*engine::db::NewDB("tx_index", "goleveldb", dir.string())).release());
    tx = engine::state::txindex::kv::NewTxIndex(db);
    // The prefix keeps the block indexer's keys apart from the transaction records in the same
    // database.
    blocks = engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(db, "block_events"));
  }
  ~Indexers() {
    // The indexers hold references to the database, so they go first. Then it is closed and
    // released, and its files are deleted last.
    tx.reset();
    blocks.reset();
    (void)db->Close();
    db.reset();
    fs::remove_all(dir);
  }
};

void BM_ReindexEvents(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Stored& s = storedOf(n);
  Indexers idx("reindex");
  // Whatever eventReIndex prints to this stream is discarded, so terminal speed stays out of the
  // measurement.
  std::FILE* devnull = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    // The range runs from height 1 to n, every stored block. Later iterations index the same
    // heights again into the same database.
    auto err = cmd::zarvik::eventReIndex(nullptr, {1, n}, *idx.blocks, *idx.tx, *s.chain->block_store,
                                         *s.chain->state_store, devnull);
    if (err) state.SkipWithError(err.Message().c_str());
  }
  std::fclose(devnull);
  // One item is one block: 5 iterations at n = 1000 count as 5000 items.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReindexEvents)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_IndexDirect(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Stored& s = storedOf(n);
  Indexers idx("direct");
  for (auto _ : state) {
    // Loading blocks and building batches happened in storedOf, before the loop, so only the two
    // index calls per height are timed.
    for (int i = 0; i < n; ++i) {
      if (auto err = idx.blocks->Index(s.blockEvents[static_cast<size_t>(i)])) state.SkipWithError(err.Message().c_str());
      if (auto err = idx.tx->AddBatch(s.batches[static_cast<size_t>(i)])) state.SkipWithError(err.Message().c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IndexDirect)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TestnetFiles(benchmark::State& state) {
  // Set on the command's shared state before the loop, so log output adds nothing to the timing.
  cmd::zarvik::PackageState().Logger = engine::libs::log::NewNopLogger();
  const fs::path base = benchDir("testnet");
  int run = 0;
  for (auto _ : state) {
    cmd::zarvik::TestnetArgs a;
    a.NumValidators = state.range(0);
    // A new subdirectory for each iteration (0, 1, 2, ...), so no run meets the files of an
    // earlier one. All are deleted together after the timed loop.
    a.OutputDir = (base / std::to_string(run++)).string();
    std::ostringstream out;
    if (auto err = cmd::zarvik::testnetFiles(a, out)) state.SkipWithError(err.Message().c_str());
  }
  fs::remove_all(base);
}
BENCHMARK(BM_TestnetFiles)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
