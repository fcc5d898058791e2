// The event indexers against what they stand on.
//
// BM_TxIndexAddBatch/N     AddBatch of N results (3 events of 2 indexed
//                          attributes each) into a goleveldb transaction index
// BM_RawTxIndexBatch/N     the same keys and values, built beforehand, in one
//                          synced batch of the same database (each iteration
//                          with the event sequences AddBatch would give it)
// BM_PsqlIndexTxEvents/N   IndexTxEvents of N such results, on QV_PSQL_CONN
// BM_PsqlRawCopy/N         the same rows by binary COPY in one transaction,
//                          built beforehand
// BM_TxSearchEq            an equality search matching 100 of 10000 results
// BM_BlockSearchRange      a height range of 100 of 10000 blocks
//
// The PostgreSQL pair needs QV_PSQL_CONN (key=value settings of a server on
// which databases may be created, e.g. from scripts/pg_temp.sh) and is
// skipped without it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/db/db.h"
#include "engine/db/memdb.h"
#include "engine/db/prefix_db.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/state/indexer/block/kv/kv.h"
#include "engine/state/indexer/sink/psql/db.h"
#include "engine/state/indexer/sink/psql/psql.h"
#include "engine/state/txindex/kv/kv.h"
#include "engine/types/events.h"
#include "framework/core/bytes.h"

namespace {

namespace kv = engine::state::txindex::kv;
namespace psql = engine::state::indexer::sink::psql;
using engine::state::txindex::Batch;
using olvenar::aci::TxResult;

// Every directory NewTempDir has made; main removes them after the last benchmark. There is no
// lock, so directories must be made from one thread at a time.
std::vector<std::string> g_dirs;

std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvindexer-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so after the call tmpl holds the real path and can
  // be recorded and returned.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dirs.push_back(tmpl);
  return tmpl;
}

olvenar::aci::Event Event(const std::string& type, const std::string& k1, const std::string& v1,
                          const std::string& k2, const std::string& v2) {
  olvenar::aci::Event e;
  e.set_type(type);
  for (const auto& [k, v] : {std::pair{k1, v1}, std::pair{k2, v2}}) {
    auto* a = e.add_attributes();
    a->set_key(k);
    a->set_value(v);
    a->set_index(true);
  }
  return e;
}

// n results of one block, each with 3 events of 2 indexed attributes.
Batch Results(int64_t height, int n, int recipients = 100) {
  // Result i gets index i and recipient r(i % recipients). With n = 1000 and 100 recipients, r42
  // appears at i = 42, 142, ..., 942, ten times per block; BM_TxSearchEq counts on this.
  Batch b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    TxResult r;
    r.set_height(height);
    r.set_index(static_cast<uint32_t>(i));
    // Height and position make each transaction's bytes distinct, and so its hash. Equal bytes
    // would share one hash, under which the raw benchmark stores the result.
    r.set_tx(fmt::format("tx-{}-{}-{}", height, i, std::string(200, 'p')));
    auto* res = r.mutable_result();
    res->set_gas_used(60000 + i);
    *res->add_events() = Event("message", "action", "/halvoro.bank.v1beta1.MsgSend", "sender", fmt::format("s{}", i));
    *res->add_events() = Event("transfer", "recipient", fmt::format("r{}", i % recipients), "amount", "100stake");
    *res->add_events() = Event("coin_spent", "spender", fmt::format("s{}", i), "amount", fmt::format("{}", i));
    (void)b.Add(r);
  }
  return b;
}

// Each call opens an empty database in a directory of its own. The library may run a benchmark
// function several times while it settles the iteration count, and no run sees the entries of an
// earlier one.
std::shared_ptr<engine::db::DB> OpenLevel() {
  auto r = engine::db::NewDB("tx_index", "goleveldb", NewTempDir());
  if (!r) std::abort();
  return std::shared_ptr<engine::db::DB>(std::move(*r));
}

