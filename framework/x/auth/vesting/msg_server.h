// The vesting message service "halvoro.vesting.v1beta1.Msg": each message
// makes one vesting account at an address without an account and funds it
// from the sender's spendable coins.
//
// Every refusal leaves state unchanged (the transaction's writes are
// discarded). Continuous accounts start at the block time; one whose end is
// at or before that would fail its own validation in every later export of
// the chain, so it is refused with that validation's text.
#ifndef FRAMEWORK_X_AUTH_VESTING_MSG_SERVER_H_
#define FRAMEWORK_X_AUTH_VESTING_MSG_SERVER_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/vesting/expected_keepers.h"

namespace halvoro::vesting::v1beta1 {
class MsgCreateVestingAccount;
class MsgCreateVestingAccountResponse;
class MsgCreatePermanentLockedAccount;
class MsgCreatePermanentLockedAccountResponse;
class MsgCreatePeriodicVestingAccount;
class MsgCreatePeriodicVestingAccountResponse;
}  // namespace halvoro::vesting::v1beta1

namespace framework::x::auth::vesting {

namespace vestingpb = ::halvoro::vesting::v1beta1;

class MsgServer {
 public:
  MsgServer(std::shared_ptr<const keeper::AccountKeeper> ak, std::shared_ptr<const BankKeeper> bk)
      : ak_(std::move(ak)), bk_(std::move(bk)) {}

  // Addresses, amount, end time, send enabling, blocked recipient, existing
  // account; then the account is numbered, built (delayed, or continuous
  // from the block time), stored and funded.
  errors::Result<vestingpb::MsgCreateVestingAccountResponse> CreateVestingAccount(
      const core::RequestContextRef& ctx, const vestingpb::MsgCreateVestingAccount* msg) const;
  // As above without an end time.
  errors::Result<vestingpb::MsgCreatePermanentLockedAccountResponse> CreatePermanentLockedAccount(
      const core::RequestContextRef& ctx, const vestingpb::MsgCreatePermanentLockedAccount* msg) const;
  // Addresses, start time, each period (length, amount), blocked recipient,
  // existing account, then send enabling of the total.
  errors::Result<vestingpb::MsgCreatePeriodicVestingAccountResponse> CreatePeriodicVestingAccount(
      const core::RequestContextRef& ctx, const vestingpb::MsgCreatePeriodicVestingAccount* msg) const;

 private:
  std::shared_ptr<const keeper::AccountKeeper> ak_;
  std::shared_ptr<const BankKeeper> bk_;
};

codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> s);

}  // namespace framework::x::auth::vesting

#endif  // FRAMEWORK_X_AUTH_VESTING_MSG_SERVER_H_
