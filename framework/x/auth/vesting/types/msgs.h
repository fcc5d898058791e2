// The vesting messages made from addresses: each stores the addresses'
// bech32 texts and copies the rest.
#ifndef FRAMEWORK_X_AUTH_VESTING_TYPES_MSGS_H_
#define FRAMEWORK_X_AUTH_VESTING_TYPES_MSGS_H_

#include <cstdint>

#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "halvoro/vesting/v1beta1/tx.pb.h"

namespace framework::x::auth::vesting::types {

::halvoro::vesting::v1beta1::MsgCreateVestingAccount NewMsgCreateVestingAccount(
    const ::framework::types::AccAddress& from, const ::framework::types::AccAddress& to,
    const ::framework::types::Coins& amount, int64_t end_time, bool delayed);
::halvoro::vesting::v1beta1::MsgCreatePermanentLockedAccount NewMsgCreatePermanentLockedAccount(
    const ::framework::types::AccAddress& from, const ::framework::types::AccAddress& to,
    const ::framework::types::Coins& amount);
::halvoro::vesting::v1beta1::MsgCreatePeriodicVestingAccount NewMsgCreatePeriodicVestingAccount(
    const ::framework::types::AccAddress& from, const ::framework::types::AccAddress& to, int64_t start_time,
    const Periods& periods);

}  // namespace framework::x::auth::vesting::types

#endif  // FRAMEWORK_X_AUTH_VESTING_TYPES_MSGS_H_
