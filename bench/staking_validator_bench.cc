// The validator listings and writes of the staking keeper against the bare
// store work they do.
//
// Store: the staking keeper's test fixture (a cache branch over memdb, the
// real account and bank keepers) holding N validators, 3 of every 5 bonded
// and the others unbonding or unbonded, each with its record, its
// consensus-address entry and its power entry, powers 1..N so that the
// statuses interleave along the power index; MaxValidators 100. The store
// is committed to the root and every side reads one branch of it.
//   BM_BondedValidatorsByPower/N   GetBondedValidatorsByPower
//   BM_PowerIndexWalkBare/N        the same reverse iterator over 0x23, a
//                                  raw Get of 0x21 LP(operator) and
//                                  ParseFromString of each record, the
//                                  bonded ones kept until 100
//   BM_ValidatorTokensChange       AddValidatorTokensAndShares of one token
//                                  to one validator of the same store:
//                                  reported
//   BM_IncrementUnbondingID        IncrementUnbondingID on a branch:
//                                  reported
// Target: BM_BondedValidatorsByPower/500 at most 1.3x
// BM_PowerIndexWalkBare/500. Both decode the same records; the keeper adds
// the unpacking of each taken record's consensus key, the conversion to
// the record type and one parameter read.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/staking_bench_store.h"

namespace {

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;

constexpr uint32_t kMaxValidators = 100;

using bench_staking::Store;

Bytes Operator(int i) {
  Bytes b(20, 'o');
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<char>((i >> (8 * (3 - k))) & 0xff);
  return b;
}

std::unique_ptr<Store> Validators(int n) {
  auto s = std::make_unique<Store>();
  auto& f = s->f;
  sk::Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_validators(kMaxValidators);
  if (auto err = f.keeper->SetParams(f.ctx, p)) throw framework::errors::Panic(err);
  constexpr st::BondStatus kStatuses[] = {st::Bonded, st::Unbonding, st::Bonded, st::Unbonded, st::Bonded};
  for (int i = 0; i < n; ++i) {
    auto key = framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, Operator(i) + Bytes(12, 'k'));
    auto v = st::NewValidator(f.ValText(Operator(i)), key, st::NewDescription("moniker", "", "", "", "")).value();
    v.Status = kStatuses[i % 5];
    v.Tokens = framework::math::NewInt(int64_t{1 + i} * tu::M);
    v.DelegatorShares = framework::math::LegacyNewDec(int64_t{1 + i} * tu::M);
    f.Store(v);
  }
  s->Commit();
  return s;
}

void BM_BondedValidatorsByPower(benchmark::State& state) {
  auto s = Validators(static_cast<int>(state.range(0)));
  const auto& f = s->f;
  size_t taken = 0;
  for (auto _ : state) {
    auto got = f.keeper->GetBondedValidatorsByPower(f.ctx);
    if (!got || got->size() != kMaxValidators) state.SkipWithError("wrong bonded list");
    taken += got->size();
  }
  benchmark::DoNotOptimize(taken);
  state.SetItemsProcessed(static_cast<int64_t>(taken));
}
BENCHMARK(BM_BondedValidatorsByPower)->Arg(500);

void BM_PowerIndexWalkBare(benchmark::State& state) {
  auto s = Validators(static_cast<int>(state.range(0)));
  const auto& f = s->f;
  auto service = framework::runtime::services::NewKVStoreService(f.stakingKey);
  size_t taken = 0;
  for (auto _ : state) {
    auto store = service->OpenKVStore(f.ctx);
    auto it = sk::PrefixIterator(*store, st::ValidatorsByPowerIndexKey, /*reverse=*/true);
    std::vector<halvoro::staking::v1beta1::Validator> out;
    out.reserve(kMaxValidators);
    for (; (*it)->Valid() && out.size() < kMaxValidators; (*it)->Next()) {
      auto got = store->Get(st::GetValidatorKey(*(*it)->Value()));
      halvoro::staking::v1beta1::Validator v;
      v.ParseFromString(**got);
      if (v.status() == st::Bonded) out.push_back(std::move(v));
    }
    if (out.size() != kMaxValidators) state.SkipWithError("wrong bonded list");
    taken += out.size();
  }
  benchmark::DoNotOptimize(taken);
  state.SetItemsProcessed(static_cast<int64_t>(taken));
}
BENCHMARK(BM_PowerIndexWalkBare)->Arg(500);

void BM_ValidatorTokensChange(benchmark::State& state) {
  auto s = Validators(500);
  const auto& f = s->f;
  st::Validator v = *f.keeper->GetValidator(f.ctx, Operator(250));
  const framework::math::Int one = framework::math::NewInt(1);
  for (auto _ : state) {
    auto got = f.keeper->AddValidatorTokensAndShares(f.ctx, v, one);
    if (!got) state.SkipWithError(got.error().Message().c_str());
    v = std::move(got->first);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidatorTokensChange);

void BM_IncrementUnbondingID(benchmark::State& state) {
  Store s;
  s.Commit();
  const auto& f = s.f;
  uint64_t last = 0;
  for (auto _ : state) {
    auto id = f.keeper->IncrementUnbondingID(f.ctx);
    if (!id) state.SkipWithError(id.error().Message().c_str());
    last = *id;
  }
  benchmark::DoNotOptimize(last);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncrementUnbondingID);

}  // namespace

BENCHMARK_MAIN();
