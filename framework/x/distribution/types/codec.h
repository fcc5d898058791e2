// The distribution module's registrations with the application's two
// codecs. They run once, on one thread, while the codecs are built.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_CODEC_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_CODEC_H_

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/interface_registry.h"

namespace framework::x::distribution::types {

// The seven messages under their "halvor-sdk/" names, then Params as
// "halvor-sdk/x/distribution/Params".
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

// The seven messages as Msg, the spend proposal as governance Content, then
// the Msg service description.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_CODEC_H_
