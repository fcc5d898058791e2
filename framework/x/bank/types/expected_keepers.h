// What the bank needs of the account keeper and of vesting accounts: the
// bank's own views, which the account keeper and the vesting account kinds
// satisfy (directly or through an adapter).
//
// Operations take the call's request context, which carries the execution
// Context; account values are handed out as shared pointers and belong to
// one task at a time. An account is vesting when it also offers the
// VestingAccount view (AsVesting finds it).
#ifndef FRAMEWORK_X_BANK_TYPES_EXPECTED_KEEPERS_H_
#define FRAMEWORK_X_BANK_TYPES_EXPECTED_KEEPERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/errors/errors.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/time.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::bank::types {

using framework::types::AccAddress;
using framework::types::Coins;
using Ctx = core::RequestContext;

// What the bank reads of a stored account.
class AccountI {
 public:
  virtual ~AccountI() = default;
  virtual AccAddress GetAddress() const = 0;
  virtual uint64_t GetAccountNumber() const = 0;
  virtual uint64_t GetSequence() const = 0;
};
using AccountPtr = std::shared_ptr<AccountI>;

class ModuleAccountI : public virtual AccountI {
 public:
  virtual std::string GetName() const = 0;
  virtual std::vector<std::string> GetPermissions() const = 0;
  // Exact match against the account's permission list.
  virtual bool HasPermission(std::string_view permission) const = 0;
};
using ModuleAccountPtr = std::shared_ptr<ModuleAccountI>;

// The six operations of a vesting account that the bank uses, in slot order.
class VestingAccount {
 public:
  virtual ~VestingAccount() = default;
  virtual Coins GetDelegatedFree() const = 0;
  virtual Coins GetDelegatedVesting() const = 0;
  virtual Coins GetOriginalVesting() const = 0;
  // The still-vesting coins at the block time less their minimum with the
  // delegated-vesting coins.
  virtual Coins LockedCoins(framework::types::Time blockTime) const = 0;
  // Splits each coin into delegated-vesting and delegated-free parts; panics
  // "delegation attempt with zero coins or insufficient funds" on a zero coin
  // or one above `balance`.
  virtual void TrackDelegation(framework::types::Time blockTime, const Coins& balance, const Coins& amount) = 0;
  // Takes from delegated-free first; panics "undelegation attempt with zero
  // coins" on a zero coin.
  virtual void TrackUndelegation(const Coins& amount) = 0;
};

// The vesting view of an account; null for an account that is not vesting.
inline VestingAccount* AsVesting(AccountI* account) { return dynamic_cast<VestingAccount*>(account); }

// A module's permissions and its module address.
struct PermissionsForAddress {
  std::vector<std::string> Permissions;
  AccAddress Address;
};

// The bank's view of the account keeper: 15 operations, in slot order.
class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  // The account address codec (bech32 under the account prefix).
  virtual const x::tx::signing::AddressCodec& AddressCodec() const = 0;
  // The stored account; null when absent. Other store errors panic.
  virtual AccountPtr GetAccount(const Ctx& ctx, const AccAddress& addr) const = 0;
  // GetAccount's read for callers that act only on kinds beyond the plain
  // one: whether the account exists, and the account (which may be left
  // null for a plain one).
  virtual std::pair<bool, AccountPtr> GetAccountUnlessPlain(const Ctx& ctx, const AccAddress& addr) const {
    AccountPtr acc = GetAccount(ctx, addr);
    return {acc != nullptr, std::move(acc)};
  }
  virtual std::vector<AccountPtr> GetAllAccounts(const Ctx& ctx) const = 0;
  // Null for a name without an entry in the permission table; else the
  // stored module account (panics "account is not a module account" when
  // the stored account is another kind), else a new one, numbered and
  // stored.
  virtual ModuleAccountPtr GetModuleAccount(const Ctx& ctx, std::string_view name) const = 0;
  virtual std::pair<ModuleAccountPtr, std::vector<std::string>> GetModuleAccountAndPermissions(
      const Ctx& ctx, std::string_view name) const = 0;
  // From the permission table, without store access; none for an unknown
  // name.
  virtual std::optional<AccAddress> GetModuleAddress(std::string_view name) const = 0;
  virtual std::pair<std::optional<AccAddress>, std::vector<std::string>> GetModuleAddressAndPermissions(
      std::string_view name) const = 0;
  virtual const std::map<std::string, PermissionsForAddress, std::less<>>& GetModulePermissions() const = 0;
  virtual bool HasAccount(const Ctx& ctx, const AccAddress& addr) const = 0;
  // Calls cb with every account in address order until it returns true.
  virtual void IterateAccounts(const Ctx& ctx, const std::function<bool(const AccountPtr&)>& cb) const = 0;
  // The account given the next account number; not stored.
  virtual AccountPtr NewAccount(const Ctx& ctx, AccountPtr account) const = 0;
  // A new account of the keeper's prototype at the address with the next
  // account number; not stored.
  virtual AccountPtr NewAccountWithAddress(const Ctx& ctx, const AccAddress& addr) const = 0;
  // Stores (creates or replaces) the account; a store error panics.
  virtual void SetAccount(const Ctx& ctx, const AccountPtr& account) const = 0;
  virtual void SetModuleAccount(const Ctx& ctx, const ModuleAccountPtr& account) const = 0;
  virtual errors::Error ValidatePermissions(const ModuleAccountI& account) const = 0;
};

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_EXPECTED_KEEPERS_H_
