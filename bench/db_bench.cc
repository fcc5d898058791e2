// The database layer against the raw engines it wraps.
//
// BM_BatchWrite/<backend>  batches of 1000 puts (16-byte keys, 100-byte values)
// BM_Get/<backend>         random point reads of 100k stored keys
// BM_Scan/<backend>        forward scans over the 100k keys
// BM_Open/<backend>        opening (and closing) a closed database of the
//                          100k keys, with the checks made before the engine
//                          opens it
// BM_Raw{LevelDB,RocksDB}{BatchWrite,Get,Scan,Open} run the same loops on the
// engines directly with the options our backends set.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include "framework/store/db/db.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/db/pebbledb.h"

namespace {

namespace qdb = framework::store::db;

// The fills write kKeys / kBatch = 100 batches, so kKeys has to stay a multiple of kBatch. Integer
// division would drop the remainder, and the random reads would then ask for keys that were not
// stored.
constexpr int kBatch = 1000;
constexpr int kKeys = 100000;
constexpr size_t kValueSize = 100;

// Every directory NewTempDir has made, kept until RemoveTempDirs deletes them at the end of main.
// Nothing is removed while the benchmarks run, because the shared databases stay open across them.
std::vector<std::string> g_dirs;

std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvdb-bench-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer, and tmpl holds the real path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dirs.push_back(tmpl);
  return tmpl;
}

void RemoveTempDirs() {
  for (const auto& d : g_dirs) {
    std::error_code ec;
    // The error_code overload does not throw on a filesystem error. A directory that cannot be
    // removed is skipped and the loop goes on to the next one.
    std::filesystem::remove_all(d, ec);
  }
}

// Multiplying by an odd constant modulo 2^64 maps distinct indexes to distinct values, so no two
// keys collide. Zero padding makes each key exactly 16 bytes. Neighbouring indexes land far apart
// in key order: 1 gives 9e3779b97f4a7c15, while 2 wraps around to 3c6ef372fe94f82a and sorts
// before it.
std::string KeyOf(uint64_t i) { return fmt::format("{:016x}", i * 0x9E3779B97F4A7C15ull); }
const std::string& Value() {
  static const std::string v(kValueSize, 'v');
  return v;
}

// ---- our interface ---------------------------------------------------------

std::unique_ptr<qdb::DB> OpenOurs(const std::string& backend) {
  // Each call gets a new directory, so the database starts empty. A failure aborts the process,
  // since no benchmark state is at hand here to report it through.
  auto r = qdb::NewDB("bench", backend, NewTempDir());
  if (!r) std::abort();
  return std::move(*r);
}

// Picks the engine's own compaction call by the concrete type behind the interface, and does
// nothing for any other type. Both fills call it after their last batch, so that reads and opens
// meet a settled database and not one still busy with the fill.
void Compact(qdb::DB& db) {
  if (auto* l = dynamic_cast<qdb::GoLevelDB*>(&db)) {
    (void)l->ForceCompact(std::nullopt, std::nullopt);
  } else if (auto* p = dynamic_cast<qdb::PebbleDB*>(&db)) {
    // Two null bounds cover the whole key range.
    p->DB()->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr);
  }
}

// Filled once per backend and shared by the read benchmarks; closed in main.
std::map<std::string, std::unique_ptr<qdb::DB>> g_filled;

// Indexing the map inserts a null pointer for a backend not seen before, and the fill then
// replaces it through the reference. std::map keeps references to its elements valid when others
// are added, so the result can be used until main clears the map. The callers take it before their
// timed loop, which keeps the fill out of the figures.
qdb::DB& Filled(const std::string& backend) {
  auto& db = g_filled[backend];
  if (!db) {
    db = OpenOurs(backend);
    for (int b = 0; b < kKeys / kBatch; ++b) {
      auto batch = db->NewBatch();
      // The index runs on across batches: batch 2, entry 5 stores key number 2005. After 100
      // batches the numbers 0 to 99999 are all present, which is the range BM_Get draws from.
      for (int i = 0; i < kBatch; ++i) (void)batch->Set(KeyOf(b * kBatch + i), Value());
      // Write returns an error object that tests true on failure.
      if (batch->Write()) std::abort();
    }
    Compact(*db);
  }
  return *db;
}

