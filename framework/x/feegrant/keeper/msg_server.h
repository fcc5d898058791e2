// The message service "halvoro.feegrant.v1beta1.Msg": GrantAllowance,
// RevokeAllowance and PruneAllowances over a copy of the keeper.
#ifndef FRAMEWORK_X_FEEGRANT_KEEPER_MSG_SERVER_H_
#define FRAMEWORK_X_FEEGRANT_KEEPER_MSG_SERVER_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/feegrant/keeper/keeper.h"

namespace framework::x::feegrant::keeper {

class MsgServer {
 public:
  explicit MsgServer(Keeper keeper) : keeper_(std::move(keeper)) {}
  using Call = core::RequestContextRef;

  // A grantee text equal to the granter's ignoring case ("cannot self-grant
  // fee authorization") before any decoding; the grantee, then the granter
  // decoded; an existing grant; the allowance and its check; the keeper.
  errors::Result<fpb::MsgGrantAllowanceResponse> GrantAllowance(const Call& ctx,
                                                                const fpb::MsgGrantAllowance* msg) const;
  // Identical texts ("addresses must be different"), the addresses, the
  // removal.
  errors::Result<fpb::MsgRevokeAllowanceResponse> RevokeAllowance(const Call& ctx,
                                                                  const fpb::MsgRevokeAllowance* msg) const;
  // Anyone may prune: up to 75 due grants, then "prune_feegrant" with the
  // pruner's text.
  errors::Result<fpb::MsgPruneAllowancesResponse> PruneAllowances(const Call& ctx,
                                                                  const fpb::MsgPruneAllowances* msg) const;

 private:
  Keeper keeper_;
};

std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper);
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server);

}  // namespace framework::x::feegrant::keeper

#endif  // FRAMEWORK_X_FEEGRANT_KEEPER_MSG_SERVER_H_
