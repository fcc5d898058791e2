/*
 * Lets the bank use the auth keeper's accounts through the bank's own account interfaces. An
 * account coming from the auth keeper is wrapped in a view that shares ownership of it and
 * forwards calls to it. On the way back the original is taken out of the view and handed to the
 * auth keeper, so an account made elsewhere is refused with a panic. Nothing is copied into a
 * view: a delegation tracked through it goes to the held account, and the caller then passes the
 * view to SetAccount to have it stored.
 */
#include "framework/x/bank/accounts/adapter.h"

#include <typeinfo>

#include "framework/errors/panic.h"
#include "framework/types/context.h"
#include "framework/x/auth/vesting/types/vesting.h"

namespace framework::x::bank::accounts {

namespace {

namespace vt = ::framework::x::auth::vesting::types;
using SdkContext = ::framework::types::Context;
using ::framework::types::Coins;

// The bank hands down the execution Context itself almost always; anything
// else must carry one.
template <typename F>
decltype(auto) WithSdk(const Ctx& ctx, F&& f) {
  // The exact type is compared, which is cheap and makes the static_cast valid. A class derived
  // from Context does not match and takes the unwrapping path below.
  if (typeid(ctx) == typeid(SdkContext)) return f(static_cast<const SdkContext&>(ctx));
  return f(::framework::types::UnwrapSDKContext(ctx));
}

// The base is virtual so that the module and vesting views, which add a second bank interface,
// contain a single bt::AccountI. With two of them the conversion to bt::AccountPtr would be
// ambiguous.
class AccountView : public virtual bt::AccountI {
 public:
  explicit AccountView(at::AccountPtr inner) : inner_(std::move(inner)) {}
  AccAddress GetAddress() const override { return inner_->GetAddress(); }
  uint64_t GetAccountNumber() const override { return inner_->GetAccountNumber(); }
  uint64_t GetSequence() const override { return inner_->GetSequence(); }
  const at::AccountPtr& Inner() const { return inner_; }

 private:
  at::AccountPtr inner_;
};

class ModuleAccountView final : public AccountView, public bt::ModuleAccountI {
 public:
  // m must point into the object that inner owns. It is a bare pointer, valid because the base
  // class holds a share of that object for the life of the view.
  ModuleAccountView(at::AccountPtr inner, const at::ModuleAccountI* m) : AccountView(std::move(inner)), m_(m) {}
  std::string GetName() const override { return m_->GetName(); }
  std::vector<std::string> GetPermissions() const override { return m_->GetPermissions(); }
  bool HasPermission(std::string_view permission) const override { return m_->HasPermission(permission); }

 private:
  const at::ModuleAccountI* m_;  // inside Inner()
};

class VestingAccountView final : public AccountView, public bt::VestingAccount {
 public:
  // v is not const because the two tracking calls go through it to the held account. Other views
  // of the same account see the effect. The same lifetime rule holds as for the module view.
  VestingAccountView(at::AccountPtr inner, vt::VestingAccount* v) : AccountView(std::move(inner)), v_(v) {}
  Coins GetDelegatedFree() const override { return v_->GetDelegatedFree(); }
  Coins GetDelegatedVesting() const override { return v_->GetDelegatedVesting(); }
  Coins GetOriginalVesting() const override { return v_->GetOriginalVesting(); }
  Coins LockedCoins(framework::types::Time blockTime) const override { return v_->LockedCoins(blockTime); }
  void TrackDelegation(framework::types::Time blockTime, const Coins& balance, const Coins& amount) override {
    v_->TrackDelegation(blockTime, balance, amount);
  }
  void TrackUndelegation(const Coins& amount) override { v_->TrackUndelegation(amount); }

