// Test support: a small account keeper of the bank's view over an
// in-memory map (no store access, so the gas a test sees is the bank's
// own), simple module and vesting accounts, and a fixture holding the bank
// store, a Context and a keeper.
#ifndef FRAMEWORK_X_BANK_KEEPER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_BANK_KEEPER_TESTUTIL_TEST_H_

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/transient/store.h"
#include "framework/types/address_hash.h"
#include "framework/x/bank/keeper/keeper.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::bank::keeper::testutil {

using framework::types::NewInt64Coin;
namespace bt = ::framework::x::bank::types;

// Sets up what a bank keeper test stands on and gives it ways to look at the outcome. A test puts
// accounts in with Put or Fund, calls the keeper on the fixture's context, then reads Dump, Gas,
// Events or the account objects. Accounts are passed around as shared pointers, so tracking done
// by the keeper shows up in an object the test still holds. Vesting depends on the context's block
// time, which starts at 1000 in the fixture.
class Bech32 final : public x::tx::signing::AddressCodec {
 public:
  errors::Result<std::string> BytesToString(core::BytesView b) const override { return c_.BytesToString(b); }
  errors::Result<core::Bytes> StringToBytes(std::string_view t) const override { return c_.StringToBytes(t); }

 private:
  // The prefix appears in an address written out in an expected error text, so changing it breaks
  // that test.
  framework::types::Bech32Codec c_{"halvoro"};
};

// The interface is a virtual base so that the module and vesting accounts below share one copy of
// it and these overrides serve both of their parents.
struct Account : virtual bt::AccountI {
  AccAddress addr;
  uint64_t number = 0;
  Account(AccAddress a, uint64_t n) : addr(std::move(a)), number(n) {}
  AccAddress GetAddress() const override { return addr; }
  uint64_t GetAccountNumber() const override { return number; }
  uint64_t GetSequence() const override { return 0; }
};

struct ModuleAccount final : Account, bt::ModuleAccountI {
  std::string name;
  std::vector<std::string> perms;
  ModuleAccount(AccAddress a, uint64_t n, std::string nm, std::vector<std::string> p)
      : Account(std::move(a), n), name(std::move(nm)), perms(std::move(p)) {}
  std::string GetName() const override { return name; }
  std::vector<std::string> GetPermissions() const override { return perms; }
  bool HasPermission(std::string_view p) const override { return std::find(perms.begin(), perms.end(), p) != perms.end(); }
};

