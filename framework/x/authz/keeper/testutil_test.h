// Test support: the authorisation keeper over an in-memory multistore with
// the real account and bank keepers, and a message router that carries the
// bank's message service.
#ifndef FRAMEWORK_X_AUTHZ_KEEPER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_AUTHZ_KEEPER_TESTUTIL_TEST_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/baseapp/msgservice_router.h"
#include "framework/core/logger.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/address_hash.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/testing_test.h"
#include "framework/x/authz/codec.h"
#include "framework/x/authz/keeper/keeper.h"
#include "framework/x/authz/module/module.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/bank/keeper/msg_server.h"
#include "framework/x/bank/types/codec.h"
#include "framework/x/bank/types/params.h"
#include "framework/x/bank/types/send_authorization.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::authz::keeper::testutil {

namespace at = ::framework::x::auth::types;
namespace bpb = ::halvoro::bank::v1beta1;
using framework::types::Coins;
using framework::types::NewInt64Coin;

inline constexpr char kSendURL[] = "/halvoro.bank.v1beta1.MsgSend";

// The sum goes into the nanosecond argument, so a negative ns moves back in time: from the
// fixture's now, with nanosecond 5, an ns of -1 gives nanosecond 4 of the same second. Sums of a
// second or more rely on Time::Unix to carry them over.
inline Time AddNanos(const Time& t, int64_t ns) { return Time::Unix(t.UnixSeconds(), t.Nanosecond() + ns); }
inline Coins C(int64_t n, const char* denom = "stake") { return Coins{NewInt64Coin(denom, n)}; }
// Twenty copies of one byte, so Addr(1) and Addr(2) are distinct, have the usual address length,
// and can be built again anywhere in a test from the same number.
inline AccAddress Addr(char b) { return AccAddress(core::Bytes(20, b)); }
// No error gives an empty string, so one string comparison covers both success and a given
// failure.
inline std::string Text(const errors::Error& e) { return e ? e.Message() : ""; }

inline void RegisterAll(codec::types::InterfaceRegistry& reg) {
  authz::RegisterModuleInterfaces(reg);
  bank::types::RegisterInterfaces(reg);
}

// The limit is in stake, the default denomination of C, which Send and Fund use too, so limits,
// messages and balances in a test count the same coin.
inline bank::types::SendAuthorization SendAuth(int64_t limit) { return bank::types::NewSendAuthorization(C(limit), {}); }

// The amount is written as decimal text without a check, so a zero or negative amount reaches the
// code under test as it was given.
inline std::shared_ptr<bpb::MsgSend> Send(const AccAddress& from, const AccAddress& to, int64_t amount) {
  auto m = std::make_shared<bpb::MsgSend>();
  m->set_from_address(from.String());
  m->set_to_address(to.String());
  auto* c = m->add_amount();
  c->set_denom("stake");
  c->set_amount(std::to_string(amount));
  return m;
}

