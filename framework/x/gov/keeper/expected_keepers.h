// The narrow views of the account, bank, distribution and staking keepers
// that governance uses, each in its slot order. The module adapts the real
// keepers to them; a view onto another keeper must not own it when that
// keeper (or its hooks) can reach governance, or the two would never be
// freed.
#ifndef FRAMEWORK_X_GOV_KEEPER_EXPECTED_KEEPERS_H_
#define FRAMEWORK_X_GOV_KEEPER_EXPECTED_KEEPERS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "framework/x/bank/types/expected_keepers.h"
#include "framework/x/staking/types/delegation.h"
#include "framework/x/staking/types/validator.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::gov::keeper {

using Context = framework::types::Context;
using framework::types::AccAddress;
using framework::types::Coin;
using framework::types::Coins;

class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  virtual const x::tx::signing::AddressCodec& AddressCodec() const = 0;
  virtual bank::types::AccountPtr GetAccount(const Context& ctx, const AccAddress& addr) const = 0;
  virtual bank::types::ModuleAccountPtr GetModuleAccount(const Context& ctx, std::string_view name) const = 0;
  virtual std::optional<AccAddress> GetModuleAddress(std::string_view name) const = 0;
  virtual void SetModuleAccount(const Context& ctx, const bank::types::ModuleAccountPtr& acc) const = 0;
};

class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  virtual errors::Error BurnCoins(const Context& ctx, std::string_view module, const Coins& amt) const = 0;
  virtual Coins GetAllBalances(const Context& ctx, const AccAddress& addr) const = 0;
  virtual Coin GetBalance(const Context& ctx, const AccAddress& addr, std::string_view denom) const = 0;
  virtual Coins LockedCoins(const Context& ctx, const AccAddress& addr) const = 0;
  virtual errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& from,
                                                     std::string_view module, const Coins& amt) const = 0;
  virtual errors::Error SendCoinsFromModuleToAccount(const Context& ctx, std::string_view module,
                                                     const AccAddress& to, const Coins& amt) const = 0;
  virtual Coins SpendableCoins(const Context& ctx, const AccAddress& addr) const = 0;
};

class DistributionKeeper {
 public:
  virtual ~DistributionKeeper() = default;
  virtual errors::Error FundCommunityPool(const Context& ctx, const Coins& amount, const AccAddress& sender) const = 0;
};

// What the default vote calculator reads of staking.
class StakingKeeper {
 public:
  virtual ~StakingKeeper() = default;
  virtual errors::Error IterateBondedValidatorsByPower(
      const Context& ctx, const std::function<bool(int64_t, const staking::types::ValidatorI&)>& cb) const = 0;
  virtual errors::Error IterateDelegations(
      const Context& ctx, core::BytesView del,
      const std::function<bool(int64_t, const staking::types::DelegationI&)>& cb) const = 0;
  virtual const x::tx::signing::AddressCodec& ValidatorAddressCodec() const = 0;
};

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_EXPECTED_KEEPERS_H_
