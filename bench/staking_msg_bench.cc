// The staking message server through the message router against the keeper
// call it makes and the bare writes underneath.
//
// Store: a cache branch over memdb, committed with 100 bonded validators, a
// delegator holding a delegation to one of them and funds for more, an
// operator funded for a new validator; the real account and bank keepers
// beside the staking keeper, no hooks, telemetry off. Each iteration takes a
// fresh branch of the committed state, as a transaction does.
//   BM_MsgDelegate          MsgDelegate through the router: two address
//                           decodes, the validator and parameter reads, the
//                           keeper's Delegate, the event
//   BM_KeeperDelegateDirect the keeper's Delegate with the decoded addresses
//                           and the validator loaded before the loop
//   BM_DelegateRawWrites    the writes one delegation makes, their keys and
//                           values made before the loop: reported
//   BM_MsgCreateValidator   MsgCreateValidator for a new operator: reported
//   BM_MsgRotateConsPubKey  MsgRotateConsPubKey of a bonded validator,
//                           its fee burnt: reported
// Target: BM_MsgDelegate at most 1.4x BM_KeeperDelegateDirect.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseapp/msgservice_router.h"
#include "framework/x/staking/keeper/msg_server.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "framework/x/staking/types/codec.h"

namespace {

namespace fw = framework;
namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using fw::core::Bytes;

constexpr int kValidators = 100;
constexpr int64_t kTokens = 10 * tu::M;
constexpr int64_t kAmount = 1000;

Bytes Operator(int i) {
  Bytes b(20, 'v');
  b[19] = static_cast<char>(i);
  return b;
}
const Bytes kDelegator(20, 'd');
const Bytes kNewOperator(20, 'n');

struct World {
  tu::Fixture f;
  fw::baseapp::MsgServiceRouter router;
  std::vector<st::Validator> vals;

  World() {
    st::RegisterInterfaces(*f.registry);
    router.SetInterfaceRegistry(f.registry);
    router.RegisterService(sk::MsgServiceDesc(sk::NewMsgServerImpl(f.keeper)));
    for (int i = 0; i < kValidators; ++i) {
      auto v = st::NewValidator(f.ValText(Operator(i)),
                                fw::crypto::keys::NewPubKey(fw::crypto::keys::kEd25519, Bytes(31, 'k') + char(i)),
                                st::NewDescription("v" + std::to_string(i), "", "", "", ""))
                   .value();
      v.Tokens = fw::math::NewInt(kTokens);
      v.DelegatorShares = fw::math::LegacyNewDec(kTokens);
      v.Status = st::Bonded;
      f.Store(v);
      vals.push_back(v);
    }
    f.Fund(sk::BondedPoolName, kTokens * kValidators);
    Fund(kDelegator, 1000 * tu::M);
    Fund(kNewOperator, 10 * tu::M);
    Fund(Operator(0), 10 * tu::M);
    auto shares = f.keeper->Delegate(f.ctx, fw::types::AccAddress(kDelegator), fw::math::NewInt(tu::M), st::Unbonded,
                                     vals[50], true);
    if (!shares) throw fw::errors::Panic(shares.error());
    vals[50] = f.keeper->GetValidator(f.ctx, Operator(50)).value();
    std::dynamic_pointer_cast<fw::store::types::CacheMultiStore>(f.ctx.MultiStore())->Write();
    f.ctx = f.ctx.WithMultiStore(f.root->CacheMultiStore());
  }
  void Fund(const Bytes& addr, int64_t amount) {
    const fw::types::Coins c{fw::types::NewInt64Coin("stake", amount)};
    if (auto err = f.bank->Base().MintCoins(f.ctx, "mint", c)) throw fw::errors::Panic(err);
    if (auto err = f.bank->Base().SendCoinsFromModuleToAccount(f.ctx, "mint", fw::types::AccAddress(addr), c)) {
      throw fw::errors::Panic(err);
    }
  }
  // A fresh branch of the committed state.
  fw::types::Context Branch() const {
    return fw::types::NewContext(f.root->CacheMultiStore(), olvenar::types::Header(), false, fw::core::NewNopLogger())
        .WithBlockTime(f.ctx.BlockTime())
        .WithBlockHeight(f.ctx.BlockHeight());
  }
  // Runs the message through its route; false after reporting the error.
  bool Run(benchmark::State& state, const fw::types::Context& ctx, const google::protobuf::Message& m) const {
    const fw::baseapp::MsgServiceHandler* h = router.Handler(m);
    auto r = (*h)(ctx, m);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return false;
    }
    benchmark::DoNotOptimize(r);
    return true;
  }
};

World& TheWorld() {
  static World* w = new World();
  return *w;
}

