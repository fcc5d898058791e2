// Typed collections against the raw store operations they make.
//
// Store: a cache store over memdb holding 10^5 balances, reached through the
// Context (gas-metered) every iteration, as a keeper reaches it.
//   BM_MapSet / BM_MapGet          Map of Pair(20-byte address, "stake") to
//                                  Int through the store service
//   BM_RawStoreSet / BM_RawStoreGet the same bytes, encoded beforehand, on
//                                  Context::KVStore
//   BM_IndexedMapSetUnique         a new entry of a map with a Unique index
//   BM_RawStoreUniqueOps           its four raw operations: get, has, set,
//                                  set
//   BM_Clear                       clearing 10^4 entries (refilled untimed,
//                                  after one untimed pass)
// Target: each typed benchmark at most 1.3x its raw twin.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "collections/indexes/unique.h"
#include "collections/map.h"
#include "collections/pair.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/collections.h"
#include "framework/types/context.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace ft = framework::types;
namespace st = framework::store::types;
using collections::Bytes;
using Balance = collections::Pair<ft::AccAddress, std::string>;

constexpr int kEntries = 100'000;

ft::AccAddress Addr(uint64_t i) {
  Bytes b(20, '\x5a');
  for (int j = 0; j < 8; ++j) b[19 - j] = static_cast<char>((i >> (8 * j)) & 0xFF);
  return ft::AccAddress(std::move(b));
}

const auto& BalanceKey() {
  static const auto c = collections::NewPairKeyCodec(ft::AccAddressKey, collections::StringKey);
  return c;
}

struct AccountIndexes final : collections::Indexes<ft::AccAddress, uint64_t> {
  collections::indexes::Unique<uint64_t, ft::AccAddress, uint64_t> Number;
  explicit AccountIndexes(collections::SchemaBuilder& sb)
      : Number(collections::indexes::NewUnique<uint64_t>(
            sb, 0x04, "account_by_number", collections::Uint64Key, ft::AccAddressKey,
            [](const ft::AccAddress&, const uint64_t& n) -> framework::errors::Result<uint64_t> { return n; })) {}
  std::vector<const collections::Index<ft::AccAddress, uint64_t>*> IndexesList() const override { return {&Number}; }
};

struct Fixture {
  std::shared_ptr<st::KVStoreKey> key = st::NewKVStoreKey("bank");
  std::shared_ptr<framework::store::cachemulti::Store> root;
  ft::Context ctx;
  collections::SchemaBuilder sb = collections::NewSchemaBuilder(framework::runtime::services::NewKVStoreService(key));
  collections::Map<Balance, framework::math::Int> balances =
      collections::NewMap(sb, 0x02, "balances", BalanceKey(), ft::IntValue);
  collections::IndexedMap<ft::AccAddress, uint64_t, AccountIndexes> accounts = collections::NewIndexedMap(
      sb, 0x01, "accounts", ft::AccAddressKey, collections::Uint64Value, AccountIndexes(sb));
  collections::Map<uint64_t, uint64_t> scratch = collections::NewMap(sb, 0x07, "scratch", collections::Uint64Key,
                                                                     collections::Uint64Value);

  Fixture() {
    auto base = framework::store::dbadapter::NewStore(framework::store::db::NewMemDB());
    root = framework::store::cachemulti::NewStore(framework::store::cachemulti::StoreMap{{key, base}});
    ctx = ft::NewContext(root, olvenar::types::Header(), false, framework::core::NewNopLogger());
    (void)sb.Build();
    for (uint64_t i = 0; i < kEntries; ++i) {
      (void)balances.Set(ctx, collections::NewPair(Addr(i), std::string("stake")), framework::math::NewInt(1000 + i));
    }
  }
  Bytes RawKey(uint64_t i) const { return *collections::EncodeKeyWithPrefix("\x02", BalanceKey(), Balance(Addr(i), "stake")); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_MapSet(benchmark::State& state) {
  auto& f = F();
  uint64_t i = 0;
  const auto amount = framework::math::NewInt(123456789);
  const auto key = collections::NewPair(Addr(7), std::string("stake"));
  for (auto _ : state) {
    (void)_;
    benchmark::DoNotOptimize(f.balances.Set(f.ctx, key, amount));
    ++i;
  }
}
BENCHMARK(BM_MapSet);

void BM_RawStoreSet(benchmark::State& state) {
  auto& f = F();
  const Bytes key = f.RawKey(7);
  const Bytes value = framework::math::NewInt(123456789).Marshal();
  for (auto _ : state) {
    (void)_;
    f.ctx.KVStore(f.key)->Set(key, framework::core::OptView(value));
  }
}
BENCHMARK(BM_RawStoreSet);

void BM_MapGet(benchmark::State& state) {
  auto& f = F();
  const auto key = collections::NewPair(Addr(7), std::string("stake"));
  for (auto _ : state) {
    (void)_;
    benchmark::DoNotOptimize(f.balances.Get(f.ctx, key));
  }
}
BENCHMARK(BM_MapGet);

void BM_RawStoreGet(benchmark::State& state) {
  auto& f = F();
  const Bytes key = f.RawKey(7);
  for (auto _ : state) {
    (void)_;
    auto v = f.ctx.KVStore(f.key)->Get(key);
    // The typed Get decodes the value; so does the raw twin.
    framework::math::Int n;
    benchmark::DoNotOptimize(n.Unmarshal(*v));
  }
}
BENCHMARK(BM_RawStoreGet);

void BM_IndexedMapSetUnique(benchmark::State& state) {
  auto& f = F();
  uint64_t i = 1'000'000;
  for (auto _ : state) {
    (void)_;
    benchmark::DoNotOptimize(f.accounts.Set(f.ctx, Addr(i), i));
    ++i;
  }
}
BENCHMARK(BM_IndexedMapSetUnique);

void BM_RawStoreUniqueOps(benchmark::State& state) {
  auto& f = F();
  uint64_t i = 1'000'000;
  for (auto _ : state) {
    (void)_;
    state.PauseTiming();
    Bytes primary = "\x03" + Addr(i).Bytes();
    Bytes ref = *collections::EncodeKeyWithPrefix("\x05", collections::Uint64Key, i);
    Bytes number = *collections::Uint64Value.Encode(i);
    Bytes pk = Addr(i).Bytes();
    state.ResumeTiming();
    auto s1 = f.ctx.KVStore(f.key);
    benchmark::DoNotOptimize(s1->Get(primary));
    auto s2 = f.ctx.KVStore(f.key);
    benchmark::DoNotOptimize(s2->Has(ref));
    auto s3 = f.ctx.KVStore(f.key);
    s3->Set(ref, framework::core::OptView(pk));
    auto s4 = f.ctx.KVStore(f.key);
    s4->Set(primary, framework::core::OptView(number));
    ++i;
  }
}
BENCHMARK(BM_RawStoreUniqueOps);

void BM_Clear(benchmark::State& state) {
  auto& f = F();
  // The benchmarks before this one leave several 10^5 writes unsorted in the
  // branch; the first iterator over it sorts them once. An untimed first
  // pass takes that one-time cost, so the figure is the steady state.
  for (uint64_t i = 0; i < 10'000; ++i) (void)f.scratch.Set(f.ctx, i, i);
  (void)f.scratch.Clear(f.ctx);
  for (auto _ : state) {
    (void)_;
    state.PauseTiming();
    for (uint64_t i = 0; i < 10'000; ++i) (void)f.scratch.Set(f.ctx, i, i);
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.scratch.Clear(f.ctx));
  }
}
BENCHMARK(BM_Clear)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
