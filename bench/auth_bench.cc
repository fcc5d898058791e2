// The account keeper's reads and writes against the same store operations
// and generated-code parses done by hand, and the continuous vesting
// schedule against its bare decimal arithmetic. 10^5 accounts with
// secp256k1 keys in a cache store over memdb.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

#include "framework/crypto/keys/keys.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/context.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "google/protobuf/any.pb.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/crypto/secp256k1/keys.pb.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace fw = framework;
namespace auth = framework::x::auth;
using fw::core::Bytes;
// Both the size of the fixture and the wrap-around modulus: the benchmarks index with i++ %
// kAccounts, which stays in range because the constructor fills the vectors with exactly this many
// entries.
constexpr int kAccounts = 100000;

// Shared by the benchmarks that need stored accounts. The constructor fills raw once through a
// cache branch; afterwards the benchmarks work on branches they never write back, so raw keeps the
// same contents for each of them. addrs[i] and accounts[i] describe the same account.
struct World {
  // The keeper's store service and the branches' store map must use this same key, or the keeper
  // would not reach raw.
  fw::store::types::StoreKeyRef key = fw::store::types::NewKVStoreKey("acc");
  std::shared_ptr<fw::store::dbadapter::Store> raw = fw::store::dbadapter::NewStore(fw::store::db::NewMemDB());
  std::shared_ptr<fw::codec::types::InterfaceRegistry> registry = [] {
    auto r = fw::types::tx::testing::NewRegistry();
    auth::types::RegisterInterfaces(*r);
    return r;
  }();
  std::unique_ptr<auth::keeper::AccountKeeper> keeper;
  std::vector<fw::types::AccAddress> addrs;
  std::vector<auth::types::AccountPtr> accounts;
  fw::types::Context ctx;

  World() {
    keeper = std::make_unique<auth::keeper::AccountKeeper>(
        fw::codec::ProtoCodec(registry), fw::runtime::services::NewKVStoreService(key), auth::types::ProtoBaseAccount,
        auth::keeper::PermissionMap{}, std::make_shared<auth::tx::Bech32AddressCodec>("halvoro"), "halvoro", "");
    auto fill = Branch();
    for (int i = 0; i < kAccounts; ++i) {
      unsigned char h[SHA256_DIGEST_LENGTH];
      // Hashing the loop index gives each account a different key that is the same on every run.
      // The 0x02 prefix and the 32 hash bytes make the 33-byte compressed form of a secp256k1 key.
      SHA256(reinterpret_cast<const unsigned char*>(&i), sizeof i, h);
      Bytes key_bytes(1, '\x02');
      key_bytes.append(reinterpret_cast<const char*>(h), 32);
      auto pub = fw::crypto::keys::NewPubKey("secp256k1", key_bytes);
      fw::types::AccAddress addr(pub->Address());
      // Account numbers run from 1 to kAccounts without repeats, so each account has its own
      // number index entry.
      auto acc = auth::types::NewBaseAccount(addr, pub, static_cast<uint64_t>(i) + 1, 3);
      keeper->SetAccount(fill, acc);
      addrs.push_back(addr);
      accounts.push_back(acc);
    }
    // The cast holds because Branch() makes its root a cachemulti store. Until this Write the
    // accounts exist only in the fill branch, and a new branch over raw would find none of them.
    std::static_pointer_cast<fw::store::cachemulti::Store>(fill.MultiStore())->Write();
    ctx = Branch();
  }
  // A cache branch over the filled store with every record and index entry
  // read once; each read or write benchmark takes its own, so both sides of
  // a pair start from the same warm cache whatever ran before.
  fw::types::Context WarmBranch() const;
  // Each call puts a new, empty cache over the shared raw store, so writes made in one branch are
  // not seen by another.
  fw::types::Context Branch() const {
    auto root = fw::store::cachemulti::NewStore(fw::store::cachemulti::StoreMap{{key, raw}});
    return fw::types::NewContext(root, olvenar::types::Header(), false, fw::core::NewNopLogger());
  }
};

// Built on the first call, which the benchmarks make before their timed loop, and never deleted.
World& TheWorld() {
  static World* w = new World();
  return *w;
}

Bytes RecordKey(const fw::types::AccAddress& a) { return Bytes(1, '\x01') + a.Bytes(); }
// The number is appended as eight big-endian bytes, so bytewise key order is numeric order: 258
// ends in six zero bytes, then 0x01 0x02. This and RecordKey have to match the keeper's own layout
// for the raw benchmarks to touch the same entries.
Bytes NumberKey(uint64_t n) {
  Bytes k = "accountNumber";
  for (int i = 7; i >= 0; --i) k.push_back(static_cast<char>(n >> (8 * i)));
  return k;
}

// Defined outside the class because it needs RecordKey and NumberKey, which are declared after
// World.
fw::types::Context World::WarmBranch() const {
  fw::types::Context c = Branch();
  auto store = c.KVStore(key);
  for (int i = 0; i < kAccounts; ++i) {
    benchmark::DoNotOptimize(store->Get(RecordKey(addrs[i])));
    benchmark::DoNotOptimize(store->Get(NumberKey(accounts[i]->GetAccountNumber())));
  }
  return c;
}

