// The root multistore's commit beside the raw LevelDB batch of the same
// records, and the write-back of a block's worth of branched writes.
//
//   BM_Commit            5 tree stores pre-filled with 10^5 keys each on
//                        goleveldb; per iteration 2000 keys of each store get
//                        new values (untimed) and the multistore commits
//   BM_RawLevelDBBatch   the same 10000 records (key and value sizes as in
//                        the stores) in one synced raw LevelDB batch
//   BM_BranchWriteBack   5000 sets through a cache multistore (spread over
//                        the 5 stores), written back, then committed
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/store/db/db.h"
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
  std::shared_ptr<db::DB> database;
  std::shared_ptr<rootmulti::Store> root;
  std::vector<std::shared_ptr<types::KVStoreKey>> keys;
  std::mt19937_64 rng{42};

  Fixture() {
    auto d = db::NewDB("root", std::string(db::GoLevelDBBackend), NewTempDir());
    if (!d) std::abort();
    database = std::move(*d);
    root = rootmulti::NewStore(database, nullptr);
    for (int s = 0; s < kStores; ++s) {
      keys.push_back(types::NewKVStoreKey(fmt::format("store{}", s)));
      root->MountStoreWithDB(keys.back(), types::StoreType::StoreTypeVARNEL, nullptr);
    }
    if (root->LoadLatestVersion()) std::abort();
    for (int chunk = 0; chunk < kPrefill / 20000; ++chunk) {
      for (auto& k : keys) {
        auto kv = root->GetKVStore(k);
        for (int i = 0; i < 20000; ++i) kv->Set(KeyOf(chunk * 20000 + i), ValueOf(rng()));
      }
      root->Commit();
    }
  }
};

Fixture& Filled() {
  static auto* f = new Fixture();
  return *f;
}

void BM_Commit(benchmark::State& state) {
  Fixture& f = Filled();
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& k : f.keys) {
      auto kv = f.root->GetKVStore(k);
      for (int i = 0; i < kChanged; ++i) kv->Set(KeyOf(f.rng() % kPrefill), ValueOf(f.rng()));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.root->Commit());
  }
  state.SetItemsProcessed(state.iterations() * kStores * kChanged);
}
BENCHMARK(BM_Commit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawLevelDBBatch(benchmark::State& state) {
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
BENCHMARK(BM_RawLevelDBBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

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
