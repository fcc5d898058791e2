// Slashing a validator with its unbonding delegations and redelegations.
//
// Store: the staking keeper's test fixture (a cache branch over memdb, the
// real account and bank keepers, no hooks) with a bonded validator of
// 1000 units of power and N delegators who each delegated to it and then
// undelegated 1 token unit in one entry (or redelegated it to a second
// bonded validator) at height 10. The store is committed to the root;
// every iteration slashes an infraction at height 10 from height 20 at
// 0.05, on a fresh branch of it with its own event manager and a logger
// that discards.
//   BM_SlashWithUnbondings/N      Slash
//   BM_SlashWithUnbondingsBare/N  the same work the most direct way on an
//                                 identical branch: the 0x33 index walk,
//                                 Get and ParseFromString of each record,
//                                 the entry arithmetic on LegacyDec, the
//                                 record and its index written back, the
//                                 bank's BurnCoins from the not-bonded pool
//                                 once per unbonding delegation, then the
//                                 validator record and its power entry
//                                 written and the bonded pool burnt
//   BM_SlashRedelegations/N       Slash with N redelegations instead:
//                                 reported
// Target: BM_SlashWithUnbondings/100 at most 1.5x the bare one. Both read,
// compute, write and burn the same; the keeper adds its branch, the address
// decodes of its key builders, the record conversions, the hooks fan-out
// and the log line.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/staking_bench_store.h"
#include "framework/x/staking/types/keys.h"

