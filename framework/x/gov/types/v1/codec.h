// The governance types' registrations with the application's two codecs.
// Run once, on one thread, while the codecs are built.
#ifndef FRAMEWORK_X_GOV_TYPES_V1_CODEC_H_
#define FRAMEWORK_X_GOV_TYPES_V1_CODEC_H_

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/interface_registry.h"

namespace framework::x::gov::types::v1 {

// MsgSubmitProposal, MsgDeposit, MsgVote, MsgVoteWeighted,
// MsgExecLegacyContent and MsgUpdateParams under their "halvor-sdk/..."
// names (MsgCancelProposal has none).
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);
// The same six as transaction messages (MsgExecLegacyContent unpacking to a
// value whose content is unpacked too), then the message service, which
// also makes MsgCancelProposal known.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::gov::types::v1

#endif  // FRAMEWORK_X_GOV_TYPES_V1_CODEC_H_
