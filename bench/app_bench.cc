// The assembled chain application over memdb.
//
//   BM_InitChain/100000          InitChain with 10^5 funded accounts: the
//                                decoding of the application state, every
//                                module's genesis and the version map.
//   BM_RawGenesisRecords/100000  the floor: the same records, pre-encoded
//                                (taken from a chain started once), set in
//                                a branch of the same multistore, as
//                                InitChain sets them in its block state,
//                                plus one pass of the application state
//                                through the plain JSON reader.
//   BM_AppNew                    App::New: the container resolution, the
//                                runtime build, the IBC wiring, loading.
//   BM_FinalizeBlockSends/1000   FinalizeBlock and Commit of 1,000 signed
//                                sends; items per second are sends.
//
// Target: BM_InitChain/100000 at most 5x BM_RawGenesisRecords/100000.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "app/testutil_test.h"
#include "framework/core/json_value.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/types/address.h"
#include "olvenar/types/types.pb.h"

namespace {

// Goes into the application's options, the genesis request, the context header and the signed
// sends. These have to agree, since the sends are signed for this chain id.
constexpr char kChain[] = "quorvane-bench";
using Bytes = framework::core::Bytes;

// Each call opens its own in-memory database, so no two applications share state. A database that
// cannot be opened throws instead of giving a null application.
std::unique_ptr<app::App> NewApp() {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  if (!db) throw framework::errors::Panic(db.error());
  return app::App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)),
                       true, std::make_shared<framework::server::types::MapAppOptions>(),
                       {framework::baseapp::SetChainID(kChain)});
}

// The default genesis with the given funded addresses (1000000 stake each)
// and one validator.
std::string AppState(const std::vector<std::string>& addrs) { return app::testing::FundedAppState(*NewApp(), addrs); }

std::vector<std::string> Addresses(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    // Sixteen bytes of 0x11, then i in big-endian order in the last four: i = 258 ends in 00 00 01
    // 02. No two indexes give the same address.
    Bytes b(20, '\x11');
    for (int j = 0; j < 4; ++j) b[16 + j] = static_cast<char>((i >> (8 * (3 - j))) & 0xff);
    out.push_back(framework::types::AccAddress(b).String());
  }
  return out;
}

olvenar::aci::RequestInitChain InitRequest(const std::string& state) {
  olvenar::aci::RequestInitChain r;
  r.set_chain_id(kChain);
  r.set_initial_height(1);
  // Genesis time in seconds. The blocks made below are stamped after it, starting with 1700000001
  // at height 1.
  r.mutable_time()->set_seconds(1700000000);
  r.set_app_state_bytes(state);
  return r;
}

struct Genesis {
  std::string State;
  // Every store's records after InitChain, by store name.
  std::vector<std::pair<std::string, std::vector<std::pair<Bytes, Bytes>>>> Records;
};

// Builds the data for n on the first call and keeps it, so BM_InitChain and BM_RawGenesisRecords
// work from the same state. The reference stays valid: std::map does not move its elements on
// insertion, and the map is never deleted.
const Genesis& GenesisOf(int n) {
  static std::map<int, Genesis>* cache = new std::map<int, Genesis>();
  if (auto it = cache->find(n); it != cache->end()) return it->second;
  Genesis g;
  g.State = AppState(Addresses(n));
  auto a = NewApp();
  if (auto r = a->Base().InitChain(InitRequest(g.State)); !r) throw framework::errors::Panic(r.error());
  // InitChain leaves its writes in the block state, so a block without transactions is finalized
  // and committed to bring them into the stores read below. The records are therefore those
  // standing after block 1.
  olvenar::aci::RequestFinalizeBlock b;
  b.set_height(1);
  b.mutable_time()->set_seconds(1700000001);
  if (auto r = a->Base().FinalizeBlock(b); !r) throw framework::errors::Panic(r.error());
  if (auto r = a->Base().Commit(); !r) throw framework::errors::Panic(r.error());
  olvenar::types::Header h;
  h.set_chain_id(kChain);
  auto ctx = a->Base().NewUncachedContext(false, h);
  for (const auto& key : a->Runtime().GetStoreKeys()) {
    auto kv = a->GetKey(key->Name());
    // Store keys for which GetKey gives null are left out of the records.
    if (!kv) continue;
    std::vector<std::pair<Bytes, Bytes>> recs;
    auto store = ctx.KVStore(kv);
    for (auto it = store->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      recs.emplace_back(Bytes(it->Key()), Bytes(it->Value().value_or(std::string_view())));
    }
    g.Records.emplace_back(key->Name(), std::move(recs));
  }
  return cache->emplace(n, std::move(g)).first->second;
}

