// The root multistore's commit beside raw LevelDB writes of the records it
// writes, and the write-back of a block's worth of branched writes.
//
//   BM_Commit             5 tree stores pre-filled with 10^5 keys each on
//                         goleveldb; per iteration 2000 keys of each store get
//                         new values (untimed) and the multistore commits
//   BM_RawCommitRecords   the records that commit wrote (node records, fast
//                         nodes, storage versions, commit info, "s/latest"),
//                         with the same synced writes (one per store, then
//                         the metadata), into a copy of the commit's database
//                         (both databases compacted before timing)
//   BM_RawPerKeyBatch     one record per changed key in one synced batch:
//                         what a store without proofs would pay
//   BM_CommitSweep        BM_Commit over {stores, keys per store}
//   BM_BranchWriteBack    5000 sets through a cache multistore (spread over
//                         the 5 stores), written back, then committed
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/store/db/db.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/rootmulti/store.h"

namespace {

using namespace framework::store;

constexpr int kStores = 5;
constexpr int kPrefill = 100000;
constexpr int kChanged = 2000;

std::vector<std::string> g_dirs;

std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-multistore-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dirs.push_back(tmpl);
  return tmpl;
}

std::string KeyOf(uint64_t i) { return fmt::format("key{:012}", i); }
std::string ValueOf(uint64_t r) { return fmt::format("value-{:020}-{:010}", r, r % 977); }

struct Fixture {
  int stores, prefill;
  std::string dir;
  std::shared_ptr<db::DB> database;
  std::shared_ptr<rootmulti::Store> root;
  std::vector<std::shared_ptr<types::KVStoreKey>> keys;
  std::vector<std::vector<uint64_t>> lastChanged;  // per store, of the last commit
  std::mt19937_64 rng{42};

  Fixture(int nStores, int nPrefill) : stores(nStores), prefill(nPrefill), dir(NewTempDir()) {
    auto d = db::NewDB("root", std::string(db::GoLevelDBBackend), dir);
    if (!d) std::abort();
    database = std::move(*d);
    root = rootmulti::NewStore(database, nullptr);
    for (int s = 0; s < stores; ++s) {
      keys.push_back(types::NewKVStoreKey(fmt::format("store{}", s)));
      root->MountStoreWithDB(keys.back(), types::StoreType::StoreTypeVARNEL, nullptr);
    }
    if (root->LoadLatestVersion()) std::abort();
    const int chunk = std::min(prefill, 20000);
    for (int at = 0; at < prefill; at += chunk) {
      for (auto& k : keys) {
        auto kv = root->GetKVStore(k);
        for (int i = at; i < at + chunk && i < prefill; ++i) kv->Set(KeyOf(i), ValueOf(rng()));
      }
      root->Commit();
    }
    lastChanged.resize(stores);
    // Compaction debt of the fill would stall the first timed commits; the
    // raw side starts compacted too.
    if (auto* g = dynamic_cast<db::GoLevelDB*>(database.get())) (void)g->ForceCompact(std::nullopt, std::nullopt);
  }

  // kChanged new values in every store (untimed by the callers).
  void Change() {
    for (int s = 0; s < stores; ++s) {
      auto kv = root->GetKVStore(keys[s]);
      lastChanged[s].clear();
      for (int i = 0; i < kChanged; ++i) {
        uint64_t k = rng() % prefill;
        lastChanged[s].push_back(k);
        kv->Set(KeyOf(k), ValueOf(rng()));
      }
    }
  }
};

Fixture& Filled() {
  static auto* f = new Fixture(kStores, kPrefill);
  return *f;
}

void RunCommits(benchmark::State& state, Fixture& f) {
  for (auto _ : state) {
    state.PauseTiming();
    f.Change();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.root->Commit());
  }
  state.SetItemsProcessed(state.iterations() * f.stores * kChanged);
}

void BM_Commit(benchmark::State& state) { RunCommits(state, Filled()); }
// CPU time is the process's: the commit's work runs on several threads.
BENCHMARK(BM_Commit)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);

std::string BigEndian(uint64_t v) {
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (56 - 8 * i));
  return b;
}

// The records of the fixture's last commit, one batch per store then the
// metadata batch, as the commit wrote them.
struct CommitRecords {
  struct Batch {
    std::vector<std::pair<std::string, std::string>> nodes;  // version bytes at versionAt
    std::vector<std::pair<std::string, std::string>> others;
    size_t versionAt = 0;
  };
  std::vector<Batch> stores;
  std::string commitInfo, latest;
  int64_t version = 0;
  size_t count() const {
    size_t n = 2;
    for (const auto& b : stores) n += b.nodes.size() + b.others.size();
    return n;
  }
};

CommitRecords LastCommitRecords(Fixture& f) {
  CommitRecords recs;
  recs.version = f.root->LastCommitID().Version;
  for (int s = 0; s < f.stores; ++s) {
    CommitRecords::Batch b;
    std::string prefix = fmt::format("s/k:store{}/", s);
    b.versionAt = prefix.size() + 1;
    std::string start = prefix + "s" + BigEndian(static_cast<uint64_t>(recs.version));
    std::string end = prefix + "s" + BigEndian(static_cast<uint64_t>(recs.version) + 1);
    auto it = f.database->Iterator(start, end).value();
    for (; it->Valid(); it->Next()) b.nodes.emplace_back(it->KeyView(), it->ValueView());
    (void)it->Close();
    for (uint64_t k : f.lastChanged[s]) {
      std::string key = prefix + "f" + KeyOf(k);
      auto v = f.database->Get(key).value();
      b.others.emplace_back(key, v ? *v : std::string());
    }
    std::string sv = prefix + "mstorage_version";
    b.others.emplace_back(sv, f.database->Get(sv).value().value_or(""));
    recs.stores.push_back(std::move(b));
  }
  recs.commitInfo = f.database->Get(fmt::format("s/{}", recs.version)).value().value_or("");
  recs.latest = f.database->Get("s/latest").value().value_or("");
  return recs;
}