void BM_GetAccount(benchmark::State& st) {
  World& w = TheWorld();
  const fw::types::Context ctx = w.WarmBranch();
  size_t i = 0;
  for (auto _ : st) {
    auto acc = w.keeper->GetAccount(ctx, w.addrs[i++ % kAccounts]);
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_GetAccount);

void BM_RawAccountGet(benchmark::State& st) {
  World& w = TheWorld();
  const fw::types::Context ctx = w.WarmBranch();
  size_t i = 0;
  for (auto _ : st) {
    auto v = ctx.KVStore(w.key)->Get(RecordKey(w.addrs[i++ % kAccounts]));
    google::protobuf::Any any;
    // The record is an Any wrapping a BaseAccount, whose public key is a second Any. The key type
    // is fixed here without looking at its type URL, since every account was created with a
    // secp256k1 key.
    any.ParseFromString(*v);
    auto base = std::make_shared<halvoro::auth::v1beta1::BaseAccount>();
    base->ParseFromString(any.value());
    auto key = std::make_shared<halvoro::crypto::secp256k1::PubKey>();
    key->ParseFromString(base->pub_key().value());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_RawAccountGet);

void BM_SetAccount(benchmark::State& st) {
  World& w = TheWorld();
  const fw::types::Context ctx = w.WarmBranch();
  size_t i = 0;
  for (auto _ : st) w.keeper->SetAccount(ctx, w.accounts[i++ % kAccounts]);
}
BENCHMARK(BM_SetAccount);

void BM_RawAccountSet(benchmark::State& st) {
  World& w = TheWorld();
  const fw::types::Context ctx = w.WarmBranch();
  size_t i = 0;
  for (auto _ : st) {
    // i already points at the next account after this line, so the address is looked up with i -
    // 1: on the first pass i is 1 and the index 0.
    const auto& acc = w.accounts[i++ % kAccounts];
    auto store = ctx.KVStore(w.key);
    const Bytes rk = RecordKey(w.addrs[(i - 1) % kAccounts]);
    auto old = store->Get(rk);
    benchmark::DoNotOptimize(old);
    const Bytes nk = NumberKey(acc->GetAccountNumber());
    // The index entry is removed and written again under the same key, so the store ends the pass
    // with the entries it had.
    store->Delete(nk);
    store->Set(nk, fw::core::OptView(w.addrs[(i - 1) % kAccounts].Bytes()));
    google::protobuf::Any any;
    any.set_type_url("/halvoro.auth.v1beta1.BaseAccount");
    any.set_value(acc->AsMessage()->SerializeAsString());
    store->Set(rk, fw::core::OptView(any.SerializeAsString()));
  }
}
BENCHMARK(BM_RawAccountSet);

fw::types::Coins ThreeDenoms() {
  // The third amount does not fit in 64 bits, so it is parsed from a string.
  return fw::types::NewCoins(
      fw::types::NewCoin("aaa", fw::math::NewInt(1000003)), fw::types::NewCoin("bbb", fw::math::NewInt(7777777777)),
      fw::types::NewCoin("ccc", fw::math::NewIntFromString("123456789012345678901234567890").first));
}

void BM_LockedCoinsContinuous(benchmark::State& st) {
  auto acc = auth::vesting::types::NewContinuousVestingAccount(
                 *auth::types::NewBaseAccountWithAddress(fw::types::AccAddress(Bytes(20, 'v'))), ThreeDenoms(), 1000, 5000)
                 .Account;
  const auto t = fw::types::Time::Unix(2345, 0);
  for (auto _ : st) benchmark::DoNotOptimize(acc->LockedCoins(t));
}
// The argument is not read by the body; it adds /3 to the reported name, for the three coins of
// ThreeDenoms.
BENCHMARK(BM_LockedCoinsContinuous)->Arg(3);

void BM_RawVestingArith(benchmark::State& st) {
  const fw::types::Coins coins = ThreeDenoms();
  for (auto _ : st) {
    // The same point in the schedule as above: 2345 - 1000 = 1345 seconds elapsed of 5000 - 1000 =
    // 4000, a share of 0.33625. For 1000003aaa the product is 336251.00875, rounded to 336251.
    const fw::math::LegacyDec s = fw::math::LegacyNewDec(1345).Quo(fw::math::LegacyNewDec(4000));
    for (const auto& c : coins) benchmark::DoNotOptimize(c.Amount.ToLegacyDec().Mul(s).RoundInt());
  }
}
BENCHMARK(BM_RawVestingArith)->Arg(3);

void BM_GenerateID(benchmark::State& st) {
  World& w = TheWorld();
  // Height and transaction index are set once outside the timing, so only the account changes
  // between passes.
  auto ctx = w.ctx.WithBlockHeight(5).WithTxIndex(2);
  size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(auth::types::GenerateID(ctx, *w.accounts[i++ % kAccounts]));
}
BENCHMARK(BM_GenerateID);

}  // namespace

BENCHMARK_MAIN();
