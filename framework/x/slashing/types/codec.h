// Registration of the slashing messages and parameters with the codecs.
#ifndef FRAMEWORK_X_SLASHING_TYPES_CODEC_H_
#define FRAMEWORK_X_SLASHING_TYPES_CODEC_H_

#include <string>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/interface_registry.h"
#include "halvoro/slashing/v1beta1/tx.pb.h"

namespace framework::x::slashing::types {

using MsgUnjail = ::halvoro::slashing::v1beta1::MsgUnjail;
using MsgUnjailResponse = ::halvoro::slashing::v1beta1::MsgUnjailResponse;
using MsgUpdateParams = ::halvoro::slashing::v1beta1::MsgUpdateParams;
using MsgUpdateParamsResponse = ::halvoro::slashing::v1beta1::MsgUpdateParamsResponse;

MsgUnjail NewMsgUnjail(const std::string& validator_addr);

// Params under "halvor-sdk/x/slashing/Params", the two messages under
// their Lodex names.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);
// Both messages as transaction messages, and the Msg service.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::slashing::types

#endif  // FRAMEWORK_X_SLASHING_TYPES_CODEC_H_