void BM_InitChain(benchmark::State& state) {
  app::SetStartupValues({});
  const Genesis& g = GenesisOf(static_cast<int>(state.range(0)));
  const auto req = InitRequest(g.State);
  for (auto _ : state) {
    state.PauseTiming();
    // A new application for each iteration, so that InitChain starts from an empty database.
    auto a = NewApp();
    state.ResumeTiming();
    auto r = a->Base().InitChain(req);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    // Torn down with the clock stopped. Left to the end of the scope, the destructor would run in
    // the timed part.
    a.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InitChain)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGenesisRecords(benchmark::State& state) {
  app::SetStartupValues({});
  const Genesis& g = GenesisOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto a = NewApp();
    state.ResumeTiming();
    auto doc = framework::core::ParseJSON(g.State);
    benchmark::DoNotOptimize(doc);
    auto branch = a->Base().CommitMultiStore()->CacheMultiStore();
    for (const auto& [name, recs] : g.Records) {
      // The records are kept by store name because the keys belong to an application, and this one
      // is not the one they were read from. The branch is never written back, so the records go no
      // further than it.
      auto store = branch->GetKVStore(a->GetKey(name));
      for (const auto& [k, v] : recs) store->Set(k, framework::core::OptView(v));
    }
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RawGenesisRecords)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppNew(benchmark::State& state) {
  app::SetStartupValues({});
  for (auto _ : state) {
    auto a = NewApp();
    benchmark::DoNotOptimize(a);
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AppNew)->Unit(benchmark::kMillisecond);

void BM_FinalizeBlockSends(benchmark::State& state) {
  app::SetStartupValues({});
  const int n = static_cast<int>(state.range(0));
  std::vector<app::testing::Key> keys;
  std::vector<std::string> addrs;
  for (int i = 0; i < n; ++i) {
    keys.push_back(app::testing::NewKey(static_cast<uint32_t>(i)));
    addrs.push_back(keys.back().Text);
  }
  auto a = NewApp();
  if (auto r = a->Base().InitChain(InitRequest(AppState(addrs))); !r) {
    state.SkipWithError(r.error().Message().c_str());
    return;
  }
  int64_t height = 0;
  // One counter serves all the accounts, since each of them signs exactly one send per block.
  uint64_t sequence = 0;
  for (auto _ : state) {
    state.PauseTiming();
    olvenar::aci::RequestFinalizeBlock b;
    b.set_height(++height);
    b.mutable_time()->set_seconds(1700000000 + height);
    for (int i = 0; i < n; ++i) {
      // Account i pays account i + 1 and the last pays the first: for n = 1000, account 999 pays
      // account 0. The account number passed is i, which counts on genesis numbering the accounts
      // in the order of addrs.
      b.add_txs(app::testing::SignedSend(*a->TxConfig(), kChain, keys[i], static_cast<uint64_t>(i), sequence,
                                         addrs[(i + 1) % n], "1"));
    }
    // Moves on after the whole block: block 1 is signed with sequence 0, block 2 with sequence 1.
    // Without this step the next block's sends would repeat a used sequence.
    ++sequence;
    state.ResumeTiming();
    auto r = a->Base().FinalizeBlock(b);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    if (auto c = a->Base().Commit(); !c) {
      state.SkipWithError(c.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    // FinalizeBlock can succeed while single transactions fail, and failed sends would make the
    // timing meaningless. Their codes are therefore checked, with the clock stopped.
    for (const auto& t : r->tx_results()) {
      if (t.code() != 0) {
        state.SkipWithError(t.log().c_str());
        return;
      }
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FinalizeBlockSends)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
