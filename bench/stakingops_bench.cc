// The staking keeper's delegation against the bare store work it does, and
// the end block completing matured unbondings.
//
// Store: a cache branch over memdb, committed with one bonded validator and
// 1000 funded delegator accounts, the real account and bank keepers beside
// the staking keeper, no hooks. Each iteration takes a fresh branch.
//   BM_KeeperDelegate/N          N delegators each delegating to the
//                                validator through Delegate, tokens taken
//                                from the account
//   BM_DirectDelegateStoreOps/N  the same reads and writes on the same
//                                store, opened as the modules open it: the
//                                parameters read and decoded, the
//                                delegation looked up, the two balances and
//                                the account read and the balances written
//                                (each with its denomination-index entry),
//                                the validator, power-index, delegation and
//                                index keys written with values encoded by
//                                the generated messages; no keeper, hooks,
//                                events or address-text conversions
//   BM_EndBlockComplete/N        EndBlocker at the block time where N
//                                unbonding delegations (one entry each)
//                                have matured: reported
// Target: BM_KeeperDelegate/N at most 1.6x BM_DirectDelegateStoreOps/N.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/testutil_test.h"

namespace {

namespace fw = framework;
namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using fw::core::Bytes;

constexpr int kDelegators = 1000;
constexpr int64_t kFunds = 1'000'000;
constexpr int64_t kAmount = 1000;

Bytes Delegator(int i) {
  Bytes b(20, 'd');
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<char>((i >> (8 * (3 - k))) & 0xff);
  return b;
}

struct World {
  tu::Fixture f;
  st::Validator val;
  const Bytes op = tu::Addr('v');

