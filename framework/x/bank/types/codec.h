// The bank's registrations with the application's two codecs: its messages,
// parameters and send authorisation under their Lodex names, and its
// message and authorisation implementations in the interface registry.
// Both run once, on one thread, while the codecs are built.
#ifndef FRAMEWORK_X_BANK_TYPES_CODEC_H_
#define FRAMEWORK_X_BANK_TYPES_CODEC_H_

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/interface_registry.h"

namespace framework::x::bank::types {

// "halvoro-sdk/MsgSend", "halvoro-sdk/MsgMultiSend",
// "halvoro-sdk/x/bank/MsgUpdateParams", "halvoro-sdk/MsgSetSendEnabled" as
// messages, then "halvoro-sdk/SendAuthorization" and
// "halvoro-sdk/x/bank/Params" as concrete types.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

// MsgSend, MsgMultiSend, MsgUpdateParams as Msg; SendAuthorization as
// Authorization; then every request and response of the Msg service
// (MsgSetSendEnabled becomes a Msg only there).
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_CODEC_H_
