// The distribution transaction messages (protobuf messages of
// halvoro.distribution.v1beta1) and their constructors, which check
// nothing: the message server does.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_MSGS_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_MSGS_H_

#include <string>

#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "halvoro/distribution/v1beta1/tx.pb.h"

namespace framework::x::distribution::types {

namespace dpb = ::halvoro::distribution::v1beta1;

using MsgSetWithdrawAddress = dpb::MsgSetWithdrawAddress;
using MsgWithdrawDelegatorReward = dpb::MsgWithdrawDelegatorReward;
using MsgWithdrawValidatorCommission = dpb::MsgWithdrawValidatorCommission;
using MsgFundCommunityPool = dpb::MsgFundCommunityPool;
using MsgUpdateParams = dpb::MsgUpdateParams;
using MsgCommunityPoolSpend = dpb::MsgCommunityPoolSpend;
using MsgDepositValidatorRewardsPool = dpb::MsgDepositValidatorRewardsPool;

// Stores the two addresses' texts.
MsgSetWithdrawAddress NewMsgSetWithdrawAddress(const framework::types::AccAddress& delegator,
                                               const framework::types::AccAddress& withdraw);
// Store the texts unchanged.
MsgWithdrawDelegatorReward NewMsgWithdrawDelegatorReward(std::string delegator, std::string validator);
MsgWithdrawValidatorCommission NewMsgWithdrawValidatorCommission(std::string validator);
MsgFundCommunityPool NewMsgFundCommunityPool(const framework::types::Coins& amount, std::string depositor);

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_MSGS_H_