// Everything vests at `end`; before it the whole original amount is
// vesting. The delegation split follows the vesting accounts' rule.
struct LockedUntil final : Account, bt::VestingAccount {
  // The original amount stays fixed. The two delegated amounts start empty and change only through
  // the Track methods.
  Coins original, delegatedFree, delegatedVesting;
  framework::types::Time end;
  LockedUntil(AccAddress a, uint64_t n, Coins orig, framework::types::Time e)
      : Account(std::move(a), n), original(std::move(orig)), end(e) {}
  // The end itself is outside the vesting period: at t equal to end nothing is vesting any more.
  Coins Vesting(framework::types::Time t) const { return t < end ? original : Coins(); }
  Coins GetDelegatedFree() const override { return delegatedFree; }
  Coins GetDelegatedVesting() const override { return delegatedVesting; }
  Coins GetOriginalVesting() const override { return original; }
  Coins LockedCoins(framework::types::Time t) const override {
    // Vesting coins that are delegated have left the account, so they no longer lock anything: 100
    // vesting with 70 delegated locks 30. Min keeps the difference from going below zero once
    // vesting has ended.
    auto [locked, neg] = Vesting(t).SafeSub(Vesting(t).Min(delegatedVesting));
    return neg ? Coins() : locked;
  }
  // Takes vesting coins first and counts only the remainder as free. With 100 vesting and 70
  // already delegated, delegating 50 adds 30 to the vesting part and 20 to the free part.
  void TrackDelegation(framework::types::Time t, const Coins& balance, const Coins& amount) override {
    for (const auto& coin : amount) {
      // The balance passed in has to be the one from before the delegation, because the amount is
      // compared with it here.
      if (coin.IsZero() || balance.AmountOf(coin.Denom).LT(coin.Amount)) {
        throw errors::Panic(std::string("delegation attempt with zero coins or insufficient funds"));
      }
      Int vesting = Vesting(t).AmountOf(coin.Denom);
      Int delegated = delegatedVesting.AmountOf(coin.Denom);
      Int room = vesting.Sub(delegated);
      // After the end vesting is 0 while earlier delegations are still recorded, say 0 - 100.
      // Clamping sends the whole new amount to the free part.
      if (room.IsNegative()) room = math::ZeroInt();
      Int x = room.LT(coin.Amount) ? room : coin.Amount;
      Int y = coin.Amount.Sub(x);
      if (x.IsPositive()) delegatedVesting = delegatedVesting.Add(Coin{coin.Denom, x});
      if (y.IsPositive()) delegatedFree = delegatedFree.Add(Coin{coin.Denom, y});
    }
  }
  // Goes the other way round, free coins first. With 20 free and 100 vesting delegated,
  // undelegating 50 takes 20 from free and 30 from vesting.
  void TrackUndelegation(const Coins& amount) override {
    for (const auto& coin : amount) {
      if (coin.IsZero()) throw errors::Panic(std::string("undelegation attempt with zero coins"));
      Int free = delegatedFree.AmountOf(coin.Denom);
      Int x = free.LT(coin.Amount) ? free : coin.Amount;
      Int rest = coin.Amount.Sub(x);
      Int dv = delegatedVesting.AmountOf(coin.Denom);
      // Limited to what is recorded, so an amount above both parts empties them and the excess is
      // ignored instead of going negative.
      Int y = dv.LT(rest) ? dv : rest;
      if (x.IsPositive()) delegatedFree = delegatedFree.Sub(Coins{Coin{coin.Denom, x}});
      if (y.IsPositive()) delegatedVesting = delegatedVesting.Sub(Coins{Coin{coin.Denom, y}});
    }
  }
};

// Depends on the name alone, so it gives an address even for a module that has no permissions
// entry or no account yet.
inline AccAddress ModuleAddr(std::string_view name) { return AccAddress(framework::types::Module(name)); }

// The interface's methods are const, so the account map and the counters are mutable.
class StubAccountKeeper final : public bt::AccountKeeper {
 public:
  // The names given here are the only modules that exist; a lookup of another name finds nothing.
  explicit StubAccountKeeper(std::map<std::string, std::vector<std::string>, std::less<>> perms) {
    for (auto& [name, p] : perms) perms_[name] = bt::PermissionsForAddress{p, ModuleAddr(name)};
  }

