// What the authorisation keeper needs of the account and bank keepers.
#ifndef FRAMEWORK_X_AUTHZ_EXPECTED_KEEPERS_H_
#define FRAMEWORK_X_AUTHZ_EXPECTED_KEEPERS_H_

#include "framework/types/address.h"
#include "framework/types/context.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::authz {

class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  virtual const x::tx::signing::AddressCodec& AddressCodec() const = 0;
  virtual bool HasAccount(const framework::types::Context& ctx, const framework::types::AccAddress& addr) const = 0;
  // A new numbered account at the address, stored.
  virtual void CreateAccount(const framework::types::Context& ctx, const framework::types::AccAddress& addr) const = 0;
};

class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  virtual bool BlockedAddr(const framework::types::AccAddress& addr) const = 0;
};

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_EXPECTED_KEEPERS_H_