void BM_MsgDelegate(benchmark::State& state) {
  auto& w = TheWorld();
  const auto msg = st::NewMsgDelegate(w.f.AccText(kDelegator), w.f.ValText(Operator(50)),
                                      fw::types::NewInt64Coin("stake", kAmount));
  for (auto _ : state) {
    if (!w.Run(state, w.Branch(), *msg)) return;
  }
}
BENCHMARK(BM_MsgDelegate);

void BM_KeeperDelegateDirect(benchmark::State& state) {
  auto& w = TheWorld();
  const fw::types::AccAddress del(kDelegator);
  const fw::math::Int amount = fw::math::NewInt(kAmount);
  const st::Validator& v = w.vals[50];
  for (auto _ : state) {
    const fw::types::Context ctx = w.Branch();
    auto shares = w.f.keeper->Delegate(ctx, del, amount, st::Unbonded, v, true);
    if (!shares) {
      state.SkipWithError(shares.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(shares);
  }
}
BENCHMARK(BM_KeeperDelegateDirect);

// What a branch holds that the committed state does not: (store, key) to
// the new value, absent for a deletion.
using Writes = std::vector<std::pair<std::pair<fw::store::types::StoreKeyRef, Bytes>, std::optional<Bytes>>>;

Writes Diff(const World& w, const fw::types::Context& probe) {
  Writes out;
  for (const fw::store::types::StoreKeyRef& key :
       std::vector<fw::store::types::StoreKeyRef>{w.f.accKey, w.f.bankKey, w.f.stakingKey}) {
    std::map<Bytes, Bytes> before, after;
    for (auto [ms, m] : {std::pair{w.f.ctx.MultiStore(), &before}, std::pair{probe.MultiStore(), &after}}) {
      auto kv = ms->GetKVStore(key);
      for (auto it = kv->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
        (*m)[Bytes(it->Key())] = Bytes(it->Value().value_or(fw::core::BytesView()));
      }
    }
    for (const auto& [k, v] : after) {
      auto it = before.find(k);
      if (it == before.end() || it->second != v) out.push_back({{key, k}, v});
    }
    for (const auto& [k, v] : before) {
      if (!after.contains(k)) out.push_back({{key, k}, std::nullopt});
    }
  }
  return out;
}

void BM_DelegateRawWrites(benchmark::State& state) {
  auto& w = TheWorld();
  const fw::types::Context probe = w.Branch();
  if (!w.f.keeper->Delegate(probe, fw::types::AccAddress(kDelegator), fw::math::NewInt(kAmount), st::Unbonded,
                            w.vals[50], true)) {
    state.SkipWithError("probe delegation failed");
    return;
  }
  const Writes writes = Diff(w, probe);
  for (auto _ : state) {
    const fw::types::Context ctx = w.Branch();
    for (const auto& [where, value] : writes) {
      auto kv = ctx.MultiStore()->GetKVStore(where.first);
      if (value) {
        kv->Set(where.second, *value);
      } else {
        kv->Delete(where.second);
      }
    }
    benchmark::DoNotOptimize(ctx);
  }
  state.counters["writes"] = static_cast<double>(writes.size());
}
BENCHMARK(BM_DelegateRawWrites);

void BM_MsgCreateValidator(benchmark::State& state) {
  auto& w = TheWorld();
  const auto msg =
      st::NewMsgCreateValidator(
          w.f.ValText(kNewOperator), fw::crypto::keys::NewPubKey(fw::crypto::keys::kEd25519, Bytes(32, 'n')),
          fw::types::NewInt64Coin("stake", tu::M), st::NewDescription("new", "", "", "", ""),
          st::NewCommissionRates(fw::math::LegacyNewDecWithPrec(1, 1), fw::math::LegacyNewDecWithPrec(2, 1),
                                 fw::math::LegacyNewDecWithPrec(1, 2)),
          fw::math::NewInt(1))
          .value();
  for (auto _ : state) {
    if (!w.Run(state, w.Branch(), *msg)) return;
  }
}
BENCHMARK(BM_MsgCreateValidator);

void BM_MsgRotateConsPubKey(benchmark::State& state) {
  auto& w = TheWorld();
  const auto msg = st::NewMsgRotateConsPubKey(
                       w.f.ValText(Operator(0)), fw::crypto::keys::NewPubKey(fw::crypto::keys::kEd25519, Bytes(32, 'r')))
                       .value();
  for (auto _ : state) {
    if (!w.Run(state, w.Branch(), *msg)) return;
  }
}
BENCHMARK(BM_MsgRotateConsPubKey);

}  // namespace

BENCHMARK_MAIN();
