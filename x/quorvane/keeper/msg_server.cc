/*
 * Handles the module's two messages through a keeper and describes them as a service for
 * registration. UpdateParams decodes the sender, compares it with the authority, validates and
 * then writes; the first failing step ends the call, so the store is touched last. CreatePrintJob
 * just decodes the creator's address.
 */
#include "x/quorvane/keeper/msg_server.h"

#include <string>

namespace x::quorvane::keeper {

errors::Result<qtx::MsgUpdateParamsResponse> MsgServer::UpdateParams(const Call& ctx,
                                                                       const qtx::MsgUpdateParams* msg) const {
  auto authority = keeper_.GetAddressCodec().StringToBytes(msg->authority());
  if (!authority) return errors::Fail(errors::Wrap(authority.error(), "invalid authority address"));
  // Compared as decoded bytes, not as text, so different spellings that decode to the same account
  // are equal.
  if (*authority != keeper_.GetAuthority()) {
    // The keeper's authority rendered at construction, so this succeeds;
    // a failure would only leave the expected address blank.
    std::string expected = keeper_.GetAddressCodec().BytesToString(keeper_.GetAuthority()).value_or("");
    return errors::Fail(types::ErrInvalidSigner.Wrapf("invalid authority; expected {}, got {}", expected,
                                                      msg->authority()));
  }
  if (auto err = types::ValidateParams(msg->params())) return errors::Fail(err);
  // Replaces the whole record: a field the message leaves unset goes back to its default instead
  // of keeping the stored value.
  if (auto err = keeper_.Params.Set(*ctx, msg->params())) return errors::Fail(err);
  return qtx::MsgUpdateParamsResponse();
}

errors::Result<qtx::MsgCreatePrintJobResponse> MsgServer::CreatePrintJob(const Call& /*ctx*/,
                                                                           const qtx::MsgCreatePrintJob* msg) const {
  auto creator = keeper_.GetAddressCodec().StringToBytes(msg->creator());
  if (!creator) return errors::Fail(errors::Wrap(creator.error(), "invalid creator address"));
  return qtx::MsgCreatePrintJobResponse();
}

std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper) { return std::make_shared<MsgServer>(std::move(keeper)); }

framework::codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server) {
  using framework::codec::Method;
  // The method names are plain strings beside the member pointers, so renaming a method means
  // changing both.
  return framework::codec::ServiceDesc{"quorvane.quorvane.v1.Msg",
                                       {
                                           Method<&MsgServer::UpdateParams>(server, "UpdateParams"),
                                           Method<&MsgServer::CreatePrintJob>(server, "CreatePrintJob"),
                                       },
                                       "quorvane/quorvane/v1/tx.proto"};
}

}  // namespace x::quorvane::keeper