void BM_TxIndexAddBatch(benchmark::State& state) {
  auto idx = kv::NewTxIndex(OpenLevel());
  const Batch b = Results(5, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // AddBatch returns an error that tests true on failure, so this branch is the failure path.
    if (idx->AddBatch(b)) state.SkipWithError("AddBatch failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TxIndexAddBatch)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_RawTxIndexBatch(benchmark::State& state) {
  auto db = OpenLevel();
  const Batch b = Results(5, static_cast<int>(state.range(0)));
  // What AddBatch writes for these results, event sequences included, in
  // each iteration of the run: the index numbers events on from one batch
  // to the next, so every pass writes new event keys (and the store grows
  // as under AddBatch) beside the same height and hash entries.
  struct Shared {
    // The strings that are the same in every pass. The passes keep views into them, so the vector
    // is filled completely before the first view is taken and must not grow afterwards.
    std::string hash, heightKey, raw;
  };
  std::vector<Shared> shared;
  for (const TxResult& r : b.Ops) {
    shared.push_back({engine::crypto::Sha256(r.tx()), kv::keyForHeight(r.height(), r.index()), r.SerializeAsString()});
  }
  struct Pass {
    // Owns the key bytes that ops points into. All keys of a pass are pushed before its first view
    // is made, because a growing vector could move short strings and leave the views dangling.
    std::vector<std::string> eventKeys;
    std::vector<std::pair<std::string_view, std::string_view>> ops;
  };
  // One pass for each iteration the loop will run, so passes[pass++] stays in range. All of them
  // are held in memory at once.
  std::vector<Pass> passes(static_cast<size_t>(state.max_iterations));
  int64_t seq = 0;
  for (Pass& p : passes) {
    for (const TxResult& r : b.Ops) {
      for (const auto& e : r.result().events()) {
        // Counted once per event, so both attributes of an event share a number, and never reset
        // between passes. With 1000 results of 3 events, the first pass uses 1 to 3000 and the
        // second starts at 3001.
        ++seq;
        for (const auto& a : e.attributes())
          p.eventKeys.push_back(kv::keyForEvent(e.type() + "." + a.key(), a.value(), r.height(), r.index(), seq));
      }
    }
    // k walks eventKeys in the order they were pushed: result, event, attribute. The loops here
    // must keep that nesting, or keys would be paired with another result's hash. Each result
    // yields 6 event entries, one height entry and one hash entry, 8 in all.
    size_t k = 0;
    for (size_t i = 0; i < b.Ops.size(); ++i) {
      for (const auto& e : b.Ops[i].result().events())
        for (int j = 0; j < e.attributes_size(); ++j) p.ops.emplace_back(p.eventKeys[k++], shared[i].hash);
      p.ops.emplace_back(shared[i].heightKey, shared[i].hash);
      p.ops.emplace_back(shared[i].hash, shared[i].raw);
    }
  }
  size_t pass = 0;
  for (auto _ : state) {
    auto batch = db->NewBatch();
    for (const auto& [k, v] : passes[pass++].ops) (void)batch->Set(k, v);
    if (batch->WriteSync()) state.SkipWithError("write failed");
    batch->Close();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawTxIndexBatch)->Arg(1000)->Unit(benchmark::kMillisecond);

// A fresh database with the sink's tables on QV_PSQL_CONN; null without it.
struct PsqlDatabase {
  // Stays connected to the database named by the environment, not to the new one: PostgreSQL
  // refuses to drop the database a session is connected to, and the destructor drops it through
  // this connection.
  std::unique_ptr<psql::DB> admin;
  std::string name, conn;

  static std::unique_ptr<PsqlDatabase> Make(benchmark::State& state) {
    const char* env = getenv("QV_PSQL_CONN");
    // An empty variable counts as unset. The benchmark is marked as skipped here, so a caller that
    // gets null only has to return.
    if (env == nullptr || *env == '\0') {
      state.SkipWithError("QV_PSQL_CONN is not set");
      return nullptr;
    }
    auto d = std::make_unique<PsqlDatabase>();
    d->admin = std::move(*psql::DB::Open(env));
    // The random suffix gives each run its own database name. Lowercase letters, digits and an
    // underscore need no quoting in SQL.
    d->name = fmt::format("qvbench_{:x}", std::random_device{}());
    if (!d->admin->Query("CREATE DATABASE " + d->name)) {
      state.SkipWithError("cannot create a database");
      return nullptr;
    }
    d->conn = std::string(env) + " dbname=" + d->name;
    auto db = psql::DB::Open(d->conn);
    std::ifstream in(QV_PSQL_SCHEMA);
    std::stringstream text;
    text << in.rdbuf();
    const std::string schema = text.str();
    // Sends the schema one statement at a time, cut at each semicolon; text after the last one is
    // not sent. The schema must therefore have no semicolon inside a literal, comment or function
    // body.
    for (size_t at = 0, end; (end = schema.find(';', at)) != std::string::npos; at = end + 1) {
      if (!(*db)->Query(schema.substr(at, end - at))) state.SkipWithError("cannot apply the schema");
    }
    return d;
  }
  // FORCE ends sessions still connected to the database, which would otherwise make the drop fail.
  ~PsqlDatabase() { (void)admin->Query("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"); }
};

engine::types::EventDataNewBlockEvents BlockAt(int64_t height) {
  engine::types::EventDataNewBlockEvents b;
  b.Height = height;
  return b;
}

void BM_PsqlIndexTxEvents(benchmark::State& state) {
  auto d = PsqlDatabase::Make(state);
  if (!d) return;
  // Declared after d, so it is destroyed first and the database is dropped only afterwards.
  auto sink = *psql::NewEventSink(d->conn, "bench");
  int64_t height = 0;
  for (auto _ : state) {
    // Making the results and indexing their block stay outside the timing. The height rises each
    // time, so every iteration brings a new block and, as the height is part of the bytes, new
    // transactions.
    state.PauseTiming();
    ++height;
    if (sink->IndexBlockEvents(BlockAt(height))) state.SkipWithError("block failed");
    const Batch b = Results(height, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    if (auto err = sink->IndexTxEvents(b.Ops)) state.SkipWithError(err.Message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Wall time, because the wait for the server does not show in this process's CPU time.
BENCHMARK(BM_PsqlIndexTxEvents)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsqlRawCopy(benchmark::State& state) {
  auto d = PsqlDatabase::Make(state);
  if (!d) return;
  auto db = std::move(*psql::DB::Open(d->conn));
  std::mt19937_64 rng{7};
  int64_t height = 0;
  const auto now = framework::core::Time::Unix(1700000000, 0);
  for (auto _ : state) {
    state.PauseTiming();
    ++height;
    const psql::Param params[] = {std::to_string(height)};
    auto row = db->Query("INSERT INTO blocks (height, chain_id, created_at) VALUES ($1::bigint, 'bench', now()) "
                         "RETURNING rowid",
                         params);
    // The single row's only column is the rowid from RETURNING; the transaction and event rows
    // below refer to the block by it.
    const int64_t block = std::stoll(*(*row)[0][0]);
    const Batch b = Results(height, static_cast<int>(state.range(0)));
    // The rows IndexTxEvents makes of these results.
    psql::CopyRows txs, events, attrs;
    // Adds one event row and one attribute row per pair, tied by the same id. The composite key
    // joins type and key, as in "transfer.recipient".
    auto event = [&](int64_t txID, const std::string& type, const std::vector<std::pair<std::string, std::string>>& kvs) {
      // Ids are drawn here because COPY returns none and the attribute rows need their event's id
      // beforehand. The shift clears the top bit, so the value fits a non-negative int64.
      const auto id = static_cast<int64_t>(rng() >> 1);
      events.BeginRow(4);
      events.Int64(id);
      events.Int64(block);
      events.Int64(txID);
      events.Text(type);
      for (const auto& [k, v] : kvs) {
        attrs.BeginRow(4);
        attrs.Int64(id);
        attrs.Text(k);
        attrs.Text(type + "." + k);
        attrs.Text(v);
      }
    };
    for (const TxResult& r : b.Ops) {
      const auto id = static_cast<int64_t>(rng() >> 1);
      const std::string hash = framework::core::HexUpper(engine::crypto::Sha256(r.tx()));
      // The count must equal the number of fields written next, and their order must match the
      // column list given to CopyIn below.
      txs.BeginRow(6);
      txs.Int64(id);
      txs.Int64(block);
      txs.Int32(static_cast<int32_t>(r.index()));
      txs.Timestamp(now);
      txs.Text(hash);
      txs.Text(r.SerializeAsString());
      // Two events of type "tx" come on top of the result's own three. One result thus makes 1
      // transaction row, 5 event rows and 8 attribute rows.
      event(id, "tx", {{"hash", hash}});
      event(id, "tx", {{"height", std::to_string(height)}});
      for (const auto& e : r.result().events()) {
        std::vector<std::pair<std::string, std::string>> kvs;
        for (const auto& a : e.attributes()) kvs.emplace_back(a.key(), a.value());
        event(id, e.type(), kvs);
      }
    }
    state.ResumeTiming();
    // Only the transaction is timed. Rows go in before those that carry their ids: transactions,
    // then events, then attributes. The first failing copy ends the callback with its error.
    auto err = db->RunInTransaction([&](psql::Tx& tx) -> framework::errors::Error {
      if (auto e = tx.CopyIn("tx_results", "rowid, block_id, \"index\", created_at, tx_hash, tx_result", txs)) return e;
      if (auto e = tx.CopyIn("events", "rowid, block_id, tx_id, type", events)) return e;
      return tx.CopyIn("attributes", "event_id, key, composite_key, value", attrs);
    });
    if (err) state.SkipWithError(err.Message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PsqlRawCopy)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TxSearchEq(benchmark::State& state) {
  auto idx = kv::NewTxIndex(std::shared_ptr<engine::db::DB>(engine::db::NewMemDB()));
  // Ten blocks of 1000 results with 100 recipients: r42 occurs 10 times in each block, which gives
  // the 100 matches checked below.
  for (int64_t h = 1; h <= 10; ++h) (void)idx->AddBatch(Results(h, 1000, 100));
  const auto q = *engine::libs::pubsub::query::New("transfer.recipient = 'r42'");
  auto ctx = framework::core::Background();
  for (auto _ : state) {
    auto got = idx->Search(ctx, q);
    if (!got || got->size() != 100) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_TxSearchEq)->Unit(benchmark::kMicrosecond);

void BM_BlockSearchRange(benchmark::State& state) {
  std::shared_ptr<engine::db::DB> db(engine::db::NewMemDB());
  auto idx = engine::state::indexer::block::kv::New(engine::db::NewPrefixDB(db, "block_events"));
  for (int64_t h = 1; h <= 10000; ++h) {
    engine::types::EventDataNewBlockEvents b = BlockAt(h);
    b.Events.push_back(Event("mint", "amount", std::to_string(h * 7 % 1000), "minter", "m"));
    (void)idx->Index(b);
  }
  // The lower bound is exclusive and the upper inclusive, so heights 4001 to 4100 match, exactly
  // 100. The mint events only add entries that this query does not ask for.
  const auto q = *engine::libs::pubsub::query::New("block.height > 4000 AND block.height <= 4100");
  auto ctx = framework::core::Background();
  for (auto _ : state) {
    auto got = idx->Search(ctx, q);
    if (!got || got->size() != 100) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_BlockSearchRange)->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the temporary directories can be removed at the
// end. The databases in them are locals of the benchmark functions and are gone by then. Removal
// errors go to ec and are ignored, leaving the exit code at 0.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& d : g_dirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
  return 0;
}
