// The legacy governance types' registrations with the application's two
// codecs. Run once, on one thread, while the codecs are built.
#ifndef FRAMEWORK_X_GOV_TYPES_V1BETA1_CODEC_H_
#define FRAMEWORK_X_GOV_TYPES_V1BETA1_CODEC_H_

#include <string>

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/interface_registry.h"

namespace framework::x::gov::types {

// The longest Lodex name a governance type may have.
inline constexpr size_t kMaxLodexNameLength = 39;

// Registers the message under its Lodex name, refusing (with a panic) a
// name longer than 39 characters.
void RegisterGovLodexMsg(codec::LegacyLodex& cdc, codec::lodex::ConcreteType type, const std::string& name);
template <class T>
void RegisterGovLodexMsg(codec::LegacyLodex& cdc, const std::string& name) {
  RegisterGovLodexMsg(cdc, codec::lodex::Concrete<T>(name), name);
}

}  // namespace framework::x::gov::types

namespace framework::x::gov::types::v1beta1 {

// The interface Content; MsgSubmitProposal, MsgDeposit, MsgVote and
// MsgVoteWeighted under "halvor-sdk/..."; TextProposal as
// "halvor-sdk/TextProposal".
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);
// The four messages as transaction messages, the Content interface with
// TextProposal, and the legacy message service.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::gov::types::v1beta1

#endif  // FRAMEWORK_X_GOV_TYPES_V1BETA1_CODEC_H_
