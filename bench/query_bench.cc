// Queries: query contexts at a height beside the versioned branch they are
// built on, the ACI query call, and paging.
//
//   BM_CreateQueryContext/N        a query context at latest - N (no proof)
//   BM_CacheMultiStoreWithVersion/N  the root multistore's branch at the same version
//       five tree stores of 10^5 keys on goleveldb, 101 versions kept, the
//       database compacted before the first measurement
//   BM_ACIQueryEcho                the echo query method through Query
//   BM_CollectionPaginateByKey/N   100 entries from a key mid-map of N entries
//   BM_PaginateByOffset/100000     100 entries at offset 50000 of a prefixed store
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "collections/map.h"
#include "collections/testing_fixture.h"
#include "framework/baseapp/baseapp.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/store/db/db.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/pruning/options.h"
#include "framework/store/types/store.h"
#include "framework/testutil/testdata/testdata.h"
#include "framework/types/query/collections_pagination.h"
#include "framework/types/query/pagination.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace ba = ::framework::baseapp;
namespace db = ::framework::store::db;
namespace st = ::framework::store::types;
namespace q = ::framework::types::query;
namespace td = ::framework::testutil::testdata;

constexpr int kStores = 5;
constexpr int kKeys = 100000;
// One bulk commit and 100 small ones, so the argument 100 in the benchmarks below reaches back to
// the first commit.
constexpr int kVersions = 101;

// Filled by AppFixture and emptied from disk by main, because the fixture itself is never
// destroyed.
std::vector<std::string> g_dirs;

// Zero padding makes byte order equal numeric order: 42 gives key000000000042. Without it key10
// would sort before key2, and the paging benchmarks would not start mid-map.
std::string KeyOf(uint64_t i) { return fmt::format("key{:012}", i); }

struct AppFixture {
  std::shared_ptr<ba::BaseApp> app;
  int64_t latest = 0;

