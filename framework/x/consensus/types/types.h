// The consensus module's names, its message's conversion into an update of
// the engine's parameters, and its codec registrations.
#ifndef FRAMEWORK_X_CONSENSUS_TYPES_TYPES_H_
#define FRAMEWORK_X_CONSENSUS_TYPES_TYPES_H_

#include <string_view>

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"
#include "halvoro/consensus/v1/tx.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::consensus::types {

inline constexpr std::string_view ModuleName = "consensus";
inline constexpr std::string_view StoreKey = "consensus";
// The one key of the store: the whole parameter record lives under it.
inline constexpr std::string_view ParamsKey = "Consensus";

// The update the message asks for: block, evidence and validator required
// ("all parameters must be present"); the engine's default version section;
// aci and auth only when present, auth's non-empty authority a bech32
// account address ("invalid authority address in auth params: %w").
errors::Result<olvenar::types::ConsensusParams> ToProtoConsensusParams(
    const halvoro::consensus::v1::MsgUpdateParams& msg);

// MsgUpdateParams under "halvoro-sdk/x/consensus/MsgUpdateParams".
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);
// MsgUpdateParams as a transaction message, and the Msg service.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::consensus::types

#endif  // FRAMEWORK_X_CONSENSUS_TYPES_TYPES_H_
