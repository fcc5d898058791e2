// The account keeper and the vesting account kinds of x/auth seen through
// the bank's views: AuthAccountKeeper answers the bank's AccountKeeper by
// forwarding to an auth AccountKeeper, and hands out each stored account
// wrapped so that the bank reads it as an AccountI, a ModuleAccountI or,
// for a vesting kind, also as a VestingAccount.
//
// A wrapper shares the auth account it was made from: the bank's
// delegation tracking changes that account, and SetAccount stores it.
// Accounts the bank passes back must be wrappers made here; any other
// AccountI panics "account is not one of the account keeper's".
#ifndef FRAMEWORK_X_BANK_ACCOUNTS_ADAPTER_H_
#define FRAMEWORK_X_BANK_ACCOUNTS_ADAPTER_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/bank/types/expected_keepers.h"

namespace framework::x::bank::accounts {

namespace bt = ::framework::x::bank::types;
namespace at = ::framework::x::auth::types;
using bt::AccAddress;
using bt::Ctx;

// The auth account behind a bank view; null for an account made elsewhere.
at::AccountPtr Unwrap(const bt::AccountI& account);
// The bank's view of an auth account (null for null).
bt::AccountPtr Wrap(at::AccountPtr account);

class AuthAccountKeeper final : public bt::AccountKeeper {
 public:
  explicit AuthAccountKeeper(std::shared_ptr<const auth::keeper::AccountKeeper> ak);

  const auth::keeper::AccountKeeper& Auth() const { return *ak_; }

  const x::tx::signing::AddressCodec& AddressCodec() const override { return ak_->AddressCodec(); }
  bt::AccountPtr GetAccount(const Ctx& ctx, const AccAddress& addr) const override;
  std::pair<bool, bt::AccountPtr> GetAccountUnlessPlain(const Ctx& ctx, const AccAddress& addr) const override;
  std::vector<bt::AccountPtr> GetAllAccounts(const Ctx& ctx) const override;
  bt::ModuleAccountPtr GetModuleAccount(const Ctx& ctx, std::string_view name) const override;
  std::pair<bt::ModuleAccountPtr, std::vector<std::string>> GetModuleAccountAndPermissions(
      const Ctx& ctx, std::string_view name) const override;
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const override;
  std::pair<std::optional<AccAddress>, std::vector<std::string>> GetModuleAddressAndPermissions(
      std::string_view name) const override;
  const std::map<std::string, bt::PermissionsForAddress, std::less<>>& GetModulePermissions() const override {
    return perms_;
  }
  bool HasAccount(const Ctx& ctx, const AccAddress& addr) const override;
  void IterateAccounts(const Ctx& ctx, const std::function<bool(const bt::AccountPtr&)>& cb) const override;
  bt::AccountPtr NewAccount(const Ctx& ctx, bt::AccountPtr account) const override;
  bt::AccountPtr NewAccountWithAddress(const Ctx& ctx, const AccAddress& addr) const override;
  void SetAccount(const Ctx& ctx, const bt::AccountPtr& account) const override;
  void SetModuleAccount(const Ctx& ctx, const bt::ModuleAccountPtr& account) const override;
  errors::Error ValidatePermissions(const bt::ModuleAccountI& account) const override;

 private:
  std::shared_ptr<const auth::keeper::AccountKeeper> ak_;
  // The auth table in the bank's shape, made once.
  std::map<std::string, bt::PermissionsForAddress, std::less<>> perms_;
};

std::shared_ptr<AuthAccountKeeper> NewAuthAccountKeeper(std::shared_ptr<const auth::keeper::AccountKeeper> ak);

}  // namespace framework::x::bank::accounts

#endif  // FRAMEWORK_X_BANK_ACCOUNTS_ADAPTER_H_
