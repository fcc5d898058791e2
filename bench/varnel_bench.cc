// Tree writes, reads and version saves, against a raw LevelDB batch of the
// same records.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"
#include "framework/store/db/goleveldb.h"
#include "varnel/changeset.pb.h"
#include "varnel/export.h"
#include "varnel/import.h"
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
  // The fill's compaction debt would stall the first timed saves; the raw
  // side starts compacted too.
  if (auto* g = dynamic_cast<db::GoLevelDB*>(f.d.get())) (void)g->ForceCompact(std::nullopt, std::nullopt);
  return trees.emplace(key, std::move(f)).first->second;
}

// Keys and values are made before the timed loop so that only the tree
// operation is measured.
struct KeyPool {
  std::vector<std::string> keys, values;
  KeyPool(uint64_t seed, uint64_t range, size_t n = 1 << 16) {
    std::mt19937_64 rng(seed);
    for (size_t j = 0; j < n; ++j) {
      uint64_t i = rng() % range;
      keys.push_back(Key(i));
      values.push_back(Value(i));
    }
  }
};

void BM_TreeSet(benchmark::State& state) {
  auto& f = Tree(state.range(0), false, false);
  KeyPool pool(1, state.range(0) * 2);  // half updates, half inserts
  size_t j = 0;
  int64_t pending = 0;
  for (auto _ : state) {
    size_t at = j++ & (pool.keys.size() - 1);
    benchmark::DoNotOptimize(f.tree->Set(pool.keys[at], pool.values[at]));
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
  KeyPool pool(2, state.range(0));
  size_t j = 0;
  for (auto _ : state) {
    auto v = f.tree->Get(pool.keys[j++ & (pool.keys.size() - 1)]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(fast ? "fast index" : "tree walk");
}
BENCHMARK(BM_TreeGet)->ArgsProduct({{10000, 100000, 1000000}, {1, 0}});

constexpr int64_t kSaveTreeSize = 100000;

// The records of the last saved version as its batch wrote them: its node
// records, the fast nodes of the changed keys and the storage version.
struct SavedRecords {
  std::vector<std::pair<std::string, std::string>> nodes;  // s + version + nonce
  std::vector<std::pair<std::string, std::string>> others;
};

SavedRecords LastVersionRecords(MutableTree& t, const std::vector<uint64_t>& changedKeys) {
  SavedRecords recs;
  Bytes prefix = versionPrefixKey(t.Version());
  (void)t.ndb().traversePrefix(prefix, [&](BytesView k, BytesView v) {
    recs.nodes.emplace_back(k, v);
    return Error();
  });
  for (uint64_t k : changedKeys) {
    auto v = t.ndb().GetFastNode(Key(k));
    std::string rec;
    if (v && *v) (*v)->WriteBytes(&rec);
    recs.others.emplace_back(fastNodeKey(Key(k)), rec);
  }
  recs.others.emplace_back("m" + std::string("storage_version"), "1.1.0-" + std::to_string(t.Version()));
  return recs;
}

std::map<int, SavedRecords>& RecordShapes() {
  static std::map<int, SavedRecords> m;
  return m;
}

void BM_SaveVersion(benchmark::State& state) {
  int changed = static_cast<int>(state.range(0));
  auto& f = Tree(kSaveTreeSize, false, true);
  std::mt19937_64 rng(3);
  uint64_t round = 0;
  std::vector<uint64_t> keys;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    keys.clear();
    for (int i = 0; i < changed; ++i) {
      uint64_t k = rng() % kSaveTreeSize;
      keys.push_back(k);
      (void)f.tree->Set(Key(k), Value(k + round));
    }
    state.ResumeTiming();
    auto r = f.tree->SaveVersion();
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  auto& recs = RecordShapes()[changed] = LastVersionRecords(*f.tree, keys);
  state.counters["records"] = static_cast<double>(recs.nodes.size() + recs.others.size());
}
// CPU time is the process's: dropped nodes are freed on another thread.
BENCHMARK(BM_SaveVersion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(2);

// One synced WriteBatch with the records of one BM_SaveVersion save: the
// same bytes, node records under a fresh version each time (as a save
// writes new keys), fast-node records overwritten. The database starts as a
// copy of the tree's, so that compaction weighs on both sides alike.
void BM_RawLevelDBBatch(benchmark::State& state) {
  int changed = static_cast<int>(state.range(0));
  auto& recs = RecordShapes()[changed];
  if (recs.nodes.empty()) {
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
  {
    auto& f = Tree(kSaveTreeSize, false, true);
    auto it = f.d->Iterator(std::nullopt, std::nullopt).value();
    leveldb::WriteBatch b;
    size_t n = 0;
    for (; it->Valid(); it->Next()) {
      b.Put(leveldb::Slice(it->KeyView().data(), it->KeyView().size()),
            leveldb::Slice(it->ValueView().data(), it->ValueView().size()));
      if (++n % 10000 == 0) {
        (void)raw->Write(leveldb::WriteOptions(), &b);
        b.Clear();
      }
    }
    (void)raw->Write(leveldb::WriteOptions(), &b);
    (void)it->Close();
    raw->CompactRange(nullptr, nullptr);
  }
  leveldb::WriteOptions wo;
  wo.sync = true;
  std::string key;
  uint64_t version = 1;
  for (auto _ : state) {
    leveldb::WriteBatch b;
    ++version;
    for (const auto& [k, v] : recs.nodes) {
      key = k;
      for (int i = 0; i < 8; ++i) key[1 + i] = static_cast<char>(version >> (56 - 8 * i));
      b.Put(key, v);
    }
    for (const auto& [k, v] : recs.others) b.Put(k, v);
    if (!raw->Write(wo, &b).ok()) state.SkipWithError("write failed");
  }
  state.counters["records"] = static_cast<double>(recs.nodes.size() + recs.others.size());
  delete raw;
  fs::remove_all(p);
}
BENCHMARK(BM_RawLevelDBBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(2);

// ---- proofs, export and import

// 10^5 keys: building 10^6 keys takes minutes, too long for a setup.
constexpr int64_t kProofTreeSize = 100000;

void BM_ProveExistence(benchmark::State& state) {
  auto& f = Tree(kProofTreeSize, false, false);
  auto t = f.tree->GetImmutable(f.tree->Version()).value();
  std::mt19937_64 rng(5);
  for (auto _ : state) {
    auto p = t.GetMembershipProof(Key(rng() % kProofTreeSize));
    if (!p) state.SkipWithError(p.error().Message().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProveExistence);

void BM_VerifyExistence(benchmark::State& state) {
  auto& f = Tree(kProofTreeSize, false, false);
  auto t = f.tree->GetImmutable(f.tree->Version()).value();
  Bytes root = t.Hash();
  std::vector<std::pair<std::string, ics23::CommitmentProof>> proofs;
  for (uint64_t i = 0; i < 1000; ++i) {
    uint64_t k = (i * 997) % kProofTreeSize;
    proofs.emplace_back(Key(k), t.GetMembershipProof(Key(k)).value());
  }
  size_t i = 0;
  for (auto _ : state) {
    auto& [k, p] = proofs[i++ % proofs.size()];
    const auto& ex = std::get<ics23::ExistenceProof>(p.Proof);
    if (ics23::VerifyMembership(ics23::VarnelSpec(), root, p, k, ex.Value)) state.SkipWithError("proof rejected");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyExistence);

constexpr int64_t kExportTreeSize = 100000;

std::vector<ExportNode>& ExportedNodes() {
  static std::vector<ExportNode> nodes = [] {
    std::vector<ExportNode> out;
    auto& f = Tree(kExportTreeSize, false, false);
    auto e = f.tree->GetImmutable(f.tree->Version()).value().Export().value();
    for (auto n = e->Next(); n; n = e->Next()) out.push_back(std::move(*n));
    return out;
  }();
  return nodes;
}

// The records an import wrote, in key order (for the raw comparison).
std::vector<std::pair<std::string, std::string>>& ImportedRecords() {
  static std::vector<std::pair<std::string, std::string>> recs;
  return recs;
}

void BM_Export(benchmark::State& state) {
  auto& f = Tree(kExportTreeSize, false, false);
  auto t = f.tree->GetImmutable(f.tree->Version()).value();
  int64_t nodes = 0;
  for (auto _ : state) {
    auto e = t.Export().value();
    for (auto n = e->Next(); n; n = e->Next()) ++nodes;
  }
  state.SetItemsProcessed(nodes);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

// Import of the exported 10^5-key version into a fresh LevelDB (no fast
// index, so that only the node records are written).
void BM_Import(benchmark::State& state) {
  auto& nodes = ExportedNodes();
  int64_t version = Tree(kExportTreeSize, false, false).tree->Version();
  for (auto _ : state) {
    state.PauseTiming();
    auto p = TempPath("import");
    auto d = std::shared_ptr<db::DB>(db::NewDB("import", std::string(db::GoLevelDBBackend), p.string()).value());
    auto t = MutableTree::NewMutableTree(d, 10000, true, nullptr).value();
    (void)t->Load();
    state.ResumeTiming();
    auto imp = t->Import(version).value();
    for (const ExportNode& n : nodes) {
      if (Error e = imp->Add(n)) state.SkipWithError(e.Message().c_str());
    }
    if (Error e = imp->Commit()) state.SkipWithError(e.Message().c_str());
    state.PauseTiming();
    if (ImportedRecords().empty()) {
      auto it = d->Iterator(std::nullopt, std::nullopt).value();
      for (; it->Valid(); it->Next()) ImportedRecords().emplace_back(it->Key(), it->Value());
    }
    (void)t->Close();
    t.reset();
    d.reset();
    fs::remove_all(p);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes.size()));
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records written to a raw LevelDB in batches of 10000, the last
// one synced: the limit for BM_Import.
void BM_RawLevelDBSequentialWrite(benchmark::State& state) {
  auto& recs = ImportedRecords();
  if (recs.empty()) {
    state.SkipWithError("run BM_Import first");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto p = TempPath("rawseq");
    leveldb::Options opts;
    opts.create_if_missing = true;
    leveldb::DB* raw = nullptr;
    if (!leveldb::DB::Open(opts, p.string(), &raw).ok()) {
      state.SkipWithError("open failed");
      return;
    }
    state.ResumeTiming();
    leveldb::WriteBatch b;
    for (size_t i = 0; i < recs.size(); ++i) {
      b.Put(recs[i].first, recs[i].second);
      if ((i + 1) % 10000 == 0) {
        if (!raw->Write(leveldb::WriteOptions(), &b).ok()) state.SkipWithError("write failed");
        b.Clear();
      }
    }
    leveldb::WriteOptions sync;
    sync.sync = true;
    if (!raw->Write(sync, &b).ok()) state.SkipWithError("write failed");
    state.PauseTiming();
    delete raw;
    fs::remove_all(p);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(recs.size()));
}
BENCHMARK(BM_RawLevelDBSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The change set of one version that rewrites every key of a tree of n
// keys (the case where the newer side holds the most pending leaves).
void BM_ChangeSet(benchmark::State& state) {
  int64_t n = state.range(0);
  auto d = std::shared_ptr<db::DB>(db::NewDB("cs", std::string(db::MemDBBackend), "").value());
  auto tree = MutableTree::NewMutableTree(d, 200000, true, nullptr).value();
  (void)tree->Load();
  for (int64_t i = 0; i < n; ++i) (void)tree->Set(Key(i), Value(i));
  (void)tree->SaveVersion();
  for (int64_t i = 0; i < n; ++i) (void)tree->Set(Key(i), Value(i + 1));
  auto saved = tree->SaveVersion();
  int64_t version = saved ? saved->second : 0;
  for (auto _ : state) {
    int64_t pairs = 0;
    Error e = tree->TraverseStateChanges(version, version, [&](int64_t, const ChangeSet& cs) {
      pairs += cs.pairs_size();
      return Error();
    });
    if (e) state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(pairs);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChangeSet)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
