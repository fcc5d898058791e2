/*
 * Passes the caller's codec or registry through each package's own registration function in a
 * fixed order, keeping no state here.
 */
#include "framework/std/codec.h"

#include "framework/codec/legacy/evidence.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/types/helpers.h"
#include "framework/types/tx/tx.h"

namespace framework::std_ {

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  types::RegisterLegacyLodexCodec(cdc);
  crypto::codec::RegisterCrypto(cdc);
  codec::legacy::RegisterEvidences(cdc);
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  // Binds the name to the very object MsgInterface() returns, which FindInterface later hands back
  // by address.
  registry.RegisterInterface("halvoro.base.v1beta1.Msg", types::tx::MsgInterface());
  types::tx::RegisterInterfaces(registry);
  crypto::codec::RegisterInterfaces(registry);
}

}  // namespace framework::std_
