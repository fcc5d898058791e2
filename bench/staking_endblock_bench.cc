// The staking end block: the validator-set update against the bare store
// work of the same result, the whole end block, and the completion of
// matured validator unbondings.
//
// Store: the staking keeper's test fixture (a cache branch over memdb, the
// real account and bank keepers) holding N validators of powers 1..N,
// MaxValidators 100, the top 100 bonded by a first set update and their
// tokens in the bonded pool. Then, without a set update, 10 bonded
// validators gain one unit of power each and the 101st gains enough to
// enter, pushing out the 100th; the store is committed to the root and
// every iteration reads a fresh branch of it, so each run makes the same
// 12 updates and one net pool transfer.
//   BM_ApplySetUpdates/N         ApplyAndReturnValidatorSetUpdates
//   BM_SetUpdateBare/N           the same result the most direct way: a
//                                reverse iterator over 0x23 with
//                                ParseFromString of each record met, a
//                                std::map of the last powers read from
//                                0x11, the same last-power writes, the
//                                writes of the two status changes (records,
//                                power entries, the queue entry, the
//                                unbonding id's counter, index and type),
//                                the total power and the updates, and the
//                                two balance writes of the transfer as raw
//                                store sets
//   BM_BlockValidatorUpdates/N   the end block of that store with 50
//                                matured unbonding delegations: reported
//   BM_UnbondAllMatureValidators/N   N matured unbonding validators, ten
//                                to a queue slice: reported
// Target: BM_ApplySetUpdates/500 at most 1.6x BM_SetUpdateBare/500. Both
// walk and decode the same 100 records; the keeper adds the unpacking of
// each record's key, the rotation steps over their empty ranges, the
// transitions' hooks fan-out and the bank's send path for one transfer.
#include <benchmark/benchmark.h>

#include <google/protobuf/wrappers.pb.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/staking_bench_store.h"
#include "framework/x/bank/types/keys.h"
#include "framework/x/staking/keeper/params.h"
#include "halvoro/crypto/ed25519/keys.pb.h"

namespace {

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;
using framework::core::BytesView;
using framework::math::NewInt;

constexpr uint32_t kMaxValidators = 100;
constexpr int64_t M = tu::M;

using bench_staking::Store;

Bytes Operator(int i) {
  Bytes b(20, 'o');
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<char>((i >> (8 * (3 - k))) & 0xff);
  return b;
}

void Check(const framework::errors::Error& err) {
  if (err) throw framework::errors::Panic(err);
}

void Mint(tu::Fixture& f, std::string_view module, int64_t amount) {
  const framework::types::Coins c{framework::types::NewInt64Coin("stake", amount)};
  Check(f.bank->Base().MintCoins(f.ctx, "mint", c));
  Check(f.bank->Base().SendCoinsFromModuleToModule(f.ctx, "mint", module, c));
}

// The store of the header comment; `ubds` delegators each with an
// unbonding entry due at the block of the returned context.
std::unique_ptr<Store> SetStore(int n, int ubds = 0) {
  auto s = std::make_unique<Store>();
  auto& f = s->f;
  sk::Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_validators(kMaxValidators);
  Check(f.keeper->SetParams(f.ctx, p));
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    auto key = framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, Operator(i) + Bytes(12, 'k'));
    auto v = st::NewValidator(f.ValText(Operator(i)), key, st::NewDescription("moniker", "", "", "", "")).value();
    v.Tokens = NewInt(int64_t{1 + i} * M);
    v.DelegatorShares = framework::math::LegacyNewDec(int64_t{1 + i} * M);
    total += int64_t{1 + i} * M;
    f.Store(v);
  }
  Mint(f, sk::NotBondedPoolName, total);
  if (!f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx)) throw framework::errors::Panic(std::string("first run"));
  // Ten bonded validators gain a unit; the 101st enters over the 100th.
  for (int i = n - 1; i > n - 11; --i) {
    Mint(f, sk::BondedPoolName, M);
    if (!f.keeper->AddValidatorTokensAndShares(f.ctx, *f.keeper->GetValidator(f.ctx, Operator(i)), NewInt(M))) {
      throw framework::errors::Panic(std::string("tokens"));
    }
  }
  const int riser = n - 1 - static_cast<int>(kMaxValidators);
  Mint(f, sk::NotBondedPoolName, 1000 * M);
  if (!f.keeper->AddValidatorTokensAndShares(f.ctx, *f.keeper->GetValidator(f.ctx, Operator(riser)),
                                             NewInt(1000 * M))) {
    throw framework::errors::Panic(std::string("riser"));
  }
  // Unbonding delegations out of the top validator, due one unbonding
  // time from now.
  for (int d = 0; d < ubds; ++d) {
    const framework::types::AccAddress del(Bytes(16, 'd') + Operator(d).substr(16));
    const framework::types::Coins c{framework::types::NewInt64Coin("stake", 2 * M)};
    Check(f.bank->Base().MintCoins(f.ctx, "mint", c));
    Check(f.bank->Base().SendCoinsFromModuleToAccount(f.ctx, "mint", del, c));
    const auto top = *f.keeper->GetValidator(f.ctx, Operator(n - 1));
    if (!f.keeper->Delegate(f.ctx, del, NewInt(2 * M), st::Unbonded, top, true) ||
        !f.keeper->Undelegate(f.ctx, del, Operator(n - 1), framework::math::LegacyNewDec(M))) {
      throw framework::errors::Panic(std::string("unbonding delegation"));
    }
  }
  s->Commit();
  return s;
}

