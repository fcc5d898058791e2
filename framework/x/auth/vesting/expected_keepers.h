// What the vesting module needs of the bank.
#ifndef FRAMEWORK_X_AUTH_VESTING_EXPECTED_KEEPERS_H_
#define FRAMEWORK_X_AUTH_VESTING_EXPECTED_KEEPERS_H_

#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"

namespace framework::x::auth::vesting {

class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  // Whether the address may not receive funds (module accounts the bank
  // protects).
  virtual bool BlockedAddr(const ::framework::types::AccAddress& addr) const = 0;
  // The first denomination whose sends are off gives the bank's error.
  virtual errors::Error IsSendEnabledCoins(const ::framework::types::Context& ctx,
                                           const ::framework::types::Coins& coins) const = 0;
  // From the sender's spendable coins (its balance less locked vesting coins).
  virtual errors::Error SendCoins(const ::framework::types::Context& ctx, const ::framework::types::AccAddress& from,
                                  const ::framework::types::AccAddress& to,
                                  const ::framework::types::Coins& coins) const = 0;
};

}  // namespace framework::x::auth::vesting

#endif  // FRAMEWORK_X_AUTH_VESTING_EXPECTED_KEEPERS_H_
