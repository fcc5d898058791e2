// The message service "halvoro.slashing.v1beta1.Msg": Unjail and
// UpdateParams over a copy of the keeper.
#ifndef FRAMEWORK_X_SLASHING_KEEPER_MSG_SERVER_H_
#define FRAMEWORK_X_SLASHING_KEEPER_MSG_SERVER_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/slashing/keeper/keeper.h"
#include "framework/x/slashing/types/codec.h"

namespace framework::x::slashing::keeper {

class MsgServer {
 public:
  explicit MsgServer(Keeper keeper) : keeper_(std::move(keeper)) {}
  using Call = core::RequestContextRef;

  // The operator address decoded (the invalid-address error wrapped
  // "validator input address: %s"), then the keeper's unjail.
  errors::Result<slt::MsgUnjailResponse> Unjail(const Call& ctx, const slt::MsgUnjail* msg) const;
  // The authority, the parameter check (not the genesis one), the write.
  errors::Result<slt::MsgUpdateParamsResponse> UpdateParams(const Call& ctx, const slt::MsgUpdateParams* msg) const;

 private:
  Keeper keeper_;
};

std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper);
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server);

}  // namespace framework::x::slashing::keeper

#endif  // FRAMEWORK_X_SLASHING_KEEPER_MSG_SERVER_H_