 private:
  vt::VestingAccount* v_;  // inside Inner()
};

// Null and an account that did not come from Wrap are treated alike, since neither holds anything
// the auth keeper could take.
at::AccountPtr UnwrapOrPanic(const bt::AccountPtr& account) {
  at::AccountPtr inner = account ? Unwrap(*account) : nullptr;
  if (!inner) throw errors::Panic(std::string("account is not one of the account keeper's"));
  return inner;
}

bt::ModuleAccountPtr WrapModule(const std::shared_ptr<at::ModuleAccountI>& m) {
  if (!m) return nullptr;
  return std::make_shared<ModuleAccountView>(m, m.get());
}

}  // namespace

// Gives null for an account that is not one of the views, and the callers here turn that into a
// panic. The cast has to be dynamic because bt::AccountI is a virtual base.
at::AccountPtr Unwrap(const bt::AccountI& account) {
  const auto* view = dynamic_cast<const AccountView*>(&account);
  return view ? view->Inner() : nullptr;
}

// The view is chosen by what the held account really is, so a caller can cast the result to the
// module or vesting interface and learn its kind. Null stays null, which keeps a missing account
// recognisable.
bt::AccountPtr Wrap(at::AccountPtr account) {
  if (!account) return nullptr;
  // The plain kind (final, neither a module nor a vesting account) is most
  // reads: the failing cross-casts are skipped for it.
  const at::AccountI& held = *account;
  if (typeid(held) == typeid(at::BaseAccount)) return std::make_shared<AccountView>(std::move(account));
  if (auto* m = dynamic_cast<const at::ModuleAccountI*>(account.get())) {
    return std::make_shared<ModuleAccountView>(account, m);
  }
  if (auto* v = dynamic_cast<vt::VestingAccount*>(account.get())) {
    return std::make_shared<VestingAccountView>(account, v);
  }
  // Any other kind of account still gets the basic view with address, number and sequence.
  return std::make_shared<AccountView>(std::move(account));
}

// The permissions are copied once, here, so perms_ does not follow later changes in the auth
// keeper. The body reads ak_ because ak has already been moved from, and the keeper must not be
// null.
AuthAccountKeeper::AuthAccountKeeper(std::shared_ptr<const auth::keeper::AccountKeeper> ak) : ak_(std::move(ak)) {
  for (const auto& [name, row] : ak_->GetModulePermissions()) {
    perms_.emplace(name, bt::PermissionsForAddress{row.GetPermissions(), row.GetAddress()});
  }
}

bt::AccountPtr AuthAccountKeeper::GetAccount(const Ctx& ctx, const AccAddress& addr) const {
  return WithSdk(ctx, [&](const SdkContext& c) { return Wrap(ak_->GetAccount(c, addr)); });
}

std::pair<bool, bt::AccountPtr> AuthAccountKeeper::GetAccountUnlessPlain(const Ctx& ctx, const AccAddress& addr) const {
  return WithSdk(ctx, [&](const SdkContext& c) {
    // The flag is passed on as it is and a null account stays null, so the pair can carry true
    // with no account. The flag, not the pointer, tells whether the account exists.
    auto [exists, acc] = ak_->GetAccountUnlessPlain(c, addr);
    return std::pair<bool, bt::AccountPtr>(exists, Wrap(std::move(acc)));
  });
}

std::vector<bt::AccountPtr> AuthAccountKeeper::GetAllAccounts(const Ctx& ctx) const {
  std::vector<bt::AccountPtr> out;
  IterateAccounts(ctx, [&](const bt::AccountPtr& a) {
    out.push_back(a);
    // False asks for the next account; true would end the walk and cut the list short.
    return false;
  });
  return out;
}

bt::ModuleAccountPtr AuthAccountKeeper::GetModuleAccount(const Ctx& ctx, std::string_view name) const {
  return WithSdk(ctx, [&](const SdkContext& c) { return WrapModule(ak_->GetModuleAccount(c, name)); });
}

std::pair<bt::ModuleAccountPtr, std::vector<std::string>> AuthAccountKeeper::GetModuleAccountAndPermissions(
    const Ctx& ctx, std::string_view name) const {
  return WithSdk(ctx, [&](const SdkContext& c) {
    auto [m, perms] = ak_->GetModuleAccountAndPermissions(c, name);
    return std::pair<bt::ModuleAccountPtr, std::vector<std::string>>(WrapModule(m), std::move(perms));
  });
}

std::optional<AccAddress> AuthAccountKeeper::GetModuleAddress(std::string_view name) const {
  return ak_->GetModuleAddress(name);
}

std::pair<std::optional<AccAddress>, std::vector<std::string>> AuthAccountKeeper::GetModuleAddressAndPermissions(
    std::string_view name) const {
  auto row = ak_->GetModuleAddressAndPermissions(name);
  // An unknown name gives no address and an empty permission list, not an error.
  if (!row) return {std::nullopt, {}};
  return {row->GetAddress(), row->GetPermissions()};
}

bool AuthAccountKeeper::HasAccount(const Ctx& ctx, const AccAddress& addr) const {
  return WithSdk(ctx, [&](const SdkContext& c) { return ak_->HasAccount(c, addr); });
}

void AuthAccountKeeper::IterateAccounts(const Ctx& ctx, const std::function<bool(const bt::AccountPtr&)>& cb) const {
  WithSdk(ctx, [&](const SdkContext& c) {
    // The callback's answer is returned to the auth keeper's loop, so the caller decides when the
    // walk stops.
    ak_->IterateAccounts(c, [&](const at::AccountPtr& a) { return cb(Wrap(a)); });
  });
}

bt::AccountPtr AuthAccountKeeper::NewAccount(const Ctx& ctx, bt::AccountPtr account) const {
  at::AccountPtr inner = UnwrapOrPanic(account);
  // The result is a new view of what the auth keeper returned, so the caller should go on with
  // that and not with its argument.
  return WithSdk(ctx, [&](const SdkContext& c) { return Wrap(ak_->NewAccount(c, inner)); });
}

bt::AccountPtr AuthAccountKeeper::NewAccountWithAddress(const Ctx& ctx, const AccAddress& addr) const {
  return WithSdk(ctx, [&](const SdkContext& c) { return Wrap(ak_->NewAccountWithAddress(c, addr)); });
}

void AuthAccountKeeper::SetAccount(const Ctx& ctx, const bt::AccountPtr& account) const {
  at::AccountPtr inner = UnwrapOrPanic(account);
  WithSdk(ctx, [&](const SdkContext& c) { ak_->SetAccount(c, inner); });
}

void AuthAccountKeeper::SetModuleAccount(const Ctx& ctx, const bt::ModuleAccountPtr& account) const {
  // A module view is also an AccountView, so the general path unwraps it and the same panic covers
  // null and foreign accounts.
  SetAccount(ctx, account);
}

errors::Error AuthAccountKeeper::ValidatePermissions(const bt::ModuleAccountI& account) const {
  // The pointer returned by Unwrap is gone after this line, but m stays valid because the view
  // behind account still owns the object. A foreign account unwraps to null, the cast keeps it
  // null, and the check below panics.
  auto* m = dynamic_cast<const at::ModuleAccountI*>(Unwrap(account).get());
  if (m == nullptr) throw errors::Panic(std::string("account is not one of the account keeper's"));
  return ak_->ValidatePermissions(*m);
}

std::shared_ptr<AuthAccountKeeper> NewAuthAccountKeeper(std::shared_ptr<const auth::keeper::AccountKeeper> ak) {
  return std::make_shared<AuthAccountKeeper>(std::move(ak));
}

}  // namespace framework::x::bank::accounts