  const x::tx::signing::AddressCodec& AddressCodec() const override { return codec_; }
  // Returns the stored object and not a copy, so changes to it take effect even without
  // SetAccount. An unknown address gives null.
  bt::AccountPtr GetAccount(const Ctx&, const AccAddress& a) const override {
    auto it = accounts_.find(a.Bytes());
    return it == accounts_.end() ? nullptr : it->second;
  }
  std::vector<bt::AccountPtr> GetAllAccounts(const Ctx&) const override {
    std::vector<bt::AccountPtr> out;
    for (auto& [k, v] : Sorted()) out.push_back(v);
    return out;
  }
  // Looking a module up also creates its account the first time; only a name without permissions
  // gives null.
  bt::ModuleAccountPtr GetModuleAccount(const Ctx& ctx, std::string_view name) const override {
    auto it = perms_.find(name);
    if (it == perms_.end()) return nullptr;
    if (auto acc = GetAccount(ctx, it->second.Address)) {
      auto m = std::dynamic_pointer_cast<bt::ModuleAccountI>(acc);
      // Reached when a plain account sits at the module's address, for example after Fund on that
      // address before the module was first looked up.
      if (!m) throw errors::Panic(std::string("account is not a module account"));
      return m;
    }
    auto m = std::make_shared<ModuleAccount>(it->second.Address, next_++, std::string(name), it->second.Permissions);
    // Stored directly and not through SetAccount, so creating a module account does not change the
    // sets counter.
    accounts_[m->addr.Bytes()] = m;
    return m;
  }
  std::pair<bt::ModuleAccountPtr, std::vector<std::string>> GetModuleAccountAndPermissions(
      const Ctx& ctx, std::string_view name) const override {
    auto m = GetModuleAccount(ctx, name);
    return {m, m ? m->GetPermissions() : std::vector<std::string>{}};
  }
  // Unlike GetModuleAccount, this creates no account.
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const override {
    auto it = perms_.find(name);
    if (it == perms_.end()) return std::nullopt;
    return it->second.Address;
  }
  std::pair<std::optional<AccAddress>, std::vector<std::string>> GetModuleAddressAndPermissions(
      std::string_view name) const override {
    auto it = perms_.find(name);
    if (it == perms_.end()) return {std::nullopt, {}};
    return {it->second.Address, it->second.Permissions};
  }
  const std::map<std::string, bt::PermissionsForAddress, std::less<>>& GetModulePermissions() const override {
    return perms_;
  }
  bool HasAccount(const Ctx&, const AccAddress& a) const override { return accounts_.contains(a.Bytes()); }
  void IterateAccounts(const Ctx&, const std::function<bool(const bt::AccountPtr&)>& cb) const override {
    for (auto& [k, v] : Sorted()) {
      if (cb(v)) return;
    }
  }
  // Only assigns the next number. The account is not in the map until SetAccount or Put stores it.
  bt::AccountPtr NewAccount(const Ctx&, bt::AccountPtr acc) const override {
    auto a = std::make_shared<Account>(acc->GetAddress(), next_++);
    return a;
  }
  bt::AccountPtr NewAccountWithAddress(const Ctx&, const AccAddress& a) const override {
    return std::make_shared<Account>(a, next_++);
  }
  void SetAccount(const Ctx&, const bt::AccountPtr& acc) const override {
    accounts_[acc->GetAddress().Bytes()] = acc;
    ++sets;
  }
  void SetModuleAccount(const Ctx& ctx, const bt::ModuleAccountPtr& acc) const override { SetAccount(ctx, acc); }
  errors::Error ValidatePermissions(const bt::ModuleAccountI&) const override { return {}; }

  // Test helpers.
  void Put(bt::AccountPtr acc) const { accounts_[acc->GetAddress().Bytes()] = std::move(acc); }
  // Counts calls of SetAccount, so a test can tell whether the keeper stored an account. Put
  // leaves it alone.
  mutable int sets = 0;

 private:
  Bech32 codec_;
  std::map<std::string, bt::PermissionsForAddress, std::less<>> perms_;
  // Hashed, so a lookup among many accounts stays cheap beside the bank's
  // own work; walks sort.
  mutable std::unordered_map<core::Bytes, bt::AccountPtr> accounts_;
  // Gives walks a fixed order by address bytes, which the hashed map does not have. It works on a
  // copy, so a callback may add accounts during a walk.
  std::vector<std::pair<core::Bytes, bt::AccountPtr>> Sorted() const {
    std::vector<std::pair<core::Bytes, bt::AccountPtr>> v(accounts_.begin(), accounts_.end());
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  }
  mutable uint64_t next_ = 0;
};

// The application's module-account permissions, as far as the tests need.
inline std::map<std::string, std::vector<std::string>, std::less<>> DefaultPerms() {
  // The tests lean on the gaps too: gov can burn but not mint, mint has no staking, and "nobody"
  // has to stay absent because it stands for an unknown module.
  return {{"fee_collector", {}},
          {"mint", {"minter"}},
          {"bonded_tokens_pool", {"burner", "staking"}},
          {"not_bonded_tokens_pool", {"burner", "staking"}},
          {"gov", {"burner"}},
          {"distribution", {}},
          {"burner_only", {"burner"}}};
}

