// The accounts module's registrations with the interface registry and the
// legacy Lodex codec, and the Lodex form of its parameter update message.
#ifndef FRAMEWORK_X_AUTH_TYPES_CODEC_H_
#define FRAMEWORK_X_AUTH_TYPES_CODEC_H_

#include <string>

#include "framework/codec/lodex/lodex.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/x/auth/types/params.h"

namespace framework::codec {
class LegacyLodex;
}  // namespace framework::codec

namespace framework::x::auth::types {

// "halvoro-sdk/x/auth/MsgUpdateParams": 1 "authority", 2 "params".
struct LodexMsgUpdateParams final : codec::lodex::Object {
  std::string Authority;
  ::framework::x::auth::types::Params Params;
  void LodexFields(codec::lodex::Visitor& v) override;
};

// The implementations, each decoding into its account (or key) object.
codec::types::Implementation BaseAccountImplementation();
codec::types::Implementation ModuleAccountImplementation();
codec::types::Implementation ModuleCredentialImplementation();

// In order: "halvoro.auth.v1beta1.AccountI" with BaseAccount and
// ModuleAccount (twice: the module's own interface and the framework's are
// one here); "halvoro.auth.v1beta1.GenesisAccount" with the same two;
// "halvoro.auth.v1.ModuleCredential" naming the public-key interface, with
// ModuleCredential; MsgUpdateParams as a message.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

// In order: the interfaces ModuleAccountI, GenesisAccount and AccountI; the
// concrete types "halvoro-sdk/BaseAccount", "halvoro-sdk/ModuleAccount",
// "halvoro-sdk/x/auth/Params", "halvoro-sdk/GroupAccountCredential"; the
// message "halvoro-sdk/x/auth/MsgUpdateParams"; "halvoro-sdk/StdTx".
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

}  // namespace framework::x::auth::types

#endif  // FRAMEWORK_X_AUTH_TYPES_CODEC_H_