  World() {
    val = f.NewVal('v', 0, st::Bonded);
    const fw::types::Coins all{fw::types::NewInt64Coin("stake", kFunds * kDelegators)};
    Must(f.bank->Base().MintCoins(f.ctx, "mint", all));
    for (int i = 0; i < kDelegators; ++i) {
      Must(f.bank->Base().SendCoinsFromModuleToAccount(f.ctx, "mint", fw::types::AccAddress(Delegator(i)),
                                                       fw::types::Coins{fw::types::NewInt64Coin("stake", kFunds)}));
    }
    Commit();
  }
  static void Must(const fw::errors::Error& err) {
    if (err) throw fw::errors::Panic(err);
  }
  void Commit() {
    std::dynamic_pointer_cast<fw::store::types::CacheMultiStore>(f.ctx.MultiStore())->Write();
    f.ctx = f.ctx.WithMultiStore(f.root->CacheMultiStore());
  }
  // A fresh branch of the committed state, as a block's transactions see it.
  fw::types::Context Branch() const {
    return fw::types::NewContext(f.root->CacheMultiStore(), olvenar::types::Header(), false, fw::core::NewNopLogger())
        .WithBlockTime(f.ctx.BlockTime())
        .WithBlockHeight(f.ctx.BlockHeight());
  }
  // The one key of `store` that ends with `tail` under `prefix`.
  Bytes FindKey(const fw::store::types::StoreKeyRef& store, fw::core::BytesView prefix, fw::core::BytesView tail) const {
    auto kv = f.ctx.MultiStore()->GetKVStore(store);
    for (auto it = kv->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      const std::string_view k = it->Key();
      if (k.starts_with(prefix) && k.find(tail) != std::string_view::npos) return Bytes(k);
    }
    throw fw::errors::Panic(std::string("key not found"));
  }
};

World& TheWorld() {
  static World* w = new World();
  return *w;
}

void BM_KeeperDelegate(benchmark::State& state) {
  auto& w = TheWorld();
  const int n = static_cast<int>(state.range(0));
  std::vector<fw::types::AccAddress> dels;
  for (int i = 0; i < n; ++i) dels.emplace_back(Delegator(i));
  const fw::math::Int amount = fw::math::NewInt(kAmount);
  for (auto _ : state) {
    const fw::types::Context ctx = w.Branch();
    st::Validator v = w.val;
    for (int i = 0; i < n; ++i) {
      auto shares = w.f.keeper->Delegate(ctx, dels[i], amount, st::Unbonded, v, true);
      if (!shares) {
        state.SkipWithError(shares.error().Message().c_str());
        return;
      }
      // The caller's record after the delegation, as the keeper stored it.
      v = v.AddTokensFromDel(amount).first;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_KeeperDelegate)->Arg(1000);

// 0x23 · BE64(power) · length · the operator bytes inverted.
Bytes PowerKey(const st::Validator& v, fw::core::BytesView op) {
  Bytes k(st::ValidatorsByPowerIndexKey);
  k += st::BE64(static_cast<uint64_t>(v.PotentialConsensusPower(fw::types::DefaultPowerReduction())));
  k += static_cast<char>(op.size());
  for (char c : op) k += static_cast<char>(~c);
  return k;
}

void BM_DirectDelegateStoreOps(benchmark::State& state) {
  auto& w = TheWorld();
  const int n = static_cast<int>(state.range(0));
  const Bytes pool = w.f.accounts->GetModuleAddress(sk::BondedPoolName)->Bytes();
  // Keys and address texts found beforehand.
  struct Del {
    Bytes account, balance, denom_index, delegation, index;
    std::string text;
  };
  std::vector<Del> dels;
  for (int i = 0; i < n; ++i) {
    const Bytes d = Delegator(i);
    dels.push_back({w.FindKey(w.f.accKey, "\x01", d), w.FindKey(w.f.bankKey, "\x02", d),
                    w.FindKey(w.f.bankKey, "\x03", d), st::GetDelegationKey(d, w.op),
                    st::GetDelegationsByValPrefixKey(w.op) + d, w.f.AccText(d)});
  }
  const Bytes pool_balance = [&] {
    Bytes k("\x02");
    k += static_cast<char>(pool.size());
    return k + pool + "stake";
  }();
  // The pool's entry of the balances' denomination index, as the delegator's.
  Bytes pool_index = dels.at(0).denom_index;
  pool_index.replace(pool_index.size() - 20, 20, pool);
  {
    // The layouts guessed for the pool are the bank's own: one delegation
    // through the keeper writes exactly these keys.
    const fw::types::Context probe = w.Branch();
    (void)w.f.keeper->Delegate(probe, fw::types::AccAddress(Delegator(0)), fw::math::NewInt(kAmount), st::Unbonded,
                               w.val, true);
    auto kv = probe.MultiStore()->GetKVStore(w.f.bankKey);
    if (!kv->Has(pool_index) || !kv->Has(pool_balance)) {
      state.SkipWithError("pool balance layout differs from the bank's");
      return;
    }
  }
  const Bytes val_key = st::GetValidatorKey(w.op);
  const std::string val_text = *w.val.OperatorAddress;
  const fw::math::Int amount = fw::math::NewInt(kAmount);
  const auto staking_service = fw::runtime::services::NewKVStoreService(w.f.stakingKey);
  const auto bank_service = fw::runtime::services::NewKVStoreService(w.f.bankKey);
  const auto acc_service = fw::runtime::services::NewKVStoreService(w.f.accKey);
  for (auto _ : state) {
    const fw::types::Context ctx = w.Branch();
    // The stores as the modules open them, once for the whole batch.
    auto staking = staking_service->OpenKVStore(ctx);
    auto bank = bank_service->OpenKVStore(ctx);
    auto acc = acc_service->OpenKVStore(ctx);
    st::Validator v = w.val;
    for (const Del& d : dels) {
      st::Params params;
      params.ParseFromString(**staking->Get(st::ParamsKey));
      benchmark::DoNotOptimize(staking->Get(d.delegation));
      google::protobuf::Any account;
      account.ParseFromString(**acc->Get(d.account));
      auto [from, ok1] = fw::math::NewIntFromString(**bank->Get(d.balance));
      auto got_pool = *bank->Get(pool_balance);
      auto [to, ok2] = got_pool ? fw::math::NewIntFromString(*got_pool) : std::pair{fw::math::ZeroInt(), true};
      // A balance is written with its denomination-index entry.
      (void)bank->Set(d.balance, from.Sub(amount).String());
      (void)bank->Set(d.denom_index, "");
      (void)bank->Set(pool_balance, to.Add(amount).String());
      (void)bank->Set(pool_index, "");

      (void)staking->Delete(PowerKey(v, w.op));
      auto [changed, shares] = v.AddTokensFromDel(amount);
      v = std::move(changed);
      (void)staking->Set(val_key, st::MustMarshalValidator(v));
      (void)staking->Set(PowerKey(v, w.op), w.op);
      (void)staking->Set(d.delegation, st::MarshalDelegation(st::Delegation(d.text, val_text, shares)));
      (void)staking->Set(d.index, "");
      benchmark::DoNotOptimize(params);
      benchmark::DoNotOptimize(account);
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DirectDelegateStoreOps)->Arg(1000);

// The delegations made and undone into one unbonding entry each, matured
// at `due`.
struct Matured {
  World& w = TheWorld();
  fw::core::Time due;
  explicit Matured(int n) {
    auto& f = w.f;
    for (int i = 0; i < n; ++i) {
      const fw::types::AccAddress d(Delegator(i));
      if (!f.keeper->Delegate(f.ctx, d, fw::math::NewInt(kAmount), st::Unbonded, f.keeper->GetValidator(f.ctx, w.op).value(), true)) {
        throw fw::errors::Panic(std::string("delegate"));
      }
    }
    if (!f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx)) throw fw::errors::Panic(std::string("set"));
    for (int i = 0; i < n; ++i) {
      auto done = f.keeper->Undelegate(f.ctx, fw::types::AccAddress(Delegator(i)), w.op,
                                       fw::math::LegacyNewDec(kAmount / 2));
      if (!done) throw fw::errors::Panic(done.error());
      due = done->first;
    }
    w.Commit();
  }
};

void BM_EndBlockComplete(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static Matured* m = new Matured(n);
  auto& w = m->w;
  fw::types::HeaderInfo info;
  info.Height = 100;
  info.Time = m->due;
  for (auto _ : state) {
    const fw::types::Context ctx = w.Branch().WithBlockHeight(100).WithBlockTime(m->due).WithHeaderInfo(info);
    auto ups = w.f.keeper->EndBlocker(ctx);
    if (!ups) state.SkipWithError(ups.error().Message().c_str());
    benchmark::DoNotOptimize(ups);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EndBlockComplete)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