// A raw LevelDB holding a copy of the fixture's database.
std::unique_ptr<leveldb::DB> RawCopy(Fixture& f) {
  leveldb::Options o;
  o.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(o, NewTempDir() + "/raw.db", &raw).ok()) std::abort();
  std::unique_ptr<leveldb::DB> ldb(raw);
  auto it = f.database->Iterator(std::nullopt, std::nullopt).value();
  leveldb::WriteBatch b;
  size_t n = 0;
  for (; it->Valid(); it->Next()) {
    b.Put(leveldb::Slice(it->KeyView().data(), it->KeyView().size()),
          leveldb::Slice(it->ValueView().data(), it->ValueView().size()));
    if (++n % 10000 == 0) {
      (void)ldb->Write(leveldb::WriteOptions(), &b);
      b.Clear();
    }
  }
  (void)ldb->Write(leveldb::WriteOptions(), &b);
  (void)it->Close();
  ldb->CompactRange(nullptr, nullptr);
  return ldb;
}

void BM_RawCommitRecords(benchmark::State& state) {
  Fixture& f = Filled();
  f.Change();
  f.root->Commit();
  CommitRecords recs = LastCommitRecords(f);
  auto ldb = RawCopy(f);
  leveldb::WriteOptions sync;
  sync.sync = true;
  // Node records under fresh versions each time, as commits write new keys;
  // the versions stay above the fixture's so nothing it holds is overwritten.
  uint64_t version = static_cast<uint64_t>(recs.version) + 1000000;
  std::string key;
  for (auto _ : state) {
    ++version;
    std::string vb = BigEndian(version);
    for (const auto& s : recs.stores) {
      leveldb::WriteBatch batch;
      for (const auto& [k, v] : s.nodes) {
        key = k;
        key.replace(s.versionAt, 8, vb);
        batch.Put(key, v);
      }
      for (const auto& [k, v] : s.others) batch.Put(k, v);
      if (!ldb->Write(sync, &batch).ok()) state.SkipWithError("write failed");
    }
    leveldb::WriteBatch meta;
    meta.Put(fmt::format("s/{}", version), recs.commitInfo);
    meta.Put("s/latest", recs.latest);
    if (!ldb->Write(sync, &meta).ok()) state.SkipWithError("write failed");
  }
  state.counters["records"] = static_cast<double>(recs.count());
  state.SetItemsProcessed(state.iterations() * kStores * kChanged);
}
BENCHMARK(BM_RawCommitRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);

void BM_RawPerKeyBatch(benchmark::State& state) {
  leveldb::Options o;
  o.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(o, NewTempDir() + "/raw.db", &raw).ok()) std::abort();
  std::unique_ptr<leveldb::DB> ldb(raw);
  std::mt19937_64 rng(7);
  leveldb::WriteOptions sync;
  sync.sync = true;
  for (auto _ : state) {
    leveldb::WriteBatch batch;
    for (int s = 0; s < kStores; ++s) {
      for (int i = 0; i < kChanged; ++i) {
        batch.Put(fmt::format("s/k:store{}/{}", s, KeyOf(rng() % kPrefill)), ValueOf(rng()));
      }
    }
    if (!ldb->Write(sync, &batch).ok()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kStores * kChanged);
}
BENCHMARK(BM_RawPerKeyBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// range(0) stores of range(1) keys each; one fixture alive at a time.
void BM_CommitSweep(benchmark::State& state) {
  static std::unique_ptr<Fixture> f;
  int stores = static_cast<int>(state.range(0)), prefill = static_cast<int>(state.range(1));
  if (!f || f->stores != stores || f->prefill != prefill) {
    f.reset();
    f = std::make_unique<Fixture>(stores, prefill);
  }
  RunCommits(state, *f);
}
BENCHMARK(BM_CommitSweep)
    ->Args({1, 100000})
    ->Args({5, 100000})
    ->Args({20, 100000})
    ->Args({5, 10000})
    ->Args({5, 1000000})
    ->ArgNames({"stores", "keys"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_BranchWriteBack(benchmark::State& state) {
  Fixture& f = Filled();
  constexpr int kSets = 5000;
  for (auto _ : state) {
    auto branch = f.root->CacheMultiStore();
    std::vector<std::shared_ptr<types::KVStore>> stores;
    for (auto& k : f.keys) stores.push_back(branch->GetKVStore(k));
    for (int i = 0; i < kSets; ++i) stores[i % kStores]->Set(KeyOf(f.rng() % kPrefill), ValueOf(f.rng()));
    branch->Write();
    state.PauseTiming();
    f.root->Commit();  // keep the working trees small between iterations
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSets);
}
BENCHMARK(BM_BranchWriteBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& d : g_dirs) std::filesystem::remove_all(d);
  return 0;
}
