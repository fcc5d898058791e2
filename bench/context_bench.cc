// The execution context: what a copy and a derivation cost.
//
// BM_ContextCopy            copying a Context (reported with sizeof(Context))
// BM_ContextWithTxIndex     a derivation of a per-call field (no allocation)
// BM_ContextWithBlockHeight a derivation of the header (copies the header
//                           record and the shared block record)
// BM_HeaderProtoCopy        the header copy alone, the floor of the above
// BM_ContextKVStore         opening a gas-metered store and one Get
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/context.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace ft = framework::types;
namespace st = framework::store::types;

// Fills the header with realistic sizes, because an empty one would make the header copies look
// cheaper than they are. The 32-byte hashes are too long for the inline buffer of the common
// std::string implementations, so copying them allocates.
olvenar::types::Header FullHeader() {
  olvenar::types::Header h;
  h.set_chain_id("quorvane-mainnet-1");
  h.set_height(1'234'567);
  h.mutable_time()->set_seconds(1'700'000'000);
  h.mutable_version()->set_block(11);
  const std::string hash(32, '\xab');
  h.mutable_last_block_id()->set_hash(hash);
  // Each of the eight fields gets its own copy of the hash; with the last block id that makes nine
  // strings, 288 bytes of hash data in one header.
  for (auto* f : {h.mutable_last_commit_hash(), h.mutable_data_hash(), h.mutable_validators_hash(),
                  h.mutable_next_validators_hash(), h.mutable_consensus_hash(), h.mutable_app_hash(),
                  h.mutable_last_results_hash(), h.mutable_evidence_hash()}) {
    *f = hash;
  }
  h.set_proposer_address(std::string(20, '\x01'));
  return h;
}

// Each benchmark builds its own fixture before its loop, so setup stays untimed and no state
// passes between benchmarks. The store is mounted under `key`, and that same key object is what
// opens it later.
struct Fixture {
  std::shared_ptr<st::KVStoreKey> key = st::NewKVStoreKey("bank");
  std::shared_ptr<framework::store::cachemulti::Store> root;
  ft::Context ctx;

  Fixture() {
    auto bank = framework::store::dbadapter::NewStore(framework::store::db::NewMemDB());
    // Written to the base store before the cache layer is put over it, so BM_ContextKVStore reads
    // a key that exists.
    bank->Set("key", "value");
    root = framework::store::cachemulti::NewStore(framework::store::cachemulti::StoreMap{{key, bank}});
    // Populates the optional fields too, so that a copy carries set values and not empty ones.
    ctx = ft::NewContext(root, FullHeader(), false, framework::core::NewNopLogger())
              .WithTxBytes(std::string(200, 't'))
              .WithHeaderHash(std::string(32, 'h'))
              .WithBlockGasMeter(st::NewGasMeter(1'000'000'000))
              .WithIncarnationCache(std::make_shared<ft::IncarnationCache>());
  }
};

void BM_ContextCopy(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    ft::Context copy = f.ctx;
    benchmark::DoNotOptimize(copy);
  }
  // The size covers the object itself, not the heap memory its members refer to.
  state.counters["sizeof"] = sizeof(ft::Context);
  state.SetLabel("sizeof(Context)=" + std::to_string(sizeof(ft::Context)));
}
BENCHMARK(BM_ContextCopy);

void BM_ContextWithTxIndex(benchmark::State& state) {
  Fixture f;
  int64_t i = 0;
  for (auto _ : state) {
    // Derives from the same base context each time, so derivations don't pile up. Destroying the
    // result is timed as well.
    ft::Context d = f.ctx.WithTxIndex(++i);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ContextWithTxIndex);

void BM_ContextWithBlockHeight(benchmark::State& state) {
  Fixture f;
  int64_t h = 0;
  for (auto _ : state) {
    ft::Context d = f.ctx.WithBlockHeight(++h);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ContextWithBlockHeight);

void BM_HeaderProtoCopy(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    // Allocates a new record and copies the strings into it. Subtract this from
    // BM_ContextWithBlockHeight to see what the derivation adds.
    auto h = std::make_shared<olvenar::types::Header>(*f.ctx.BlockHeader());
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HeaderProtoCopy);

void BM_ContextKVStore(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    // Reopened inside the loop on purpose: the figure includes opening the store, not just the
    // read.
    auto kv = f.ctx.KVStore(f.key);
    benchmark::DoNotOptimize(kv->Get("key"));
  }
}
BENCHMARK(BM_ContextKVStore);

}  // namespace

BENCHMARK_MAIN();
