// Registration of the fee-allowance types with the interface registry and
// the legacy Lodex codec.
#ifndef FRAMEWORK_X_FEEGRANT_CODEC_H_
#define FRAMEWORK_X_FEEGRANT_CODEC_H_

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/types/interface_registry.h"

namespace framework::x::feegrant {

// "halvoro.feegrant.v1beta1.FeeAllowanceI"; its unpacked values are
// FeeAllowanceI implementations.
const codec::types::InterfaceType& FeeAllowanceInterface();

// MsgGrantAllowance and MsgRevokeAllowance as messages; the interface with
// its three kinds; the Msg service (which makes MsgPruneAllowances a
// message too).
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);
// The two messages, the interface and the three kinds under their
// "halvoro-sdk/..." names; MsgPruneAllowances has none.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

}  // namespace framework::x::feegrant

#endif  // FRAMEWORK_X_FEEGRANT_CODEC_H_
