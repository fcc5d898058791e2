// The message service "halvoro.authz.v1beta1.Msg": Grant, Exec and Revoke
// over a copy of the keeper (which must carry the bank keeper).
#ifndef FRAMEWORK_X_AUTHZ_KEEPER_MSG_SERVER_H_
#define FRAMEWORK_X_AUTHZ_KEEPER_MSG_SERVER_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/authz/keeper/keeper.h"

namespace framework::x::authz::keeper {

class MsgServer {
 public:
  explicit MsgServer(Keeper keeper) : keeper_(std::move(keeper)) {}
  using Call = core::RequestContextRef;

  // In order: grantee text equal to granter's ignoring case
  // (ErrGranteeIsGranter); the grantee, then the granter decoded
  // (ErrInvalidAddress "invalid grantee address: %s"); the grant's check; a
  // grantee without an account is refused when blocked, else created; the
  // authorisation; its type URL routable ("%s doesn't exist."); SaveGrant.
  errors::Result<apb::MsgGrantResponse> Grant(const Call& ctx, const apb::MsgGrant* msg) const;
  // In order: empty grantee ("empty address string is not allowed"), its
  // decoding, no messages ("messages cannot be empty"), resolving them,
  // each one's stateless check ("msg %d"), DispatchActions.
  errors::Result<apb::MsgExecResponse> Exec(const Call& ctx, const apb::MsgExec* msg) const;
  // Self, the addresses, an empty type URL ("missing msg method name"),
  // DeleteGrant. An expired grant not yet pruned can be revoked. The type
  // URL is not checked further: any text is looked up as it is.
  errors::Result<apb::MsgRevokeResponse> Revoke(const Call& ctx, const apb::MsgRevoke* msg) const;

 private:
  Keeper keeper_;
};

std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper);
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server);

}  // namespace framework::x::authz::keeper

#endif  // FRAMEWORK_X_AUTHZ_KEEPER_MSG_SERVER_H_
