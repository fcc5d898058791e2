// The narrow views of the account, bank and staking keepers that the
// distribution keeper uses, each in its slot order. The module adapts the
// real keepers to them.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_EXPECTED_KEEPERS_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_EXPECTED_KEEPERS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "framework/x/bank/types/expected_keepers.h"
#include "framework/x/staking/types/delegation.h"
#include "framework/x/staking/types/validator.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::distribution::types {

using Context = framework::types::Context;
using framework::types::AccAddress;
using framework::types::Coins;
using ValidatorIPtr = std::shared_ptr<const staking::types::ValidatorI>;
using DelegationIPtr = std::shared_ptr<const staking::types::DelegationI>;

// The methods are const, SetModuleAccount included, so the distribution keeper can work through a
// const reference; the state to read or change is reached through the context argument.
class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  virtual const x::tx::signing::AddressCodec& AddressCodec() const = 0;
  virtual bank::types::AccountPtr GetAccount(const Context& ctx, const AccAddress& addr) const = 0;
  virtual bank::types::ModuleAccountPtr GetModuleAccount(const Context& ctx, std::string_view name) const = 0;
  // Takes no context, so the answer can't depend on the state a call runs against. Test the
  // optional before using it, since it can be empty.
  virtual std::optional<AccAddress> GetModuleAddress(std::string_view name) const = 0;
  virtual void SetModuleAccount(const Context& ctx, const bank::types::ModuleAccountPtr& acc) const = 0;
};

// The sending methods report failure only through the returned Error, which is true when something
// went wrong; a result that is dropped hides a payment that never happened.
class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  virtual bool BlockedAddr(const AccAddress& addr) const = 0;
  virtual Coins GetAllBalances(const Context& ctx, const AccAddress& addr) const = 0;
  virtual errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& from,
                                                     std::string_view module, const Coins& amt) const = 0;
  virtual errors::Error SendCoinsFromModuleToAccount(const Context& ctx, std::string_view module,
                                                     const AccAddress& to, const Coins& amt) const = 0;
  // In the three send methods the arguments run source, destination, amount. Here both ends are
  // string views, so swapping them still compiles and would move the coins the wrong way.
  virtual errors::Error SendCoinsFromModuleToModule(const Context& ctx, std::string_view from, std::string_view to,
                                                    const Coins& amt) const = 0;
  virtual Coins SpendableCoins(const Context& ctx, const AccAddress& addr) const = 0;
};

// Lookups, listings and walks over validators and delegations. Addresses arrive as raw bytes, so
// the compiler can't tell a delegator's from a validator's.
class StakingKeeper {
 public:
  virtual ~StakingKeeper() = default;
  // Account, validator and consensus addresses each have their own codec, but the three accessors
  // return the same type; picking the wrong one compiles.
  virtual const x::tx::signing::AddressCodec& ConsensusAddressCodec() const = 0;
  // The delegator comes first here, while GetDelegatorStartingInfoKey takes the validator first.
  // Both are byte views, so check the order at each call.
  virtual errors::Result<DelegationIPtr> Delegation(const Context& ctx, core::BytesView del,
                                                    core::BytesView val) const = 0;
  virtual errors::Result<std::vector<staking::types::Delegation>> GetAllDelegatorDelegations(
      const Context& ctx, core::BytesView del) const = 0;
  // Unlike Result, a pair can hold a list and an error together, so look at the error before
  // trusting the list.
  virtual std::pair<std::vector<staking::types::Delegation>, errors::Error> GetAllSDKDelegations(
      const Context& ctx) const = 0;
  virtual errors::Result<std::vector<staking::types::Validator>> GetAllValidators(const Context& ctx) const = 0;
  // The callback gets a plain reference and not a shared pointer, so it should copy what it needs
  // to keep after returning.
  virtual errors::Error IterateDelegations(
      const Context& ctx, core::BytesView del,
      const std::function<bool(int64_t, const staking::types::DelegationI&)>& cb) const = 0;
  virtual errors::Error IterateValidators(
      const Context& ctx, const std::function<bool(int64_t, const staking::types::ValidatorI&)>& cb) const = 0;
  // (validator, error); no validator and no error for an unknown address.
  virtual std::pair<ValidatorIPtr, errors::Error> Validator(const Context& ctx, core::BytesView val) const = 0;
  virtual const x::tx::signing::AddressCodec& ValidatorAddressCodec() const = 0;
  // The pair has the same shape as Validator's: check the error first, then the pointer, before
  // dereferencing it.
  virtual std::pair<ValidatorIPtr, errors::Error> ValidatorByConsAddr(const Context& ctx,
                                                                      core::BytesView cons) const = 0;
};

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_EXPECTED_KEEPERS_H_