// A block one unbonding time after the store's.
framework::types::Context Due(const tu::Fixture& f) {
  const auto t = framework::core::Time::Unix(f.ctx.BlockTime().UnixSeconds() + 21 * 24 * 3600,
                                             f.ctx.BlockTime().Nanosecond());
  framework::types::HeaderInfo info;
  info.Height = f.ctx.BlockHeight() + 1;
  info.Time = t;
  return f.ctx.WithBlockHeight(info.Height).WithBlockTime(t).WithHeaderInfo(info);
}

framework::types::Context Branch(const tu::Fixture& f, const framework::types::Context& at) {
  return at.WithMultiStore(f.root->CacheMultiStore());
}

void BM_ApplySetUpdates(benchmark::State& state) {
  auto s = SetStore(static_cast<int>(state.range(0)));
  const auto& f = s->f;
  size_t updates = 0;
  for (auto _ : state) {
    const auto ctx = Branch(f, f.ctx);
    auto got = f.keeper->ApplyAndReturnValidatorSetUpdates(ctx);
    if (!got || got->size() != 12) state.SkipWithError("wrong update list");
    updates += got->size();
  }
  benchmark::DoNotOptimize(updates);
  state.SetItemsProcessed(static_cast<int64_t>(updates));
}
BENCHMARK(BM_ApplySetUpdates)->Arg(500);

Bytes LP(BytesView b) { return Bytes(1, static_cast<char>(b.size())) + Bytes(b); }

Bytes PowerKey(int64_t power, BytesView op) {
  Bytes k = Bytes(st::ValidatorsByPowerIndexKey) + st::BE64(static_cast<uint64_t>(power)) + LP(op).substr(0, 1);
  for (char c : op) k.push_back(static_cast<char>(~c));
  return k;
}

std::string Int64Value(int64_t v) {
  google::protobuf::Int64Value m;
  m.set_value(v);
  return m.SerializeAsString();
}