  AppFixture() {
    std::string dir = (std::filesystem::temp_directory_path() / "qv-query-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so dir holds the real path afterwards.
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    g_dirs.push_back(dir);
    auto d = db::NewDB("application", std::string(db::GoLevelDBBackend), dir);
    if (!d) std::abort();
    std::shared_ptr<db::DB> database(std::move(*d));
    // Pruning is off because the benchmarks read versions up to 100 behind the latest.
    app = ba::NewBaseApp("bench", nullptr, database, nullptr,
                         {ba::SetPruning(framework::store::pruning::NewPruningOptions(
                             framework::store::pruning::PruningStrategy::PruningNothing))});
    auto registry = framework::codec::types::NewInterfaceRegistry();
    td::RegisterInterfaces(*registry);
    app->GetGRPCQueryRouter()->SetInterfaceRegistry(registry);
    app->GetGRPCQueryRouter()->RegisterService(td::QueryServiceDesc(std::make_shared<td::QueryServer>()));
    std::vector<std::shared_ptr<st::KVStoreKey>> keys;
    // The key objects are kept, since the stores are later looked up with the same ones they were
    // mounted under.
    for (int s = 0; s < kStores; ++s) keys.push_back(st::NewKVStoreKey(fmt::format("store{}", s)));
    app->MountStores({keys.begin(), keys.end()});
    if (app->LoadLatestVersion()) std::abort();
    // A fixed seed, so that runs of the same build write the same data.
    std::mt19937_64 rng(7);
    auto cms = app->CommitMultiStore();
    for (auto& k : keys) {
      auto kv = cms->GetKVStore(k);
      for (int i = 0; i < kKeys; ++i) kv->Set(KeyOf(i), fmt::format("value-{:020}", rng()));
    }
    cms->Commit();
    for (int v = 1; v < kVersions; ++v) {
      for (auto& k : keys) {
        auto kv = cms->GetKVStore(k);
        // These overwrite existing keys, so a store stays at 100000 keys. A version changes at
        // most 20 keys in each of the five stores, 100 in all.
        for (int i = 0; i < 20; ++i) kv->Set(KeyOf(rng() % kKeys), fmt::format("value-{:020}", rng()));
      }
      cms->Commit();
    }
    latest = cms->LastCommitID().Version;
    // Settled before anything is timed: compaction of these writes, left to
    // run in the background, would slow whichever benchmark comes first.
    auto* level = dynamic_cast<db::GoLevelDB*>(database.get());
    // Two empty bounds mean the whole key range. The cast gives null for another backend, which
    // aborts instead of timing an uncompacted database.
    if (level == nullptr || level->ForceCompact(std::nullopt, std::nullopt)) std::abort();
    olvenar::types::Header header;
    header.set_height(latest);
    // The commits above went straight to the multistore and not through the app's block handling,
    // so the check state is set by hand to the latest height.
    app->StateManager().SetState(ba::ExecMode::ExecModeCheck, cms, header, nullptr, {});
  }
};

AppFixture& App() {
  // Built on first use and shared, because the library may call a benchmark function several times
  // while it settles the iteration count. Runs that select only the paging benchmarks skip the
  // costly setup.
  static auto* f = new AppFixture();
  return *f;
}

void BM_CreateQueryContext(benchmark::State& state) {
  AppFixture& f = App();
  const int64_t h = f.latest - state.range(0);
  for (auto _ : state) {
    // Height 0 is the query convention for the latest height. With latest at 101, the argument 100
    // asks for height 1.
    auto ctx = f.app->CreateQueryContext(state.range(0) == 0 ? 0 : h, false);
    if (!ctx) std::abort();
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_CreateQueryContext)->Arg(0)->Arg(100);

void BM_CacheMultiStoreWithVersion(benchmark::State& state) {
  AppFixture& f = App();
  const int64_t h = f.latest - state.range(0);
  for (auto _ : state) {
    // Takes the version as a plain number, so the argument 0 passes the latest version itself and
    // not 0.
    auto branch = f.app->CommitMultiStore()->CacheMultiStoreWithVersion(h);
    if (!branch) std::abort();
    benchmark::DoNotOptimize(branch);
  }
}
BENCHMARK(BM_CacheMultiStoreWithVersion)->Arg(0)->Arg(100);

void BM_ACIQueryEcho(benchmark::State& state) {
  AppFixture& f = App();
  olvenar::aci::RequestQuery req;
  req.set_path("/testpb.Query/Echo");
  // A protobuf message written by hand: the tag of field 1, the length 5, then five letters, 7
  // bytes together.
  req.set_data(std::string("\x0A\x05hello", 7));
  for (auto _ : state) {
    auto resp = f.app->Query(nullptr, req);
    // A failed query is reported in the response code, not as an error result.
    if (resp.code() != 0) std::abort();
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_ACIQueryEcho);

void BM_CollectionPaginateByKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  collections::testing::Fixture f;
  auto sb = f.Builder();
  auto m = collections::NewMap(sb, 1, "m", collections::StringKey, collections::Uint64Value);
  // The map is used only after the schema has been built without error.
  if (!sb.Build()) std::abort();
  for (int i = 0; i < n; ++i) (void)m.Set(f.ctx, KeyOf(i), static_cast<uint64_t>(i));
  q::PageRequest req;
  // The page key must be in the map's own key encoding. For 1000 entries the page starts at entry
  // 500 and ends at 599.
  req.set_key(*collections::codec::EncodeKey(collections::StringKey, KeyOf(n / 2)));
  req.set_limit(100);
  std::function<framework::errors::Result<uint64_t>(const std::string&, const uint64_t&)> tr =
      [](const std::string&, const uint64_t& v) -> framework::errors::Result<uint64_t> { return v; };
  for (auto _ : state) {
    auto page = q::CollectionPaginate<uint64_t>(f.ctx, m, &req, tr);
    if (!page || page->first.size() != 100) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
// Two sizes show whether the cost of a page grows with the map.
BENCHMARK(BM_CollectionPaginateByKey)->Arg(1000)->Arg(100000);

void BM_PaginateByOffset(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto store = framework::store::dbadapter::NewStore(db::NewMemDB());
  for (int i = 0; i < n; ++i) store->Set(KeyOf(i), std::string("value"));
  q::PageRequest req;
  req.set_offset(n / 2);
  req.set_limit(100);
  for (auto _ : state) {
    size_t got = 0;
    // The callback runs for the page's entries and not for the 50000 skipped ones, which the check
    // for exactly 100 confirms.
    auto resp = q::Paginate(*store, &req, [&](std::string_view, std::string_view) {
      ++got;
      return framework::errors::Error();
    });
    if (!resp || got != 100) std::abort();
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_PaginateByOffset)->Arg(100000);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the temporary databases can be deleted once the
// benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& d : g_dirs) std::filesystem::remove_all(d);
  return 0;
}
