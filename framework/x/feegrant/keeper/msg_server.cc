/*
 * Turns the module's messages into keeper calls: it checks the message texts, decodes the
 * addresses with the account keeper's codec, unwraps the Context from the request and passes the
 * work on. Storage and the grant and revoke events are left to the keeper; the prune event is
 * emitted here. The service description at the end ties the handlers to the names they are served
 * under.
 */
#include "framework/x/feegrant/keeper/msg_server.h"

#include <algorithm>
#include <cctype>

#include "framework/types/errors.h"
#include "framework/types/events.h"
#include "framework/x/feegrant/keys.h"

namespace framework::x::feegrant::keeper {

using framework::types::ErrInvalidAddress;
using framework::types::ErrInvalidRequest;

namespace {

// Sizes are compared first because std::equal reads b for the full length of a. The cast to
// unsigned char is needed since tolower is undefined for negative values other than EOF.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

errors::Result<fpb::MsgGrantAllowanceResponse> MsgServer::GrantAllowance(const Call& call,
                                                                         const fpb::MsgGrantAllowance* msg) const {
  if (EqualFold(msg->grantee(), msg->granter())) {
    return errors::Fail(ErrInvalidAddress.Wrap("cannot self-grant fee authorization"));
  }
  const auto& ac = keeper_.AuthKeeper().AddressCodec();
  // The grantee is decoded first, so when both addresses are bad the error is the grantee's.
  auto grantee = ac.StringToBytes(msg->grantee());
  if (!grantee) return errors::Fail(grantee.error());
  auto granter = ac.StringToBytes(msg->granter());
  if (!granter) return errors::Fail(granter.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  const AccAddress from(std::move(*granter)), to(std::move(*grantee));
  // The keeper repeats this check, but asking here makes a duplicate grant fail as such even when
  // the message's allowance is missing or invalid.
  if (keeper_.GetAllowance(ctx, from, to)) return errors::Fail(ErrInvalidRequest.Wrap("fee allowance already exists"));
  auto allowance = GetFeeAllowanceI(*msg);
  if (!allowance) return errors::Fail(allowance.error());
  // Keeper::GrantAllowance does not call ValidateBasic, so an allowance from a message has to be
  // checked before it is handed over.
  if (auto err = (*allowance)->ValidateBasic()) return errors::Fail(err);
  if (auto err = keeper_.GrantAllowance(ctx, from, to, **allowance)) return errors::Fail(err);
  return fpb::MsgGrantAllowanceResponse();
}

errors::Result<fpb::MsgRevokeAllowanceResponse> MsgServer::RevokeAllowance(const Call& call,
                                                                           const fpb::MsgRevokeAllowance* msg) const {
  // This compares byte for byte, without the case folding used for a grant.
  if (msg->grantee() == msg->granter()) return errors::Fail(ErrInvalidAddress.Wrap("addresses must be different"));
  const auto& ac = keeper_.AuthKeeper().AddressCodec();
  auto grantee = ac.StringToBytes(msg->grantee());
  if (!grantee) return errors::Fail(grantee.error());
  auto granter = ac.StringToBytes(msg->granter());
  if (!granter) return errors::Fail(granter.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  // The keeper's error is passed on unchanged, including not-found for a pair without a grant.
  if (auto err = keeper_.RevokeAllowance(ctx, AccAddress(std::move(*granter)), AccAddress(std::move(*grantee)))) {
    return errors::Fail(err);
  }
  return fpb::MsgRevokeAllowanceResponse();
}

errors::Result<fpb::MsgPruneAllowancesResponse> MsgServer::PruneAllowances(const Call& call,
                                                                           const fpb::MsgPruneAllowances* msg) const {
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  if (auto err = keeper_.RemoveExpiredAllowances(ctx, kMsgPruneLimit)) return errors::Fail(err);
  // The event follows a successful run even when nothing was due, and it carries no count. The
  // pruner's text is neither decoded nor checked.
  ctx.EventManager()->EmitEvent(framework::types::NewEvent("prune_feegrant", {{"pruner", msg->pruner()}}));
  return fpb::MsgPruneAllowancesResponse();
}

// The server owns its keeper by value, so the keeper should be fully set up, bank keeper included,
// before it is passed in.
std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper) { return std::make_shared<MsgServer>(std::move(keeper)); }

codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server) {
  using codec::Method;
  // These names are plain strings that the compiler cannot check against the .proto file. A new
  // handler is not served until it is listed here.
  return codec::ServiceDesc{"halvoro.feegrant.v1beta1.Msg",
                            {
                                Method<&MsgServer::GrantAllowance>(server, "GrantAllowance"),
                                Method<&MsgServer::RevokeAllowance>(server, "RevokeAllowance"),
                                Method<&MsgServer::PruneAllowances>(server, "PruneAllowances"),
                            },
                            "halvoro/feegrant/v1beta1/tx.proto"};
}

}  // namespace framework::x::feegrant::keeper
