// State snapshots of a 10^5-key store: taking one (items, zlib level 7,
// chunks, hashes, chunk files and the metadata record) and restoring one
// from local storage (hash checks, inflate, items), beside raw zlib over the
// same uncompressed item stream. Rates are in bytes of that item stream.
// BM_MultistoreSnapshot writes the items of a real root multistore (three
// tree stores, 10^5 keys, on goleveldb) without compression: the export
// cost the stream layers add to.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/store/db/db.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/map_snapshotter_testutil.h"
#include "framework/store/snapshots/stream.h"

namespace {

namespace snap = framework::store::snapshots;
using framework::core::Bytes;

// Shared by both kinds of store here. The multistore benchmark spreads these keys over its three
// stores, 33,334 in the first and 33,333 in each of the others.
constexpr size_t kKeys = 100000;

// Built on first use and kept for the whole process, so the references held by every Node and by
// ItemStream stay valid.
const snap::testutil::Stores& TheStores() {
  static const auto* stores = new snap::testutil::Stores(snap::testutil::MakeStores(kKeys));
  return *stores;
}

// The framed item stream the snapshotter writes, uncompressed.
class CollectingWriter final : public snap::types::ItemWriter {
 public:
  framework::errors::Error WriteMsg(const snap::types::SnapshotItem& item) override {
    // The append below adds to whatever the buffer holds, so it is emptied first; reusing it keeps
    // its capacity between items.
    item_.clear();
    snap::types::AppendSnapshotItem(item, item_);
    // Each item is preceded by its length as a varint: seven bits a byte, lowest first, the high
    // bit set while more follow. A length of 300 gives 0xAC (its low seven bits, 0x2C, plus 0x80),
    // then 0x02.
    uint64_t n = item_.size();
    while (n >= 0x80) {
      out.push_back(static_cast<char>(n | 0x80));
      n >>= 7;
    }
    out.push_back(static_cast<char>(n));
    out += item_;
    return {};
  }
  Bytes out;

 private:
  Bytes item_;
};

// Made once by running the snapshotter into a CollectingWriter. Its size is the byte count behind
// the create and restore rates, and its content is the input of both zlib benchmarks.
const Bytes& ItemStream() {
  static const Bytes* s = [] {
    snap::testutil::MapSnapshotter ms(TheStores(), 1);
    CollectingWriter w;
    (void)ms.Snapshot(1, w);
    return new Bytes(std::move(w.out));
  }();
  return *s;
}

struct Node {
  Node() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/qv-snapbench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto db = framework::store::db::NewDB("metadata", std::string(framework::store::db::GoLevelDBBackend), dir);
    store = std::shared_ptr<snap::Store>(snap::NewStore(std::move(*db), dir + "/snapshots").value());
    mgr = snap::NewManager(store, {}, &ms, {}, nullptr);
  }
  ~Node() {
    // The manager shares ownership of the store, so both are released before the directory under
    // the open database is removed.
    mgr.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  // Initialized before the constructor body runs, which hands its address to the manager; it must
  // outlive the manager.
  snap::testutil::MapSnapshotter ms{TheStores(), 1'000'000};
  std::shared_ptr<snap::Store> store;
  std::unique_ptr<snap::Manager> mgr;
};

void BM_SnapshotCreate(benchmark::State& state) {
  Node n;
  uint64_t height = 0;
  for (auto _ : state) {
    // Each pass takes a new height, and the pruning between passes runs with the timer stopped.
    auto s = n.mgr->Create(++height);
    if (!s) state.SkipWithError(s.error().Message().c_str());
    state.PauseTiming();
    (void)n.mgr->Prune(0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ItemStream().size()));
}
BENCHMARK(BM_SnapshotCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotRestore(benchmark::State& state) {
  Node n;
  // One snapshot, taken before the timed loop, serves every restore.
  auto s = n.mgr->Create(100);
  if (!s) {
    state.SkipWithError(s.error().Message().c_str());
    return;
  }
  state.counters["chunks"] = s->Chunks;
  // The compressed size is estimated as the first chunk's file size times the chunk count, so a
  // shorter last chunk makes the ratio read low: chunks of 10, 10 and 4 count as 30, not 24.
  state.counters["ratio"] = static_cast<double>(ItemStream().size()) / static_cast<double>(
      std::filesystem::file_size(n.store->PathChunk(100, 3, 0)) * s->Chunks);
  for (auto _ : state) {
    if (auto err = n.mgr->RestoreLocalSnapshot(100, 3)) state.SkipWithError(err.Message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ItemStream().size()));
}
BENCHMARK(BM_SnapshotRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultistoreSnapshot(benchmark::State& state) {
  namespace rootmulti = framework::store::rootmulti;
  namespace stypes = framework::store::types;
  char tmpl[] = "/tmp/qv-snapbench-ms-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  {
    auto db = framework::store::db::NewDB("root", std::string(framework::store::db::GoLevelDBBackend), dir);
    auto root = rootmulti::NewStore(std::shared_ptr<framework::store::db::DB>(std::move(*db)), nullptr);
    std::vector<stypes::StoreKeyRef> keys;
    for (const char* name : {"acc", "bank", "staking"}) {
      keys.push_back(stypes::NewKVStoreKey(name));
      root->MountStoreWithDB(keys.back(), stypes::StoreType::StoreTypeVARNEL, nullptr);
    }
    (void)root->LoadLatestVersion();
    for (size_t i = 0; i < kKeys; ++i) {
      root->GetKVStore(keys[i % keys.size()])->Set("key-" + std::to_string(i), "value-" + std::to_string(i));
    }
    // The first commit in a fresh directory creates version 1, the one exported below.
    root->Commit();
    size_t bytes = 0;
    for (auto _ : state) {
      // A fresh writer each pass keeps the byte count to one export; growing its buffer is part of
      // the measured time.
      CollectingWriter w;
      if (auto err = root->Snapshot(1, w)) state.SkipWithError(err.Message().c_str());
      bytes = w.out.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  }
  // The inner scope has ended by now, so the root store and its database are closed before their
  // files go.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MultistoreSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

Bytes Deflate(const Bytes& in) {
  // compressBound gives the worst-case size, so the output always fits; compress2 then overwrites
  // size with the actual length, to which the buffer is trimmed.
  uLongf size = compressBound(in.size());
  Bytes out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(),
            snap::kSnapshotCompressionLevel);
  out.resize(size);
  return out;
}

void BM_Zlib7Deflate(benchmark::State& state) {
  const Bytes& in = ItemStream();
  for (auto _ : state) benchmark::DoNotOptimize(Deflate(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Zlib7Deflate)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
  const Bytes& in = ItemStream();
  const Bytes packed = Deflate(in);
  Bytes out(in.size(), '\0');
  for (auto _ : state) {
    // uncompress reads this as the capacity and writes back the length produced, so it is set anew
    // each pass.
    uLongf size = out.size();
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
               packed.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
