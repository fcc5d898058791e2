/*
 * Fills distribution messages from the parts a caller supplies and returns them by value.
 * AccAddress arguments become their String() text, texts passed as strings are moved in unchanged,
 * and coins go through CoinsToProto into the repeated amount field.
 */
#include "framework/x/distribution/types/msgs.h"

#include "framework/types/coin_proto.h"

namespace framework::x::distribution::types {

MsgSetWithdrawAddress NewMsgSetWithdrawAddress(const framework::types::AccAddress& delegator,
                                               const framework::types::AccAddress& withdraw) {
  MsgSetWithdrawAddress m;
  m.set_delegator_address(delegator.String());
  m.set_withdraw_address(withdraw.String());
  return m;
}

MsgWithdrawDelegatorReward NewMsgWithdrawDelegatorReward(std::string delegator, std::string validator) {
  MsgWithdrawDelegatorReward m;
  m.set_delegator_address(std::move(delegator));
  m.set_validator_address(std::move(validator));
  return m;
}

MsgWithdrawValidatorCommission NewMsgWithdrawValidatorCommission(std::string validator) {
  MsgWithdrawValidatorCommission m;
  m.set_validator_address(std::move(validator));
  return m;
}

// Empty coins leave the repeated field without entries; the codec test expects that to sign as
// "amount":[] and not to drop the key.
MsgFundCommunityPool NewMsgFundCommunityPool(const framework::types::Coins& amount, std::string depositor) {
  MsgFundCommunityPool m;
  framework::types::CoinsToProto(amount, m.mutable_amount());
  m.set_depositor(std::move(depositor));
  return m;
}

}  // namespace framework::x::distribution::types
