// The distribution keeper over one in-memory multistore with the real
// account, bank and staking keepers behind the three views.
#ifndef FRAMEWORK_X_DISTRIBUTION_KEEPER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_DISTRIBUTION_KEEPER_TESTUTIL_TEST_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/distribution/types/keys.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::distribution::keeper::testutil {

namespace bt = ::framework::x::bank::types;
namespace sk = ::framework::x::staking::keeper;
namespace st = ::framework::x::staking::types;
using sk::testutil::Addr;
using sk::testutil::PanicText;

// Wires a distribution keeper to working account, bank and staking keepers so that tests run
// against stored records and not mocks. Accounts, Bank and Staking forward each call unchanged,
// narrowing a full keeper to the interface that distribution asks for. Fixture builds the stores,
// a context over a branch of them, the keepers and the views, in member order, since later members
// take earlier ones as arguments. Tests then seed validators with NewVal, pass ctx to the keeper,
// and read raw records back with Entries. Dec writes the decimal coin amounts that tests plant and
// compare.
class Accounts final : public dt::AccountKeeper {
 public:
  explicit Accounts(std::shared_ptr<const bt::AccountKeeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  bt::AccountPtr GetAccount(const Context& ctx, const AccAddress& a) const override { return k_->GetAccount(ctx, a); }
  bt::ModuleAccountPtr GetModuleAccount(const Context& ctx, std::string_view name) const override {
    return k_->GetModuleAccount(ctx, name);
  }
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const override {
    return k_->GetModuleAddress(name);
  }
  void SetModuleAccount(const Context& ctx, const bt::ModuleAccountPtr& acc) const override {
    k_->SetModuleAccount(ctx, acc);
  }

 private:
  std::shared_ptr<const bt::AccountKeeper> k_;
};

// Holds its own BaseKeeper object, handed over by value. Fixture::NewKeeper wraps bankBase in a
// new Bank on each call, while staking gets its bank view from the same bankBase.
class Bank final : public dt::BankKeeper {
 public:
  explicit Bank(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  bool BlockedAddr(const AccAddress& a) const override { return k_.BlockedAddr(a); }
  dt::Coins GetAllBalances(const Context& ctx, const AccAddress& a) const override { return k_.GetAllBalances(ctx, a); }
  errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& from, std::string_view m,
                                             const dt::Coins& amt) const override {
    return k_.SendCoinsFromAccountToModule(ctx, from, m, amt);
  }
  errors::Error SendCoinsFromModuleToAccount(const Context& ctx, std::string_view m, const AccAddress& to,
                                             const dt::Coins& amt) const override {
    return k_.SendCoinsFromModuleToAccount(ctx, m, to, amt);
  }
  errors::Error SendCoinsFromModuleToModule(const Context& ctx, std::string_view from, std::string_view to,
                                            const dt::Coins& amt) const override {
    return k_.SendCoinsFromModuleToModule(ctx, from, to, amt);
  }
  dt::Coins SpendableCoins(const Context& ctx, const AccAddress& a) const override { return k_.SpendableCoins(ctx, a); }

 private:
  bank::keeper::BaseKeeper k_;
};

// Not owning: staking holds the distribution hooks, which hold this view,
// and an owning view would make a cycle that outlives the fixture.
class Staking final : public dt::StakingKeeper {
 public:
  // Takes the address of its argument, so the referenced keeper must outlive this view; a
  // temporary must not be passed.
  explicit Staking(const sk::Keeper& k) : k_(&k) {}
  const x::tx::signing::AddressCodec& ConsensusAddressCodec() const override { return k_->ConsensusAddressCodec(); }
  errors::Result<dt::DelegationIPtr> Delegation(const Context& ctx, BytesView del, BytesView val) const override {
    return k_->Delegation(ctx, del, val);
  }
  errors::Result<std::vector<st::Delegation>> GetAllDelegatorDelegations(const Context& ctx,
                                                                         BytesView del) const override {
    return k_->GetAllDelegatorDelegations(ctx, del);
  }
  std::pair<std::vector<st::Delegation>, errors::Error> GetAllSDKDelegations(const Context& ctx) const override {
    return k_->GetAllSDKDelegations(ctx);
  }
  errors::Result<std::vector<st::Validator>> GetAllValidators(const Context& ctx) const override {
    return k_->GetAllValidators(ctx);
  }
  errors::Error IterateDelegations(const Context& ctx, BytesView del,
                                   const std::function<bool(int64_t, const st::DelegationI&)>& cb) const override {
    return k_->IterateDelegations(ctx, del, cb);
  }
  errors::Error IterateValidators(const Context& ctx,
                                  const std::function<bool(int64_t, const st::ValidatorI&)>& cb) const override {
    return k_->IterateValidators(ctx, cb);
  }
  std::pair<dt::ValidatorIPtr, errors::Error> Validator(const Context& ctx, BytesView val) const override {
    return k_->Validator(ctx, val);
  }
  const x::tx::signing::AddressCodec& ValidatorAddressCodec() const override { return k_->ValidatorAddressCodec(); }
  std::pair<dt::ValidatorIPtr, errors::Error> ValidatorByConsAddr(const Context& ctx, BytesView cons) const override {
    return k_->ValidatorByConsAddr(ctx, cons);
  }

