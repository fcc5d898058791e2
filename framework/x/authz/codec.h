// Registration of the authorisation types with the legacy Lodex codec (the
// interface registry's is declared in authorization.h).
#ifndef FRAMEWORK_X_AUTHZ_CODEC_H_
#define FRAMEWORK_X_AUTHZ_CODEC_H_

#include "framework/codec/legacy/legacy.h"
#include "framework/x/authz/authorization.h"

namespace framework::x::authz {

// MsgGrant, MsgRevoke, MsgExec under their "halvoro-sdk/..." names, the
// interface, and GenericAuthorization.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_CODEC_H_
