// The module's own authorisation (GenericAuthorization), the stored grant,
// the three messages, genesis and the grant and revoke events.
//
// A grant's authorisation is packed in a protobuf Any; it is resolved
// through the interface registry each time it is read, since the bank's
// and staking's kinds are registered by those modules.
#ifndef FRAMEWORK_X_AUTHZ_GRANT_H_
#define FRAMEWORK_X_AUTHZ_GRANT_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/codec/types/interface_registry.h"
#include "framework/core/time.h"
#include "framework/types/address.h"
#include "framework/x/authz/authorization.h"
#include "halvoro/authz/v1beta1/authz.pb.h"
#include "halvoro/authz/v1beta1/event.pb.h"
#include "halvoro/authz/v1beta1/genesis.pb.h"
#include "halvoro/authz/v1beta1/tx.pb.h"

namespace framework::x::authz {

namespace apb = ::halvoro::authz::v1beta1;
using framework::core::Time;
using framework::types::AccAddress;
using Grant = apb::Grant;
using GrantAuthorization = apb::GrantAuthorization;
using GrantQueueItem = apb::GrantQueueItem;
using GenesisState = apb::GenesisState;
using AuthorizationPtr = std::shared_ptr<const Authorization>;
using MsgPtr = std::shared_ptr<const google::protobuf::Message>;

// Any message of the type `msg` names, without limit: Accept never deletes
// or updates the grant.
class GenericAuthorization final : public Authorization {
 public:
  explicit GenericAuthorization(apb::GenericAuthorization msg)
      : msg_(std::make_shared<const apb::GenericAuthorization>(std::move(msg))) {}
  const google::protobuf::Message* AsMessage() const override { return msg_.get(); }
  const apb::GenericAuthorization& Proto() const { return *msg_; }

  std::string MsgTypeURL() const override { return msg_->msg(); }
  errors::Result<AcceptResponse> Accept(const core::RequestContext& ctx,
                                        const google::protobuf::Message& msg) const override;
  // "msg type cannot be empty" (uncoded); the type is not looked up.
  errors::Error ValidateBasic() const override;

 private:
  std::shared_ptr<const apb::GenericAuthorization> msg_;
};

GenericAuthorization NewGenericAuthorization(std::string msgTypeURL);

// Whether two texts are equal ignoring ASCII letter case (the self-grant
// test of the messages and the grant command).
bool EqualFold(std::string_view a, std::string_view b);

// "/" and the message's full name.
std::string MsgTypeURL(const google::protobuf::Message& msg);

// The authorisation in an Any: an absent one is ErrPackAny "cannot proto
// marshal <nil>" (with `verb` "cannot" or "can't").
errors::Result<google::protobuf::Any> PackAuthorization(const Authorization* a, const char* verb = "cannot");

// An expiration not strictly after the block time: ErrInvalidExpirationTime
// "expiration must be after the current block time (%v), got %v", both in
// RFC 3339 to the second.
errors::Result<Grant> NewGrant(const Time& blockTime, const Authorization* a, const std::optional<Time>& expiration);

std::optional<Time> GrantExpiration(const Grant& g);
std::optional<Time> GrantExpiration(const GrantAuthorization& g);
void SetExpiration(google::protobuf::Timestamp* out, const Time& t);

// The authorisation packed in the Any: an empty Any is ErrInvalidType
// "authorization is nil"; a registered type that is no authorisation is
// ErrInvalidType "expected authz.Authorization, got %T"; an unregistered or
// undecodable one is the registry's error.
errors::Result<AuthorizationPtr> UnpackAuthorization(const google::protobuf::Any& any,
                                                     const codec::types::AnyUnpacker& unpacker);
errors::Result<AuthorizationPtr> GetAuthorization(const Grant& g, const codec::types::AnyUnpacker& unpacker);
// As GetAuthorization for a grant read from the store: its Any was packed
// here from a decoded value, so its bytes hold no undeclared fields and are
// read in place.
errors::Result<AuthorizationPtr> GetStoredAuthorization(const Grant& g, const codec::types::InterfaceRegistry& reg);
// As GetAuthorization, then the authorisation's own check.
errors::Error ValidateBasic(const Grant& g, const codec::types::AnyUnpacker& unpacker);

// Addresses as bech32 text; the authorisation packed into the grant.
errors::Result<apb::MsgGrant> NewMsgGrant(const AccAddress& granter, const AccAddress& grantee,
                                          const Authorization* a, const std::optional<Time>& expiration);
// The authorisation into msg.grant: absent is ErrPackAny "can't proto
// marshal <nil>".
errors::Error SetAuthorization(apb::MsgGrant& msg, const Authorization* a);
apb::MsgRevoke NewMsgRevoke(const AccAddress& granter, const AccAddress& grantee, std::string msgTypeURL);
// Every message packed in order; one that cannot be packed panics.
apb::MsgExec NewMsgExec(const AccAddress& grantee, const std::vector<MsgPtr>& msgs);
// The messages of msgs, each resolved as a Msg: one that does not resolve is
// ErrInvalidRequest "messages contains *types.Any which is not a
// sdk.MsgRequest".
errors::Result<std::vector<MsgPtr>> GetMessages(const apb::MsgExec& msg, const codec::types::AnyUnpacker& unpacker);

// Per entry from 0: "authorization: %d, missing grantee", then
// "authorization: %d,missing granter" (both uncoded). Neither the
// authorisation nor the expiration is looked at.
errors::Error ValidateGenesis(const GenesisState& gs);

apb::EventGrant NewEventGrant(std::string msgTypeURL, std::string granter, std::string grantee);
apb::EventRevoke NewEventRevoke(std::string msgTypeURL, std::string granter, std::string grantee);

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_GRANT_H_