// The members build on each other and C++ initialises them in the order they are declared. The
// store keys must precede root, root and now must precede ctx, and bank must precede router, whose
// initialiser reads it. Moving a member up can make it read one that is not yet constructed.
struct Fixture {
  store::types::StoreKeyRef accKey = store::types::NewKVStoreKey("acc");
  store::types::StoreKeyRef bankKey = store::types::NewKVStoreKey("bank");
  store::types::StoreKeyRef authzKey = store::types::NewKVStoreKey("authz");
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {accKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {bankKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {authzKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  // Five nanoseconds past a full second, so code that drops the part below a second yields a
  // different instant and is noticed.
  Time now = Time::Unix(1'700'000'000, 5);
  // Tests move time by assigning a new context to this member. The helpers read it at each call
  // and so follow the change.
  framework::types::Context ctx =
      framework::types::NewContext(root, olvenar::types::Header(), false, core::NewNopLogger()).WithBlockTime(now);
  std::shared_ptr<const codec::types::InterfaceRegistry> registry = auth::testing::NewAuthRegistry(&RegisterAll);
  codec::ProtoCodec cdc{registry};
  // Both module names are looked up further down and the results are dereferenced at once, so the
  // two entries must stay in this map.
  std::shared_ptr<auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      codec::ProtoCodec(registry), runtime::services::NewKVStoreService(accKey), at::ProtoBaseAccount,
      auth::keeper::PermissionMap{{"fee_collector", {}}, {"mint", {"minter"}}},
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro"), "halvoro",
      "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts = bank::accounts::NewAuthAccountKeeper(auth);
  // The fee collector is the one blocked address, which gives tests of blocked recipients an
  // address to use, through FeeCollector().
  bank::keeper::BaseKeeper bank = bank::keeper::NewBaseKeeper(
      codec::ProtoCodec(), runtime::services::NewKVStoreService(bankKey), bankAccounts,
      std::make_shared<bank::keeper::BlockedAddrs>(
          bank::keeper::BlockedAddrs{bankAccounts->GetModuleAddress("fee_collector")->String()}),
      bankAccounts->GetModuleAddress("mint")->String(), core::NewNopLogger());
  // The lambda runs once, during construction, and uses this only then. It may read registry and
  // bank because both are declared above it.
  std::shared_ptr<baseapp::MsgServiceRouter> router = [this] {
    auto r = std::make_shared<baseapp::MsgServiceRouter>();
    r->SetInterfaceRegistry(registry);
    r->RegisterService(bank::keeper::MsgServiceDesc(bank::keeper::NewMsgServerImpl(bank)));
    return r;
  }();
  std::shared_ptr<const ::core::store::KVStoreService> storeService = runtime::services::NewKVStoreService(authzKey);
  // The keeper returned by SetBankKeeper is the one stored here. Both views come from the module
  // code, so tests cross the same adapters as the application.
  Keeper k = NewKeeper(storeService, cdc, router, module::NewAccountKeeperView(auth))
                 .SetBankKeeper(module::NewBankKeeperView(bank));

  // Runs after all the members are built and stores the bank's parameters before a test sends
  // coins. A constructor has no error to return, so a failure panics.
  Fixture() {
    if (auto err = bank.SetParams(ctx, bank::types::DefaultParams())) throw errors::Panic(err);
  }

  AccAddress FeeCollector() const { return *bankAccounts->GetModuleAddress("fee_collector"); }
  void Fund(const AccAddress& a, int64_t n) {
    if (auto err = bank.UncheckedSetBalance(ctx, a, NewInt64Coin("stake", n))) throw errors::Panic(err);
  }
  int64_t Balance(const AccAddress& a) { return bank.GetBalance(ctx, a, "stake").Amount.Int64(); }
  // Holds a copy of ctx as it is now. After a test changes ctx, it needs a new Call() to see the
  // new block time or event manager.
  core::RequestContextRef Call() const { return std::make_shared<framework::types::Context>(ctx); }
  // The events since the last call.
  std::vector<framework::types::Event> Events() {
    // The events are taken before ctx gets a fresh manager. A context copied earlier, such as one
    // from Call(), still holds the old manager.
    auto out = ctx.EventManager()->events();
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    return out;
  }
  std::shared_ptr<::core::store::KVStore> Store() const { return storeService->OpenKVStore(ctx); }
  // A store error counts as absent here, just like a missing key.
  bool Has(core::BytesView key) {
    auto h = Store()->Has(key);
    return h && *h;
  }
  // A missing key, a read error and an empty value all come back as empty bytes. Has tells the
  // first from the last.
  core::Bytes Raw(core::BytesView key) {
    auto v = Store()->Get(key);
    return v && *v ? core::Bytes(**v) : core::Bytes();
  }
  // The type URLs of a queue entry; nullopt when the entry is absent.
  std::optional<std::vector<std::string>> Queue(const Time& t, const AccAddress& granter, const AccAddress& grantee) {
    // Presence is settled from the store itself, so the result does not depend on what the keeper
    // answers for a missing entry.
    if (!Has(GrantQueueKey(t, granter.Bytes(), grantee.Bytes()))) return std::nullopt;
    auto item = k.GetGrantQueueItem(ctx, t, granter.Bytes(), grantee.Bytes());
    if (!item) return std::nullopt;
    return std::vector<std::string>(item->msg_type_urls().begin(), item->msg_type_urls().end());
  }
  size_t Count(uint8_t prefix) {
    // The range includes its start and excludes its end: for prefix 0x01 it runs from 0x01 up to
    // 0x02, so grants are counted and queue entries are not. The prefix must be below 0xff for the
    // end byte to hold prefix + 1.
    const core::Bytes a(1, static_cast<char>(prefix)), b(1, static_cast<char>(prefix + 1));
    auto it = Store()->Iterator(core::OptView(a), core::OptView(b));
    size_t n = 0;
    for (; (*it)->Valid(); (*it)->Next()) ++n;
    (void)(*it)->Close();
    return n;
  }
};

}  // namespace framework::x::authz::keeper::testutil

#endif  // FRAMEWORK_X_AUTHZ_KEEPER_TESTUTIL_TEST_H_
