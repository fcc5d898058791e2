/*
 * Turns the three authz messages into keeper calls. Each handler checks the text fields and
 * decodes the addresses; Grant and Exec also resolve packed values through the codec's registry
 * before SaveGrant or DispatchActions takes over. Between calls the server holds nothing but its
 * keeper copy; state is reached through the Context of the call. Handlers write straight into that
 * Context and undo nothing on error, so the caller has to run them on a branch it can drop.
 */
#include "framework/x/authz/keeper/msg_server.h"

#include <algorithm>
#include <cctype>

#include "framework/types/errors.h"
#include "framework/types/msg.h"
#include "framework/x/authz/errors.h"

namespace framework::x::authz::keeper {

using framework::types::ErrInvalidAddress;
using framework::types::ErrInvalidRequest;
using framework::types::ErrInvalidType;
using framework::types::ErrUnauthorized;

namespace {

// The grantee, then the granter, as bytes.
errors::Result<std::pair<AccAddress, AccAddress>> Parties(const Keeper& k, const std::string& grantee,
                                                          const std::string& granter) {
  // With both addresses bad, the grantee's error is the one reported. The pair keeps the argument
  // order of SaveGrant and DeleteGrant; both halves have the same type, so a swap would compile
  // and act on the reverse grant.
  const auto& ac = k.AuthKeeper().AddressCodec();
  auto e = ac.StringToBytes(grantee);
  if (!e) return errors::Fail(ErrInvalidAddress.Wrapf("invalid grantee address: {}", e.error().Message()));
  auto r = ac.StringToBytes(granter);
  if (!r) return errors::Fail(ErrInvalidAddress.Wrapf("invalid granter address: {}", r.error().Message()));
  return std::make_pair(AccAddress(std::move(*e)), AccAddress(std::move(*r)));
}

// A codec without a registry is a wiring mistake that no message can cause, hence a Panic and not
// an error result.
const codec::types::AnyUnpacker& Unpacker(const Keeper& k) {
  const auto* reg = k.Codec().InterfaceRegistry();
  if (reg == nullptr) throw errors::Panic("authz keeper codec has no interface registry");
  return *reg;
}

}  // namespace

errors::Result<apb::MsgGrantResponse> MsgServer::Grant(const Call& call, const apb::MsgGrant* msg) const {
  // Compared as text, before decoding: an address in capitals names the same account as in lower
  // case.
  if (EqualFold(msg->grantee(), msg->granter())) return errors::Fail(ErrGranteeIsGranter);
  auto parties = Parties(keeper_, msg->grantee(), msg->granter());
  if (!parties) return errors::Fail(parties.error());
  const auto& [grantee, granter] = *parties;
  // Runs before the first write, so a grant without an authorisation never creates an account.
  if (auto err = ValidateBasic(msg->grant(), Unpacker(keeper_))) return errors::Fail(err);
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  if (!keeper_.AuthKeeper().HasAccount(ctx, grantee)) {
    if (keeper_.BankKeeperPtr() != nullptr && keeper_.BankKeeperPtr()->BlockedAddr(grantee)) {
      return errors::Fail(ErrUnauthorized.Wrapf("{} is not allowed to receive funds", grantee.String()));
    }
    // Routing and expiration are checked only after this write; when they fail, the new account is
    // still in ctx until the caller drops its branch.
    keeper_.AuthKeeper().CreateAccount(ctx, grantee);
  }
  auto a = GetAuthorization(msg->grant(), Unpacker(keeper_));
  if (!a) return errors::Fail(a.error());
  const std::string t = (*a)->MsgTypeURL();
  // The keeper refers to the router weakly. The locked pointer lives to the end of the if
  // statement, and a router that is gone counts as having no handler.
  if (const auto router = keeper_.Router(); router == nullptr || router->HandlerByTypeURL(t) == nullptr) {
    return errors::Fail(ErrInvalidType.Wrapf("{} doesn't exist.", t));
  }
  // The expiration is compared with the block time in here; without one the grant enters no queue.
  if (auto err = keeper_.SaveGrant(ctx, grantee, granter, **a, GrantExpiration(msg->grant()))) {
    return errors::Fail(err);
  }
  return apb::MsgGrantResponse();
}

errors::Result<apb::MsgRevokeResponse> MsgServer::Revoke(const Call& call, const apb::MsgRevoke* msg) const {
  if (EqualFold(msg->grantee(), msg->granter())) return errors::Fail(ErrGranteeIsGranter);
  auto parties = Parties(keeper_, msg->grantee(), msg->granter());
  if (!parties) return errors::Fail(parties.error());
  if (msg->msg_type_url().empty()) return errors::Fail(ErrInvalidRequest.Wrap("missing msg method name"));
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  if (auto err = keeper_.DeleteGrant(ctx, parties->first, parties->second, msg->msg_type_url())) {
    return errors::Fail(err);
  }
  return apb::MsgRevokeResponse();
}

errors::Result<apb::MsgExecResponse> MsgServer::Exec(const Call& call, const apb::MsgExec* msg) const {
  if (msg->grantee().empty()) return errors::Fail(errors::New("empty address string is not allowed"));
  auto grantee = keeper_.AuthKeeper().AddressCodec().StringToBytes(msg->grantee());
  if (!grantee) {
    return errors::Fail(ErrInvalidAddress.Wrapf("invalid grantee address: {}", grantee.error().Message()));
  }
  if (msg->msgs().empty()) return errors::Fail(ErrInvalidRequest.Wrap("messages cannot be empty"));
  auto msgs = GetMessages(*msg, Unpacker(keeper_));
  if (!msgs) return errors::Fail(msgs.error());
  // All messages are checked before any is dispatched, so a malformed last one keeps the first
  // from running. The index counts from 0: a fault in the third message reads "msg 2".
  for (size_t i = 0; i < msgs->size(); ++i) {
    if (const auto* vb = framework::types::HasValidateBasic(*(*msgs)[i])) {
      if (auto err = (*vb)(*(*msgs)[i])) return errors::Fail(errors::Wrapf(err, "msg {}", i));
    }
  }
  // The call's own Context when it is one: no copy on the execution road.
  const auto* direct = dynamic_cast<const Context*>(call.get());
  // When `direct` is set this is an empty placeholder and ctx refers into `call`; otherwise it
  // owns the unwrapped Context, which must outlive the dispatch.
  const Context unwrapped = direct != nullptr ? Context() : framework::types::UnwrapSDKContext(*call);
  const Context& ctx = direct != nullptr ? *direct : unwrapped;
  auto results = keeper_.DispatchActions(ctx, AccAddress(std::move(*grantee)), *msgs);
  if (!results) return errors::Fail(results.error());
  apb::MsgExecResponse resp;
  for (auto& r : *results) resp.add_results(std::move(r));
  return resp;
}

// The server keeps its own keeper. SetBankKeeper returns a new Keeper, so calling it afterwards
// does not reach a server already built.
std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper) { return std::make_shared<MsgServer>(std::move(keeper)); }

codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server) {
  using codec::Method;
  return codec::ServiceDesc{"halvoro.authz.v1beta1.Msg",
                            {
                                Method<&MsgServer::Grant>(server, "Grant"),
                                Method<&MsgServer::Exec>(server, "Exec"),
                                Method<&MsgServer::Revoke>(server, "Revoke"),
                            },
                            "halvoro/authz/v1beta1/tx.proto"};
}

}  // namespace framework::x::authz::keeper
