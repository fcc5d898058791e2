// The staking keeper's store walks against the bare store work they do.
//
// Store: a cache branch over memdb holding N bonded validators (records,
// consensus-address and power index entries), reached through the staking
// store service in a Context, the real account and bank keepers beside it.
//   BM_IterateBondedByPower/N   IterateBondedValidatorsByPower over N bonded
//                               validators, MaxValidators N, a callback that
//                               reads the power
//   BM_BarePowerIndexWalk/N     a reverse iterator over the 0x23 prefix of
//                               the same branch, each value's 0x21 record
//                               read and decoded with the generated message,
//                               the status compared
//   BM_DequeueMatureUBDs/N      DequeueAllMatureUBDQueue of N slots of one
//                               pair each, all mature, in a fresh branch:
//                               reported
// Target: BM_IterateBondedByPower/N at most 1.3x BM_BarePowerIndexWalk/N.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/staking_bench_store.h"

namespace {

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;

using bench_staking::Store;

Bytes Operator(int i) {
  Bytes b(20, '\0');
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<char>((i >> (8 * (3 - k))) & 0xff);
  b[0] = 'v';
  return b;
}

std::unique_ptr<Store> Validators(int n) {
  auto s = std::make_unique<Store>();
  auto& f = s->f;
  sk::Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_validators(static_cast<uint32_t>(n));
  if (auto err = f.keeper->SetParams(f.ctx, p)) throw framework::errors::Panic(err);
  for (int i = 0; i < n; ++i) {
    auto key = framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, Operator(i) + Bytes(12, 'k'));
    auto v = st::NewValidator(f.ValText(Operator(i)), key, st::NewDescription("moniker", "", "", "", "")).value();
    v.Status = st::Bonded;
    v.Tokens = framework::math::NewInt(int64_t{1 + i} * tu::M);
    v.DelegatorShares = framework::math::LegacyNewDec(int64_t{1 + i} * tu::M);
    f.Store(v);
  }
  s->Commit();
  return s;
}

void BM_IterateBondedByPower(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto s = Validators(n);
  const auto& f = s->f;
  const framework::math::Int reduction = f.keeper->PowerReduction();
  int64_t sum = 0;
  for (auto _ : state) {
    auto err = f.keeper->IterateBondedValidatorsByPower(f.ctx, [&](int64_t, const st::ValidatorI& v) {
      sum += v.GetConsensusPower(reduction);
      return false;
    });
    if (err) state.SkipWithError(err.Message().c_str());
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IterateBondedByPower)->Arg(1000);

void BM_BarePowerIndexWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto s = Validators(n);
  const auto& f = s->f;
  auto service = framework::runtime::services::NewKVStoreService(f.stakingKey);
  int64_t bonded = 0;
  for (auto _ : state) {
    auto store = service->OpenKVStore(f.ctx);
    auto it = sk::PrefixIterator(*store, st::ValidatorsByPowerIndexKey, /*reverse=*/true);
    for (; (*it)->Valid(); (*it)->Next()) {
      auto got = store->Get(st::GetValidatorKey(*(*it)->Value()));
      halvoro::staking::v1beta1::Validator v;
      v.ParseFromString(**got);
      bonded += v.status() == st::Bonded;
    }
  }
  benchmark::DoNotOptimize(bonded);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BarePowerIndexWalk)->Arg(1000);

void BM_DequeueMatureUBDs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Store s;
  auto& f = s.f;
  st::UnbondingDelegation u;
  u.DelegatorAddress = f.AccText(tu::Addr('d'));
  u.ValidatorAddress = f.ValText(tu::Addr('v'));
  for (int i = 0; i < n; ++i) {
    if (auto err = f.keeper->InsertUBDQueue(f.ctx, u, framework::core::Time::Unix(1000 + i, 0))) {
      throw framework::errors::Panic(err);
    }
  }
  s.Commit();
  const auto now = framework::core::Time::Unix(1000 + n, 0);
  size_t pairs = 0;
  for (auto _ : state) {
    const auto branch = f.ctx.WithMultiStore(f.root->CacheMultiStore());
    auto [due, err] = f.keeper->DequeueAllMatureUBDQueue(branch, now);
    if (err || due.size() != static_cast<size_t>(n)) state.SkipWithError("dequeue failed");
    pairs += due.size();
  }
  benchmark::DoNotOptimize(pairs);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DequeueMatureUBDs)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