void BM_SetUpdateBare(benchmark::State& state) {
  auto s = SetStore(static_cast<int>(state.range(0)));
  const auto& f = s->f;
  auto staking = framework::runtime::services::NewKVStoreService(f.stakingKey);
  auto bank = framework::runtime::services::NewKVStoreService(f.bankKey);
  const Bytes bonded_pool = f.accounts->GetModuleAddress(sk::BondedPoolName)->Bytes();
  const Bytes not_bonded_pool = f.accounts->GetModuleAddress(sk::NotBondedPoolName)->Bytes();
  const int64_t unbonding_nanos = sk::UnbondingTimeNanos(*f.keeper->GetParams(f.ctx));
  size_t updates = 0;
  for (auto _ : state) {
    const auto ctx = Branch(f, f.ctx);
    auto store = staking->OpenKVStore(ctx);
    std::map<Bytes, int64_t> last;
    {
      auto it = sk::PrefixIterator(*store, st::LastValidatorPowerKey);
      google::protobuf::Int64Value v;
      for (; (*it)->Valid(); (*it)->Next()) {
        v.ParseFromArray((*it)->Value()->data(), static_cast<int>((*it)->Value()->size()));
        last.emplace_hint(last.end(), Bytes((*it)->Key().substr(2)), v.value());
      }
    }
    std::vector<olvenar::aci::ValidatorUpdate> ups;
    int64_t total = 0, in = 0, out = 0;
    auto update = [&](const halvoro::staking::v1beta1::Validator& v, int64_t power) {
      halvoro::crypto::ed25519::PubKey key;
      key.ParseFromString(v.consensus_pubkey().value());
      olvenar::aci::ValidatorUpdate u;
      u.mutable_pub_key()->set_ed25519(key.key());
      u.set_power(power);
      ups.push_back(std::move(u));
    };
    {
      auto it = sk::PrefixIterator(*store, st::ValidatorsByPowerIndexKey, /*reverse=*/true);
      halvoro::staking::v1beta1::Validator v;
      for (uint32_t count = 0; (*it)->Valid() && count < kMaxValidators; (*it)->Next(), ++count) {
        const Bytes op(*(*it)->Value());
        v.ParseFromString(**store->Get(st::GetValidatorKey(op)));
        const int64_t power = std::stoll(v.tokens()) / M;
        if (power == 0) break;
        if (v.status() != st::Bonded) {
          v.set_status(st::Bonded);
          (void)store->Set(st::GetValidatorKey(op), v.SerializeAsString());
          (void)store->Set((*it)->Key(), op);
          in += power * M;
        }
        auto old = last.find(op);
        if (old == last.end() || old->second != power) {
          update(v, power);
          (void)store->Set(st::GetLastValidatorPowerKey(op), Int64Value(power));
        }
        if (old != last.end()) last.erase(old);
        total += power;
      }
    }
    for (const auto& [op, _] : last) {
      halvoro::staking::v1beta1::Validator v;
      v.ParseFromString(**store->Get(st::GetValidatorKey(op)));
      const auto counter = *store->Get(st::UnbondingIDKey);
      uint64_t id = 0;
      for (char c : counter.value_or("")) id = (id << 8) | static_cast<unsigned char>(c);
      ++id;
      const auto now = ctx.BlockTime();
      const auto t = framework::core::Time::Unix(now.UnixSeconds(), int64_t{now.Nanosecond()} + unbonding_nanos);
      v.set_status(st::Unbonding);
      v.set_unbonding_height(ctx.BlockHeight());
      v.mutable_unbonding_time()->set_seconds(t.UnixSeconds());
      v.mutable_unbonding_time()->set_nanos(t.Nanosecond());
      v.add_unbonding_ids(id);
      (void)store->Set(st::GetValidatorKey(op), v.SerializeAsString());
      (void)store->Set(PowerKey(std::stoll(v.tokens()) / M, op), op);
      st::ValAddresses q;
      q.add_addresses(v.operator_address());
      (void)store->Set(st::GetValidatorQueueKey(t, ctx.BlockHeight()), q.SerializeAsString());
      (void)store->Set(st::UnbondingIDKey, st::BE64(id));
      (void)store->Set(Bytes(st::UnbondingIndexKey) + st::BE64(id), st::GetValidatorKey(op));
      (void)store->Set(Bytes(st::UnbondingTypeKey) + st::BE64(id), st::BE64(3));
      (void)store->Delete(st::GetLastValidatorPowerKey(op));
      out += std::stoll(v.tokens());
      update(v, 0);
    }
    (void)store->Set(st::LastTotalPowerKey, NewInt(total).String());
    st::ValidatorUpdates all;
    for (auto& u : ups) *all.add_updates() = u;
    (void)store->Set(st::ValidatorUpdatesKey, all.SerializeAsString());
    // The transfer's two balances.
    auto balances = bank->OpenKVStore(ctx);
    const Bytes prefix(1, static_cast<char>(framework::x::bank::types::BalancesPrefix));
    (void)balances->Set(prefix + LP(bonded_pool) + "stake", std::to_string(in - out));
    (void)balances->Set(prefix + LP(not_bonded_pool) + "stake", std::to_string(out - in));
    if (ups.size() != 12) state.SkipWithError("wrong update list");
    updates += ups.size();
  }
  benchmark::DoNotOptimize(updates);
  state.SetItemsProcessed(static_cast<int64_t>(updates));
}
BENCHMARK(BM_SetUpdateBare)->Arg(500);

void BM_BlockValidatorUpdates(benchmark::State& state) {
  auto s = SetStore(static_cast<int>(state.range(0)), 50);
  const auto& f = s->f;
  const auto due = Due(f);
  size_t updates = 0;
  for (auto _ : state) {
    const auto ctx = Branch(f, due).WithEventManager(framework::types::NewEventManager());
    auto got = f.keeper->BlockValidatorUpdates(ctx);
    if (!got || got->size() != 12) state.SkipWithError("wrong update list");
    if (ctx.EventManager()->events().size() < 50) state.SkipWithError("completions missing");
    updates += got->size();
  }
  benchmark::DoNotOptimize(updates);
  state.SetItemsProcessed(static_cast<int64_t>(updates));
}
BENCHMARK(BM_BlockValidatorUpdates)->Arg(500);

void BM_UnbondAllMatureValidators(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Store s;
  auto& f = s.f;
  for (int i = 0; i < n; ++i) {
    auto key = framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, Operator(i) + Bytes(12, 'k'));
    auto v = st::NewValidator(f.ValText(Operator(i)), key, st::NewDescription("moniker", "", "", "", "")).value();
    v.Tokens = NewInt(int64_t{1 + i} * M);
    v.DelegatorShares = framework::math::LegacyNewDec(int64_t{1 + i} * M);
    v.Status = st::Unbonding;
    v.UnbondingTime = framework::core::Time::Unix(500 + i / 10, 0);
    v.UnbondingHeight = 3;
    v.UnbondingIds.push_back(static_cast<uint64_t>(i + 1));
    f.Store(v);
    Check(f.keeper->SetValidatorByUnbondingID(f.ctx, v, static_cast<uint64_t>(i + 1)));
    Check(f.keeper->InsertUnbondingValidatorQueue(f.ctx, v));
  }
  s.Commit();
  size_t done = 0;
  for (auto _ : state) {
    const auto ctx = Branch(f, f.ctx);
    if (auto err = f.keeper->UnbondAllMatureValidators(ctx)) state.SkipWithError(err.Message().c_str());
    done += static_cast<size_t>(n);
  }
  benchmark::DoNotOptimize(done);
  state.SetItemsProcessed(static_cast<int64_t>(done));
}
BENCHMARK(BM_UnbondAllMatureValidators)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