// The members are built in the order they are declared: the root store needs the keys and stores
// above it, the context needs the root, and the keeper needs the key, accounts and blocked list.
struct Fixture {
  std::shared_ptr<store::types::KVStoreKey> key = store::types::NewKVStoreKey("bank");
  // The store is mounted in the root, but the keeper below is not told of this key, so deferred
  // sends panic until WithObjStoreKey is used.
  std::shared_ptr<store::types::ObjectStoreKey> objKey = store::types::NewObjectStoreKey("bank_obj");
  std::shared_ptr<store::dbadapter::Store> raw = store::dbadapter::NewStore(store::db::NewMemDB());
  std::shared_ptr<store::transient::ObjStore> obj = store::transient::NewObjStore();
  std::shared_ptr<store::cachemulti::Store> root =
      store::cachemulti::NewStore(store::cachemulti::StoreMap{{key, raw}, {objKey, obj}});
  framework::types::Context ctx =
      framework::types::NewContext(root, olvenar::types::Header(), false, core::NewNopLogger())
          .WithBlockTime(framework::types::Time::Unix(1000, 0));
  std::shared_ptr<StubAccountKeeper> ak = std::make_shared<StubAccountKeeper>(DefaultPerms());
  // Entries are address strings and not module names. mint, gov and distribution are left out and
  // can receive.
  std::shared_ptr<BlockedAddrs> blocked = std::make_shared<BlockedAddrs>(
      BlockedAddrs{ModuleAddr("fee_collector").String(), ModuleAddr("bonded_tokens_pool").String()});
  BaseKeeper keeper = NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(key), ak, blocked,
                                    ModuleAddr("gov").String(), core::NewNopLogger());

  // A running total for the context, Fund included, so a test measures one step by the difference
  // of two readings.
  uint64_t Gas() const { return ctx.GasMeter()->GasConsumed(); }
  // Every entry of the bank store, in key order.
  std::vector<std::pair<core::Bytes, core::Bytes>> Dump() const {
    std::vector<std::pair<core::Bytes, core::Bytes>> out;
    // Read from the root and not through the context, which keeps the gas reading unchanged.
    // Writes held in a branch of the context are not seen.
    auto s = root->GetKVStore(key);
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      out.emplace_back(core::Bytes(it->Key()), core::Bytes(it->Value().value_or("")));
    }
    return out;
  }
  // Funds an account (and creates it) outside any metering of interest.
  void Fund(const AccAddress& a, const Coins& amt) {
    // An existing account is kept, so a vesting account stored before funding stays one. The
    // number comes from the address length, 120 for 20 bytes, so funded accounts can share it.
    if (!ak->HasAccount(ctx, a)) ak->Put(std::make_shared<Account>(a, 100 + a.Bytes().size()));
    for (const auto& c : amt) {
      // Adds to the current balance, so funding twice accumulates. Only balances are written; the
      // supply does not include these coins.
      if (auto err = keeper.UncheckedSetBalance(ctx, a, keeper.GetBalance(ctx, a, c.Denom).Add(c))) {
        throw errors::Panic(err);
      }
    }
  }
  const framework::types::Events& Events() const { return ctx.EventManager()->events(); }
};

// Repeats one byte n times. The same byte with two lengths gives addresses where one is a prefix
// of the other, which the ordering tests use.
inline AccAddress Addr(char b, size_t n = 20) { return AccAddress(core::Bytes(n, b)); }

template <typename F>
std::string PanicText(F&& f) {
  // Catches only the keeper's panic type; another exception passes through and fails the test.
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

}  // namespace framework::x::bank::keeper::testutil

#endif  // FRAMEWORK_X_BANK_KEEPER_TESTUTIL_TEST_H_
