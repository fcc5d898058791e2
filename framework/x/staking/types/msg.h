// The staking records used before the staking keeper exists: the
// create-validator message with its description and commission rates, the
// module's parameters and genesis section (protobuf messages of
// halvoro.staking.v1beta1), and their registration.
#ifndef FRAMEWORK_X_STAKING_TYPES_MSG_H_
#define FRAMEWORK_X_STAKING_TYPES_MSG_H_

#include <memory>
#include <string>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"
#include "framework/types/pubkey.h"
#include "halvoro/staking/v1beta1/genesis.pb.h"
#include "halvoro/staking/v1beta1/staking.pb.h"
#include "halvoro/staking/v1beta1/tx.pb.h"

namespace framework::x::staking::types {

using MsgCreateValidator = halvoro::staking::v1beta1::MsgCreateValidator;
using Description = halvoro::staking::v1beta1::Description;
using CommissionRates = halvoro::staking::v1beta1::CommissionRates;
using Params = halvoro::staking::v1beta1::Params;
using GenesisState = halvoro::staking::v1beta1::GenesisState;

Description NewDescription(std::string moniker, std::string identity, std::string website,
                           std::string security_contact, std::string details);
// The rates in their decimal text form.
CommissionRates NewCommissionRates(const math::LegacyDec& rate, const math::LegacyDec& max_rate,
                                   const math::LegacyDec& max_change_rate);

// The message with the consensus key packed as an Any; a key without a
// protobuf form fails "expecting non nil value to create a new Any, failed
// packing protobuf message to Any".
errors::Result<std::shared_ptr<MsgCreateValidator>> NewMsgCreateValidator(
    std::string validator_address, const framework::types::PubKey& pubkey,
    const framework::types::Coin& self_delegation, Description description, CommissionRates commission,
    const math::Int& min_self_delegation);

// Registers MsgCreateValidator as a transaction message.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_MSG_H_