// The library may call this function several times while it settles on an iteration count. Each
// call opens a new database, so no run inherits data from the one before.
void BM_BatchWrite(benchmark::State& state, std::string backend) {
  auto db = OpenOurs(backend);
  uint64_t n = 0;
  for (auto _ : state) {
    auto batch = db->NewBatch();
    // n is not reset between iterations, so each put adds a new key and none overwrites an earlier
    // one. Formatting the keys is part of the timed work, here and in the raw loops alike.
    for (int i = 0; i < kBatch; ++i) (void)batch->Set(KeyOf(n++), Value());
    if (batch->Write()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // The 16 is the key width KeyOf produces, so one iteration counts 1000 * 116 = 116000 bytes.
  // Change it together with the key format.
  state.SetBytesProcessed(state.iterations() * kBatch * (16 + kValueSize));
}

void BM_Get(benchmark::State& state, std::string backend) {
  auto& db = Filled(backend);
  // The fixed seed gives the same sequence of keys in each run and in the raw Get benchmarks, so
  // all of them look up the same keys.
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    auto v = db.Get(KeyOf(rng() % kKeys));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Scan(benchmark::State& state, std::string backend) {
  auto& db = Filled(backend);
  int64_t items = 0;
  for (auto _ : state) {
    auto it = std::move(*db.Iterator(std::nullopt, std::nullopt));
    // There is no seek before the loop: the iterator comes back already placed on its first entry.
    // The raw scans have to call SeekToFirst themselves.
    for (; it->Valid(); it->Next()) {
      benchmark::DoNotOptimize(it->KeyView().data());
      benchmark::DoNotOptimize(it->ValueView().data());
      // Counting the entries visited bases the reported rate on what the scan really returned and
      // not on kKeys.
      ++items;
    }
    (void)it->Close();
  }
  state.SetItemsProcessed(items);
}

// A closed database of the 100k keys, compacted, one per backend: the
// directory the database "bench" lives in.
std::map<std::string, std::string> g_closed;

// Kept apart from Filled because LevelDB and RocksDB lock the directory of an open database, so
// one that is to be reopened must not be held open elsewhere. The handle used for the fill is
// local to the if block and is gone before the path is returned.
const std::string& Closed(const std::string& backend) {
  auto& dir = g_closed[backend];
  if (dir.empty()) {
    dir = NewTempDir();
    auto r = qdb::NewDB("bench", backend, dir);
    if (!r) std::abort();
    for (int b = 0; b < kKeys / kBatch; ++b) {
      auto batch = (*r)->NewBatch();
      for (int i = 0; i < kBatch; ++i) (void)batch->Set(KeyOf(b * kBatch + i), Value());
      if (batch->Write()) std::abort();
    }
    Compact(**r);
  }
  return dir;
}

void BM_Open(benchmark::State& state, std::string backend) {
  const std::string& dir = Closed(backend);
  for (auto _ : state) {
    // The result is destroyed at the end of each iteration. That puts closing inside the timing
    // and frees the directory for the next open.
    auto r = qdb::NewDB("bench", backend, dir);
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}

// ---- raw LevelDB -----------------------------------------------------------

struct RawLevel {
  // LevelDB keeps only a pointer to the filter policy and does not own it, so the policy has to
  // outlive the database. Members are destroyed in reverse order, so filter must stay declared
  // before db. The 10 is the number of filter bits per key.
  std::unique_ptr<const leveldb::FilterPolicy> filter{leveldb::NewBloomFilterPolicy(10)};
  std::unique_ptr<leveldb::DB> db;
  RawLevel() {
    leveldb::Options o;
    o.create_if_missing = true;
    o.filter_policy = filter.get();
    leveldb::DB* raw = nullptr;
    if (!leveldb::DB::Open(o, NewTempDir() + "/raw.db", &raw).ok()) std::abort();
    db.reset(raw);
  }
  // Closes the database while the filter is still alive, whatever the order of the members.
  ~RawLevel() { db.reset(); }
};

std::unique_ptr<RawLevel> g_level;

RawLevel& FilledLevel() {
  if (!g_level) {
    auto l = std::make_unique<RawLevel>();
    for (int b = 0; b < kKeys / kBatch; ++b) {
      leveldb::WriteBatch batch;
      for (int i = 0; i < kBatch; ++i) batch.Put(KeyOf(b * kBatch + i), Value());
      if (!l->db->Write(leveldb::WriteOptions(), &batch).ok()) std::abort();
    }
    l->db->CompactRange(nullptr, nullptr);
    // The global is set only once the fill and the compaction are done, so a non-null g_level is
    // always a complete database.
    g_level = std::move(l);
  }
  return *g_level;
}

void BM_RawLevelDBBatchWrite(benchmark::State& state) {
  RawLevel l;
  uint64_t n = 0;
  for (auto _ : state) {
    leveldb::WriteBatch batch;
    for (int i = 0; i < kBatch; ++i) batch.Put(KeyOf(n++), Value());
    if (!l.db->Write(leveldb::WriteOptions(), &batch).ok()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * (16 + kValueSize));
}

void BM_RawLevelDBGet(benchmark::State& state) {
  auto& l = FilledLevel();
  std::mt19937_64 rng(1);
  // Declared outside the loop so that its buffer can be reused from one read to the next.
  std::string v;
  for (auto _ : state) {
    auto s = l.db->Get(leveldb::ReadOptions(), KeyOf(rng() % kKeys), &v);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawLevelDBScan(benchmark::State& state) {
  auto& l = FilledLevel();
  int64_t items = 0;
  for (auto _ : state) {
    // An iterator has to be destroyed before its database. Scoping it to the iteration ensures
    // that, and also puts its creation and release inside the timing.
    std::unique_ptr<leveldb::Iterator> it(l.db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      benchmark::DoNotOptimize(it->key().data());
      benchmark::DoNotOptimize(it->value().data());
      ++items;
    }
  }
  state.SetItemsProcessed(items);
}

void BM_RawLevelDBOpen(benchmark::State& state) {
  // This is the same database that BM_Open/goleveldb opens, reached by its path inside the
  // directory.
  const std::string path = Closed("goleveldb") + "/bench.db";
  std::unique_ptr<const leveldb::FilterPolicy> filter(leveldb::NewBloomFilterPolicy(10));
  for (auto _ : state) {
    // create_if_missing keeps its default of false, so a wrong path fails the run and does not
    // time the creation of an empty database.
    leveldb::Options o;
    o.filter_policy = filter.get();
    o.paranoid_checks = true;
    leveldb::DB* raw = nullptr;
    if (!leveldb::DB::Open(o, path, &raw).ok()) state.SkipWithError("open failed");
    // Deleting the handle closes the database and releases its lock, which the next iteration
    // needs. After a failed open raw is still null, and deleting null does nothing.
    delete raw;
  }
}

// ---- raw RocksDB -----------------------------------------------------------

std::unique_ptr<rocksdb::DB> OpenRawRocks() {
  rocksdb::Options o;
  o.create_if_missing = true;
  o.max_background_compactions = 3;
  rocksdb::DB* raw = nullptr;
  if (!rocksdb::DB::Open(o, NewTempDir() + "/raw.db", &raw).ok()) std::abort();
  return std::unique_ptr<rocksdb::DB>(raw);
}

std::unique_ptr<rocksdb::DB> g_rocks;

rocksdb::DB& FilledRocks() {
  if (!g_rocks) {
    auto d = OpenRawRocks();
    for (int b = 0; b < kKeys / kBatch; ++b) {
      rocksdb::WriteBatch batch;
      for (int i = 0; i < kBatch; ++i) (void)batch.Put(KeyOf(b * kBatch + i), Value());
      if (!d->Write(rocksdb::WriteOptions(), &batch).ok()) std::abort();
    }
    d->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr);
    g_rocks = std::move(d);
  }
  return *g_rocks;
}

void BM_RawRocksDBBatchWrite(benchmark::State& state) {
  auto db = OpenRawRocks();
  uint64_t n = 0;
  for (auto _ : state) {
    rocksdb::WriteBatch batch;
    for (int i = 0; i < kBatch; ++i) (void)batch.Put(KeyOf(n++), Value());
    if (!db->Write(rocksdb::WriteOptions(), &batch).ok()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * (16 + kValueSize));
}

void BM_RawRocksDBGet(benchmark::State& state) {
  auto& db = FilledRocks();
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    rocksdb::PinnableSlice v;
    auto s = db.Get(rocksdb::ReadOptions(), db.DefaultColumnFamily(), KeyOf(rng() % kKeys), &v);
    // The pinned slice can point into the engine's own memory without a copy. Copying it out makes
    // this loop pay for an owned value, as LevelDB's Get into a string does.
    std::string copy(v.data(), v.size());
    benchmark::DoNotOptimize(copy);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawRocksDBScan(benchmark::State& state) {
  auto& db = FilledRocks();
  int64_t items = 0;
  for (auto _ : state) {
    std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      benchmark::DoNotOptimize(it->key().data());
      benchmark::DoNotOptimize(it->value().data());
      ++items;
    }
  }
  state.SetItemsProcessed(items);
}

void BM_RawRocksDBOpen(benchmark::State& state) {
  const std::string path = Closed("pebbledb") + "/bench.db";
  for (auto _ : state) {
    rocksdb::Options o;
    // The logger is made anew for each open, so its construction is counted too.
    o.info_log = qdb::pebbledb_internal::NewEngineLogger();
    o.max_background_compactions = 3;
    o.wal_recovery_mode = rocksdb::WALRecoveryMode::kTolerateCorruptedTailRecords;
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(o, path, &raw).ok()) state.SkipWithError("open failed");
    delete raw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* backend : {"goleveldb", "pebbledb"}) {
    // The temporary name lives only until the end of the statement, which is enough because the
    // library copies it. The backend pointer is converted to the std::string parameter when the
    // benchmark runs.
    benchmark::RegisterBenchmark(fmt::format("BM_BatchWrite/{}", backend).c_str(), BM_BatchWrite, backend);
    benchmark::RegisterBenchmark(fmt::format("BM_Get/{}", backend).c_str(), BM_Get, backend);
    benchmark::RegisterBenchmark(fmt::format("BM_Scan/{}", backend).c_str(), BM_Scan, backend)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("BM_Open/{}", backend).c_str(), BM_Open, backend)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_RawLevelDBBatchWrite", BM_RawLevelDBBatchWrite);
  benchmark::RegisterBenchmark("BM_RawRocksDBBatchWrite", BM_RawRocksDBBatchWrite);
  benchmark::RegisterBenchmark("BM_RawLevelDBGet", BM_RawLevelDBGet);
  benchmark::RegisterBenchmark("BM_RawRocksDBGet", BM_RawRocksDBGet);
  benchmark::RegisterBenchmark("BM_RawLevelDBScan", BM_RawLevelDBScan)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RawRocksDBScan", BM_RawRocksDBScan)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RawLevelDBOpen", BM_RawLevelDBOpen)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RawRocksDBOpen", BM_RawRocksDBOpen)->Unit(benchmark::kMillisecond);
  // Initialize removes the flags it knows from argv, so whatever is left after the program name is
  // reported as unrecognized and ends the run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The databases have to close before their directories are deleted. Left to static destruction,
  // they would close only after main had returned, with their files already gone.
  g_filled.clear();
  g_level.reset();
  g_rocks.reset();
  RemoveTempDirs();
  return 0;
}