namespace {

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;
using framework::math::Int;
using framework::math::LegacyDec;
using framework::math::NewInt;

constexpr int64_t M = tu::M;
constexpr int64_t kInfraction = 10;
constexpr int64_t kPower = 1000;

using bench_staking::Store;

void Check(const framework::errors::Error& err) {
  if (err) throw framework::errors::Panic(err);
}
template <class T>
T Check(framework::errors::Result<T> r) {
  if (!r) throw framework::errors::Panic(r.error());
  return std::move(*r);
}

framework::types::AccAddress Delegator(int i) {
  Bytes b(20, 'd');
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<char>((i >> (8 * (3 - k))) & 0xff);
  return framework::types::AccAddress(b);
}

void Fund(tu::Fixture& f, const framework::types::AccAddress& to, int64_t amount) {
  const framework::types::Coins c{framework::types::NewInt64Coin("stake", amount)};
  Check(f.bank->Base().MintCoins(f.ctx, "mint", c));
  Check(f.bank->Base().SendCoinsFromModuleToAccount(f.ctx, "mint", to, c));
}

st::Validator Bonded(tu::Fixture& f, char c, int64_t tokens) {
  f.NewVal(c, 0, st::Unbonded);
  const auto owner = Delegator(1 << 20 | c);
  Fund(f, owner, tokens);
  Check(f.keeper->Delegate(f.ctx, owner, NewInt(tokens), st::Unbonded, Check(f.keeper->GetValidator(f.ctx, tu::Addr(c))),
                           true));
  Check(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  return Check(f.keeper->GetValidator(f.ctx, tu::Addr(c)));
}

// The store of the header comment; with `redelegate` the stake moves to
// validator 'b' instead of leaving.
std::unique_ptr<Store> SlashStore(int n, bool redelegate) {
  auto s = std::make_unique<Store>();
  auto& f = s->f;
  f.ctx = f.ctx.WithBlockHeight(kInfraction);
  Bonded(f, 'a', kPower * M);
  if (redelegate) Bonded(f, 'b', 10 * M);
  for (int i = 0; i < n; ++i) {
    const auto del = Delegator(i);
    Fund(f, del, 2 * M);
    Check(f.keeper->Delegate(f.ctx, del, NewInt(2 * M), st::Unbonded, Check(f.keeper->GetValidator(f.ctx, tu::Addr('a'))),
                             true));
    if (redelegate) {
      Check(f.keeper->BeginRedelegation(f.ctx, del, tu::Addr('a'), tu::Addr('b'), framework::math::LegacyNewDec(M)));
    } else {
      Check(f.keeper->Undelegate(f.ctx, del, tu::Addr('a'), framework::math::LegacyNewDec(M)));
    }
  }
  s->Commit();
  return s;
}

framework::types::Context Branch(const tu::Fixture& f) {
  return f.ctx.WithBlockHeight(20)
      .WithMultiStore(f.root->CacheMultiStore())
      .WithEventManager(framework::types::NewEventManager())
      .WithLogger(framework::core::NewNopLogger());
}

const LegacyDec& Factor() {
  static const LegacyDec factor = framework::math::LegacyMustNewDecFromStr("0.05");
  return factor;
}

void RunSlash(benchmark::State& state, bool redelegate) {
  auto s = SlashStore(static_cast<int>(state.range(0)), redelegate);
  const auto& f = s->f;
  const Bytes cons = *Check(f.keeper->GetValidator(f.ctx, tu::Addr('a'))).GetConsAddr();
  int64_t burnt = 0;
  for (auto _ : state) {
    const auto ctx = Branch(f);
    auto got = f.keeper->Slash(ctx, cons, kInfraction, kPower, Factor());
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      break;
    }
    burnt += got->Int64();
  }
  benchmark::DoNotOptimize(burnt);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SlashWithUnbondings(benchmark::State& state) { RunSlash(state, false); }
BENCHMARK(BM_SlashWithUnbondings)->Arg(100);

void BM_SlashRedelegations(benchmark::State& state) { RunSlash(state, true); }
BENCHMARK(BM_SlashRedelegations)->Arg(100);

Bytes PowerEntry(const Int& tokens, const Bytes& op) {
  Bytes k = Bytes(st::ValidatorsByPowerIndexKey) + st::BE64(static_cast<uint64_t>(tokens.Quo(NewInt(M)).Int64()));
  k.push_back(static_cast<char>(op.size()));
  for (char c : op) k.push_back(static_cast<char>(~c));
  return k;
}

Int Parsed(const std::string& s) { return framework::math::NewIntFromString(s).first; }

void BM_SlashWithUnbondingsBare(benchmark::State& state) {
  auto s = SlashStore(static_cast<int>(state.range(0)), false);
  const auto& f = s->f;
  auto staking = framework::runtime::services::NewKVStoreService(f.stakingKey);
  const auto& bank = f.bank->Base();
  const Bytes op = tu::Addr('a');
  const int64_t now = f.ctx.BlockTime().UnixSeconds();
  int64_t burnt = 0;
  for (auto _ : state) {
    const auto ctx = Branch(f);
    auto store = staking->OpenKVStore(ctx);
    Int remaining = Factor().MulInt(NewInt(kPower * M)).TruncateInt();
    std::vector<Bytes> index;
    for (auto it = *sk::PrefixIterator(*store, st::GetUBDsByValIndexKey(op)); it->Valid(); it->Next()) {
      index.emplace_back(it->Key());
    }
    halvoro::staking::v1beta1::UnbondingDelegation ubd;
    for (const Bytes& ikey : index) {
      const Bytes key = st::GetUBDKeyFromValIndexKey(ikey);
      ubd.ParseFromString(**store->Get(key));
      Int nominal = framework::math::ZeroInt(), taken = framework::math::ZeroInt();
      for (auto& e : *ubd.mutable_entries()) {
        if (e.creation_height() < kInfraction) continue;
        if (e.completion_time().seconds() <= now && e.unbonding_on_hold_ref_count() <= 0) continue;
        const Int amount = Factor().MulInt(Parsed(e.initial_balance())).TruncateInt();
        nominal = nominal.Add(amount);
        const Int balance = Parsed(e.balance());
        const Int take = framework::math::MinInt(amount, balance);
        if (take.IsZero()) continue;
        taken = taken.Add(take);
        e.set_balance(balance.Sub(take).String());
        (void)store->Set(key, ubd.SerializeAsString());
        (void)store->Set(ikey, "");
      }
      Check(bank.BurnCoins(ctx, sk::NotBondedPoolName, {framework::types::Coin{"stake", taken}}));
      remaining = remaining.Sub(nominal);
    }
    halvoro::staking::v1beta1::Validator v;
    const Bytes vkey = st::GetValidatorKey(op);
    v.ParseFromString(**store->Get(vkey));
    const Int tokens = Parsed(v.tokens());
    const Int burn = framework::math::MaxInt(framework::math::MinInt(remaining, tokens), framework::math::ZeroInt());
    (void)store->Delete(PowerEntry(tokens, op));
    v.set_tokens(tokens.Sub(burn).String());
    (void)store->Set(vkey, v.SerializeAsString());
    (void)store->Set(PowerEntry(tokens.Sub(burn), op), op);
    Check(bank.BurnCoins(ctx, sk::BondedPoolName, {framework::types::Coin{"stake", burn}}));
    burnt += burn.Int64();
  }
  benchmark::DoNotOptimize(burnt);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SlashWithUnbondingsBare)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
