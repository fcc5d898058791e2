// Tree writes, reads and version saves, against a raw LevelDB batch of the
// same records.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "varnel/mutable_tree.h"

namespace {

using namespace varnel;
namespace fs = std::filesystem;

std::string Key(uint64_t i) {
  char buf[32];
  snprintf(buf, sizeof buf, "key%016llx", static_cast<unsigned long long>(i * 0x9E3779B97F4A7C15ULL));
  return buf;
}
std::string Value(uint64_t i) { return "value-" + std::to_string(i) + std::string(20, 'v'); }

fs::path TempPath(const std::string& name) {
  auto p = fs::temp_directory_path() / ("varnel-bench-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(p);
  return p;
}

struct Fixture {
  std::shared_ptr<db::DB> d;
  std::unique_ptr<MutableTree> tree;
};

// Trees of n keys, built once per configuration (saved every 10^5 keys).
Fixture& Tree(int64_t n, bool skipFast, bool level) {
  static std::map<std::tuple<int64_t, bool, bool>, Fixture> trees;
  auto key = std::make_tuple(n, skipFast, level);
  auto it = trees.find(key);
  if (it != trees.end()) return it->second;
  Fixture f;
  if (level) {
    auto p = TempPath("tree" + std::to_string(n));
    f.d = std::shared_ptr<db::DB>(db::NewDB("tree", std::string(db::GoLevelDBBackend), p.string()).value());
  } else {
    f.d = std::shared_ptr<db::DB>(db::NewDB("tree", std::string(db::MemDBBackend), "").value());
  }
  f.tree = MutableTree::NewMutableTree(f.d, 200000, skipFast, nullptr).value();
  (void)f.tree->Load();
  for (int64_t i = 0; i < n; ++i) {
    (void)f.tree->Set(Key(i), Value(i));
    if ((i + 1) % 100000 == 0) (void)f.tree->SaveVersion();
  }
  (void)f.tree->SaveVersion();
  return trees.emplace(key, std::move(f)).first->second;
}

void BM_TreeSet(benchmark::State& state) {
  auto& f = Tree(state.range(0), false, false);
  std::mt19937_64 rng(1);
  int64_t pending = 0;
  for (auto _ : state) {
    uint64_t i = rng() % (state.range(0) * 2);  // half updates, half inserts
    benchmark::DoNotOptimize(f.tree->Set(Key(i), Value(i)));
    if (++pending == 20000) {
      state.PauseTiming();
      f.tree->Rollback();
      pending = 0;
      state.ResumeTiming();
    }
  }
  f.tree->Rollback();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TreeSet)->Arg(10000)->Arg(100000)->Arg(1000000);

// range(1): 1 = fast index, 0 = tree walk.
void BM_TreeGet(benchmark::State& state) {
  bool fast = state.range(1) == 1;
  auto& f = Tree(state.range(0), !fast, false);
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    auto v = f.tree->Get(Key(rng() % state.range(0)));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(fast ? "fast index" : "tree walk");
}
BENCHMARK(BM_TreeGet)->ArgsProduct({{10000, 100000, 1000000}, {1, 0}});

constexpr int64_t kSaveTreeSize = 100000;

// Record sizes of the last saved version: its node records, the fast nodes
// and the storage version, as written in its batch.
std::vector<std::pair<size_t, size_t>> LastVersionRecords(MutableTree& t, int changed) {
  std::vector<std::pair<size_t, size_t>> recs;
  Bytes prefix = versionPrefixKey(t.Version());
  (void)t.ndb().traversePrefix(prefix, [&](BytesView k, BytesView v) {
    recs.emplace_back(k.size(), v.size());
    return Error();
  });
  for (int i = 0; i < changed; ++i) recs.emplace_back(1 + Key(0).size(), 1 + 1 + Value(0).size());
  recs.emplace_back(16, 8);
  return recs;
}

std::map<int, std::vector<std::pair<size_t, size_t>>>& RecordShapes() {
  static std::map<int, std::vector<std::pair<size_t, size_t>>> m;
  return m;
}

void BM_SaveVersion(benchmark::State& state) {
  int changed = static_cast<int>(state.range(0));
  auto& f = Tree(kSaveTreeSize, false, true);
  std::mt19937_64 rng(3);
  uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < changed; ++i) {
      uint64_t k = rng() % kSaveTreeSize;
      (void)f.tree->Set(Key(k), Value(k + round));
    }
    state.ResumeTiming();
    auto r = f.tree->SaveVersion();
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  RecordShapes()[changed] = LastVersionRecords(*f.tree, changed);
  state.counters["records"] = static_cast<double>(RecordShapes()[changed].size());
}
BENCHMARK(BM_SaveVersion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One synced WriteBatch with the records of one BM_SaveVersion save.
void BM_RawLevelDBBatch(benchmark::State& state) {
  int changed = static_cast<int>(state.range(0));
  auto& shapes = RecordShapes()[changed];
  if (shapes.empty()) {
    state.SkipWithError("run BM_SaveVersion first");
    return;
  }
  auto p = TempPath("raw" + std::to_string(changed));
  leveldb::Options opts;
  opts.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(opts, p.string(), &raw).ok()) {
    state.SkipWithError("open failed");
    return;
  }
  std::mt19937_64 rng(4);
  leveldb::WriteOptions wo;
  wo.sync = true;
  std::string key, val;
  for (auto _ : state) {
    leveldb::WriteBatch b;
    for (auto [ks, vs] : shapes) {
      key.resize(ks);
      val.resize(vs);
      for (size_t i = 0; i < ks; i += 8) {
        uint64_t r = rng();
        memcpy(key.data() + i, &r, std::min<size_t>(8, ks - i));
      }
      b.Put(key, val);
    }
    if (!raw->Write(wo, &b).ok()) state.SkipWithError("write failed");
  }
  state.counters["records"] = static_cast<double>(shapes.size());
  delete raw;
  fs::remove_all(p);
}
BENCHMARK(BM_RawLevelDBBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
