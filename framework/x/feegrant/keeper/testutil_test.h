// Test support: the fee-allowance keeper over an in-memory multistore with
// the real account and bank keepers, and a store service whose deletes of
// chosen keys fail.
#ifndef FRAMEWORK_X_FEEGRANT_KEEPER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_FEEGRANT_KEEPER_TESTUTIL_TEST_H_

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/address_hash.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/testing_test.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/feegrant/codec.h"
#include "framework/x/feegrant/keeper/keeper.h"
#include "framework/x/feegrant/module/module.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::feegrant::keeper::testutil {

namespace at = ::framework::x::auth::types;
using framework::types::NewInt64Coin;

// C(5) gives one coin of 5 "stake"; pass denom for another.
inline Coins C(int64_t n, const char* denom = "stake") { return Coins{NewInt64Coin(denom, n)}; }
// Twenty bytes, all equal to b: Addr(1) is 0x01 repeated 20 times. Different b give different
// addresses, and a smaller non-negative b sorts first.
inline AccAddress Addr(char b) { return AccAddress(core::Bytes(20, b)); }
// No error becomes the empty string, so a test can compare success and failure texts alike.
inline std::string Text(const errors::Error& e) { return e ? e.Message() : ""; }

// Deletes of the keys in `failing` fail; everything else passes through.
class FailingDeletes final : public ::core::store::KVStoreService {
 public:
  explicit FailingDeletes(std::shared_ptr<const ::core::store::KVStoreService> inner) : inner_(std::move(inner)) {}
  std::set<core::Bytes> failing;

  std::shared_ptr<::core::store::KVStore> OpenKVStore(const core::RequestContext& ctx) const override {
    // The opened store gets the address of `failing`, not a copy. Keys a test adds later therefore
    // count for stores already open, and this service must outlive every store it opens.
    return std::make_shared<Store>(inner_->OpenKVStore(ctx), &failing);
  }

 private:
  class Store final : public ::core::store::KVStore {
   public:
    Store(std::shared_ptr<::core::store::KVStore> s, const std::set<core::Bytes>* failing)
        : s_(std::move(s)), failing_(failing) {}
    errors::Result<core::OptBytes> Get(core::BytesView key) override { return s_->Get(key); }
    errors::Result<bool> Has(core::BytesView key) override { return s_->Has(key); }
    errors::Error Set(core::BytesView key, core::BytesView value) override { return s_->Set(key, value); }
    errors::Error Delete(core::BytesView key) override {
      // The match is on the whole raw key, prefix byte included. A refused delete returns before
      // the inner store is touched, so the entry stays readable.
      if (failing_->contains(core::Bytes(key))) return errors::New("disk refused the delete");
      return s_->Delete(key);
    }
    errors::Result<std::unique_ptr<::core::store::Iterator>> Iterator(core::OptView a, core::OptView b) override {
      return s_->Iterator(a, b);
    }
    errors::Result<std::unique_ptr<::core::store::Iterator>> ReverseIterator(core::OptView a,
                                                                             core::OptView b) override {
      return s_->ReverseIterator(a, b);
    }

   private:
    std::shared_ptr<::core::store::KVStore> s_;
    const std::set<core::Bytes>* failing_;
  };
  std::shared_ptr<const ::core::store::KVStoreService> inner_;
};