 private:
  // Valid as long as the Fixture's `staking` pointer keeps the keeper alive. A view or keeper
  // taken out of a fixture must not be used after the fixture is gone.
  const sk::Keeper* k_;
};

// Module account names and their permissions, as handed to the account keeper. Passing false
// leaves "distribution" out, which gives tests an account keeper that was never told of that
// module.
inline auth::keeper::PermissionMap Perms(bool with_distribution = true) {
  auth::keeper::PermissionMap p = {{"fee_collector", {}},
                                   {"mint", {"minter"}},
                                   {"bonded_tokens_pool", {"burner", "staking"}},
                                   {"not_bonded_tokens_pool", {"burner", "staking"}},
                                   {"key_rotation_fee_pool", {"burner"}},
                                   {"gov", {"burner"}}};
  // An empty list still registers the name: the account is known but has no permission such as
  // minter or burner, just like fee_collector above.
  if (with_distribution) p["distribution"] = {};
  return p;
}

// Members are initialized in the order they are declared, whatever the constructor's list says.
// Moving one above something it is built from, such as stakingView above staking, would read an
// object that does not exist yet.
struct Fixture {
  // The same key objects select the stores in `root` and go to the keepers' store services, so the
  // four keys must come before both.
  store::types::StoreKeyRef accKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::KVStoreKey> bankKey = store::types::NewKVStoreKey("bank");
  std::shared_ptr<store::types::KVStoreKey> stakingKey = store::types::NewKVStoreKey("staking");
  std::shared_ptr<store::types::KVStoreKey> distrKey = store::types::NewKVStoreKey("distribution");
  // Each key gets its own in-memory database, so equal key bytes used by two modules cannot
  // collide, and each fixture starts with empty stores.
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {accKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {bankKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {stakingKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {distrKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  // ctx reads and writes through this branch. Nothing in the fixture writes it back, so `root`
  // itself stays empty.
  std::shared_ptr<store::types::CacheMultiStore> branch = root->CacheMultiStore();
  // Fixed time and height keep results repeatable. Tests rely on the height: a slash recorded
  // under this context is stored at height 10.
  Context ctx = framework::types::NewContext(branch, olvenar::types::Header(), false, core::NewNopLogger())
                    .WithBlockTime(core::Time::Unix(1000, 0))
                    .WithBlockHeight(10);
  std::shared_ptr<codec::types::InterfaceRegistry> registry = auth::testing::NewAuthRegistry();
  codec::ProtoCodec cdc{registry};
  // The three codecs differ in their prefix, so the same address bytes give different texts for an
  // account, a validator operator and a consensus address.
  std::shared_ptr<const x::tx::signing::AddressCodec> accCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  std::shared_ptr<const x::tx::signing::AddressCodec> valCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  std::shared_ptr<const x::tx::signing::AddressCodec> consCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovalcons");
  std::shared_ptr<const auth::keeper::AccountKeeper> auth;
  // One object shared by the bank keeper, staking's account view and distribution's account view,
  // so they all look up accounts in the same place.
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts;
  // Bech32 texts; a test may add to it after construction.
  std::shared_ptr<bank::keeper::BlockedAddrs> blocked = std::make_shared<bank::keeper::BlockedAddrs>();
  bank::keeper::BaseKeeper bankBase;
  std::shared_ptr<sk::Keeper> staking;
  std::shared_ptr<const dt::AccountKeeper> accountsView;
  std::shared_ptr<const dt::StakingKeeper> stakingView;
  // Empty when the fixture is built with false; such a test must not dereference it and can call
  // NewKeeper itself.
  std::optional<Keeper> keeper;

  explicit Fixture(bool with_distribution = true)
      : auth(std::make_shared<auth::keeper::AccountKeeper>(cdc, runtime::services::NewKVStoreService(accKey),
                                                           auth::types::ProtoBaseAccount, Perms(with_distribution),
                                                           accCodec, "halvoro", sk::testutil::kAuthority)),
        bankAccounts(bank::accounts::NewAuthAccountKeeper(auth)),
        bankBase(bank::keeper::NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(bankKey),
                                             bankAccounts, blocked,
                                             sk::testutil::kAuthority, core::NewNopLogger())),
        staking(std::make_shared<sk::Keeper>(cdc, runtime::services::NewKVStoreService(stakingKey),
                                             std::make_shared<sk::testutil::Accounts>(bankAccounts),
                                             std::make_shared<sk::testutil::Bank>(bankBase),
                                             sk::testutil::kAuthority, valCodec, consCodec)),
        accountsView(std::make_shared<Accounts>(bankAccounts)),
        stakingView(std::make_shared<Staking>(*staking)) {
    // A constructor cannot return an error, so a failed write is thrown and the test stops before
    // using a half-built fixture.
    if (auto err = staking->SetParams(ctx, sk::DefaultParams())) throw errors::Panic(err);
    if (with_distribution) keeper.emplace(NewKeeper());
  }

  // Each call gives a separate keeper over the same store key and the same account and staking
  // views, so records written through one are there for another that uses the same ctx.
  Keeper NewKeeper() const {
    return Keeper(cdc, runtime::services::NewKVStoreService(distrKey), accountsView, std::make_shared<Bank>(bankBase),
                  stakingView, "fee_collector", sk::testutil::kAuthority);
  }

  // A stored validator of operator Addr(c) with `tokens`.
  st::Validator NewVal(char c, int64_t tokens) {
    // The letter fixes both identities: Addr(c) is the operator and the consensus key is c
    // repeated 32 times. Different letters therefore give different validators, and a repeated
    // letter addresses the same one.
    auto v = st::NewValidator(valCodec->BytesToString(Addr(c)).value(),
                              crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c)),
                              st::NewDescription(std::string("v") + c, "", "", "", ""))
                 .value();
    v.Tokens = math::NewInt(tokens);
    // Shares equal tokens, so one share is worth one token: NewVal('v', 3) has 3 tokens and 3
    // shares. The helper itself moves no coins and writes no delegation.
    v.DelegatorShares = math::LegacyNewDec(tokens);
    // Both writes run before the loop looks at either result. The second one makes the validator
    // reachable by its consensus address.
    for (auto err : {staking->SetValidator(ctx, v), staking->SetValidatorByConsAddr(ctx, v)}) {
      if (err) throw errors::Panic(err);
    }
    // The returned value is separate from the stored record, so a test can change its Tokens
    // without touching the store.
    return v;
  }

  // Every (key, value) of the distribution store under `prefix`, in order.
  std::vector<std::pair<Bytes, Bytes>> Entries(BytesView prefix = "") const {
    std::vector<std::pair<Bytes, Bytes>> out;
    // Reads through ctx and so sees what the keeper wrote with the same context.
    auto s = ctx.MultiStore()->GetKVStore(distrKey);
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      // The iterator covers the whole store and the filter is applied here; the empty default
      // prefix matches every key. Key and value are copied because the iterator moves on.
      if (it->Key().starts_with(prefix)) out.emplace_back(Bytes(it->Key()), Bytes(*it->Value()));
    }
    return out;
  }
};

// DecCoins from "<amount><denom>" pairs.
inline DecCoins Dec(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  // Keeps the given order and does not sort, merge or drop anything, so list denominations in
  // ascending order. A "0" amount stays as a coin of amount zero, and an amount that does not
  // parse panics.
  DecCoins out;
  for (auto [a, d] : pairs) out.push_back(framework::types::DecCoin{d, math::LegacyMustNewDecFromStr(a)});
  return out;
}

}  // namespace framework::x::distribution::keeper::testutil

#endif  // FRAMEWORK_X_DISTRIBUTION_KEEPER_TESTUTIL_TEST_H_
