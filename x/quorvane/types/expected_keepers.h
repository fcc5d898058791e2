// What the chain module is handed of the account and bank keepers. It
// only stores them (its simulation reads accounts through them).
#ifndef X_QUORVANE_TYPES_EXPECTED_KEEPERS_H_
#define X_QUORVANE_TYPES_EXPECTED_KEEPERS_H_

#include "framework/core/request_context.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/tx/signing/context.h"

namespace x::quorvane::types {

class AuthKeeper {
 public:
  virtual ~AuthKeeper() = default;
  virtual const framework::x::tx::signing::AddressCodec& AddressCodec() const = 0;
  // Null when no account is stored at the address.
  virtual framework::x::auth::types::AccountPtr GetAccount(const framework::core::RequestContext& ctx,
                                                           const framework::types::AccAddress& addr) const = 0;
};

class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  virtual framework::types::Coins SpendableCoins(const framework::core::RequestContext& ctx,
                                                 const framework::types::AccAddress& addr) const = 0;
};

}  // namespace x::quorvane::types

#endif  // X_QUORVANE_TYPES_EXPECTED_KEEPERS_H_
