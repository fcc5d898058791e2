/*
 * Turns the two slashing messages into keeper calls and describes them to the message router. Each
 * handler stops at its first error and returns it, so the keeper's write comes only after the
 * checks made here have passed. The service descriptor shares ownership of one server, whose
 * keeper copy opens the store from the context of each call.
 */
#include "framework/x/slashing/keeper/msg_server.h"

#include "framework/types/errors.h"
#include "framework/types/helpers.h"

namespace framework::x::slashing::keeper {

errors::Result<slt::MsgUnjailResponse> MsgServer::Unjail(const Call& call, const slt::MsgUnjail* msg) const {
  auto val = keeper_.Staking().ValidatorAddressCodec().StringToBytes(msg->validator_addr());
  if (!val) {
    return errors::Fail(framework::types::ErrInvalidAddress.Wrapf("validator input address: {}", val.error().Message()));
  }
  // The keeper takes the raw operator bytes, so the text form ends here.
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  if (auto err = keeper_.Unjail(ctx, *val)) return errors::Fail(err);
  return slt::MsgUnjailResponse();
}

errors::Result<slt::MsgUpdateParamsResponse> MsgServer::UpdateParams(const Call& call,
                                                                     const slt::MsgUpdateParams* msg) const {
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  const auto& params = ctx.ConsensusParams();
  // Consensus parameters may be absent from the context; the check then gets a null pointer along
  // with the keeper's own authority.
  if (auto err = framework::types::ValidateAuthority(params ? params.get() : nullptr, keeper_.GetAuthority(),
                                                     msg->authority())) {
    return errors::Fail(err);
  }
  // SetParams does not validate, so a bad record has to be stopped here before it is stored.
  if (auto err = slt::Validate(msg->params())) return errors::Fail(err);
  if (auto err = keeper_.SetParams(ctx, msg->params())) return errors::Fail(err);
  return slt::MsgUpdateParamsResponse();
}

std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper) { return std::make_shared<MsgServer>(std::move(keeper)); }

codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server) {
  using codec::Method;
  // The names must match the service in the proto file given last.
  return codec::ServiceDesc{"halvoro.slashing.v1beta1.Msg",
                            {
                                Method<&MsgServer::Unjail>(server, "Unjail"),
                                Method<&MsgServer::UpdateParams>(server, "UpdateParams"),
                            },
                            "halvoro/slashing/v1beta1/tx.proto"};
}

}  // namespace framework::x::slashing::keeper