// The members are built in declaration order and later ones use earlier ones: the store keys
// before root, root and now before ctx, registry before cdc, auth before bankAccounts, bank and
// store before k. Moving a member above something it uses would read an unbuilt object.
struct Fixture {
  store::types::StoreKeyRef accKey = store::types::NewKVStoreKey("acc");
  store::types::StoreKeyRef bankKey = store::types::NewKVStoreKey("bank");
  store::types::StoreKeyRef fgKey = store::types::NewKVStoreKey("feegrant");
  // Each of the three keys has its own in-memory database. The services below are made from these
  // same key objects, which is how a keeper reaches its own part of the multistore through ctx.
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {accKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {bankKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {fgKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  // The 5 is nanoseconds. With a fraction in the block time, a test can step one nanosecond to
  // either side and stay within the same second.
  Time now = Time::Unix(1'700'000'000, 5);
  framework::types::Context ctx =
      framework::types::NewContext(root, olvenar::types::Header(), false, core::NewNopLogger()).WithBlockTime(now);
  // Shared by cdc and the account keeper's codec. The fee-allowance interfaces are registered here
  // so that a stored grant's packed allowance can be resolved to its concrete type.
  std::shared_ptr<const codec::types::InterfaceRegistry> registry =
      auth::testing::NewAuthRegistry(&feegrant::RegisterInterfaces);
  codec::ProtoCodec cdc{registry};
  std::shared_ptr<auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      codec::ProtoCodec(registry), runtime::services::NewKVStoreService(accKey), at::ProtoBaseAccount,
      auth::keeper::PermissionMap{{"fee_collector", {}}, {"mint", {"minter"}}},
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro"), "halvoro",
      "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts = bank::accounts::NewAuthAccountKeeper(auth);
  // The fee collector's address is put in the blocked set, so FeeCollector() hands a test an
  // address for which BlockedAddr holds.
  bank::keeper::BaseKeeper bank = bank::keeper::NewBaseKeeper(
      codec::ProtoCodec(), runtime::services::NewKVStoreService(bankKey), bankAccounts,
      std::make_shared<bank::keeper::BlockedAddrs>(
          bank::keeper::BlockedAddrs{bankAccounts->GetModuleAddress("fee_collector")->String()}),
      bankAccounts->GetModuleAddress("mint")->String(), core::NewNopLogger());
  // The fixture and the keeper share this object: adding a key to store->failing makes the
  // keeper's own delete of that key fail.
  std::shared_ptr<FailingDeletes> store = std::make_shared<FailingDeletes>(runtime::services::NewKVStoreService(fgKey));
  // The keeper sees accounts and bank through the module's views, the same adapters the
  // application uses, so the tests cover those too.
  Keeper k = NewKeeper(cdc, store, module::NewAccountKeeperView(auth)).SetBankKeeper(module::NewBankKeeperView(bank));

  AccAddress FeeCollector() const { return *bankAccounts->GetModuleAddress("fee_collector"); }
  // The events since the last call.
  std::vector<std::string> Events() {
    // The types are collected first, then ctx is replaced by one with a fresh event manager. A
    // context copied from ctx before this call still holds the old manager, so its later events
    // would not show up here.
    std::vector<std::string> out;
    for (const auto& e : ctx.EventManager()->events()) out.push_back(e.Type);
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    return out;
  }
  bool Stored(const AccAddress& granter, const AccAddress& grantee) {
    // The stored key is (grantee, granter), the reverse of this method's arguments. A read error
    // counts as not stored.
    auto h = k.FeeAllowance.Has(ctx, GrantKey(grantee, granter));
    return h && *h;
  }
  size_t QueueSize() {
    size_t n = 0;
    // Returning false keeps the walk going, so n ends as the number of entries.
    auto err = k.FeeAllowanceQueue.Walk(ctx, nullptr, [&](const QueueKey&, bool) -> errors::Result<bool> {
      ++n;
      return false;
    });
    // A failed walk also gives 0, so a result of 0 alone does not prove that the queue is empty.
    return err ? 0 : n;
  }
  core::Bytes Raw(core::BytesView key) {
    // Takes the full store key, prefix byte included, and bypasses the keeper's typed maps. A read
    // error, a missing key and an empty value all come back as empty bytes.
    auto v = store->OpenKVStore(ctx)->Get(key);
    return v && *v ? core::Bytes(**v) : core::Bytes();
  }
};

// The vectors of testdata/feegrant_keys.txt (written by feegrant_keys.py).
inline std::map<std::string, core::Bytes> KeyVectors() {
  std::ifstream in(FEEGRANT_TESTDATA_DIR "/feegrant_keys.txt");
  std::map<std::string, core::Bytes> out;
  std::string name, hex;
  // Each record is a name and its hex text, split by whitespace. A repeated name keeps its last
  // value, and a file that cannot be opened yields an empty map.
  while (in >> name >> hex) {
    core::Bytes b;
    // Two digits make one byte: "01ff" becomes 0x01, 0xff. An odd last digit is dropped, and text
    // that does not start as hex makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out[name] = b;
  }
  return out;
}

}  // namespace framework::x::feegrant::keeper::testutil

#endif  // FRAMEWORK_X_FEEGRANT_KEEPER_TESTUTIL_TEST_H_
