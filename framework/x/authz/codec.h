// Registration of the authorisation module's types with the interface
// registry and the legacy Lodex codec.
#ifndef FRAMEWORK_X_AUTHZ_CODEC_H_
#define FRAMEWORK_X_AUTHZ_CODEC_H_

#include "framework/codec/legacy/legacy.h"
#include "framework/x/authz/authorization.h"

namespace framework::x::authz {

// MsgGrant, MsgRevoke and MsgExec as messages; the Authorization interface
// with GenericAuthorization, the one kind of this module (the bank's and
// staking's register their own); the Msg service. RegisterInterfaces of
// authorization.h names the interface alone, for code that only needs the
// contract.
void RegisterModuleInterfaces(codec::types::InterfaceRegistry& registry);
// MsgGrant, MsgRevoke, MsgExec under their "halvoro-sdk/..." names, the
// interface, and GenericAuthorization.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_CODEC_H_
