/*
 * Converts authorisations, grants and messages between their C++ form and protobuf. On the way in,
 * PackAuthorization turns an authorisation into an Any, which NewGrant and NewMsgGrant place in a
 * grant. On the way out, the Any is resolved through the registry and the result must prove to be
 * an Authorization. Nothing is kept between calls, and failures come back as results, except in
 * NewMsgExec, which throws.
 */
#include "framework/x/authz/grant.h"

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>

#include <algorithm>
#include <cctype>

#include "framework/codec/proto_codec.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/tx/tx.h"
#include "framework/x/authz/errors.h"

namespace framework::x::authz {

using framework::types::ErrInvalidRequest;
using framework::types::ErrInvalidType;
using framework::types::ErrPackAny;

namespace {

// RFC 3339 to whole seconds, in the time's own offset.
std::string RFC3339Seconds(const Time& t) {
  // The sign is taken off before dividing so that it appears once. An offset of -19800 seconds
  // gives a = 19800, hours 5 and minutes 330 % 60 = 30, printed as "-05:30".
  const auto c = t.ToCivil();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                c.second);
  const int32_t off = t.Offset();
  if (off == 0) return out + "Z";
  const int32_t a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

}  // namespace

// Looks at neither argument, so matching the message's type against MsgTypeURL() is left to the
// caller.
errors::Result<AcceptResponse> GenericAuthorization::Accept(const core::RequestContext&,
                                                            const google::protobuf::Message&) const {
  AcceptResponse r;
  r.Accept = true;
  return r;
}

errors::Error GenericAuthorization::ValidateBasic() const {
  if (msg_->msg().empty()) return errors::New("msg type cannot be empty");
  return {};
}

GenericAuthorization NewGenericAuthorization(std::string msgTypeURL) {
  apb::GenericAuthorization m;
  m.set_msg(std::move(msgTypeURL));
  return GenericAuthorization(std::move(m));
}

bool EqualFold(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal is given no end for b and would read past a shorter
  // one. The casts are needed because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// For MsgGrant this gives "/halvoro.authz.v1beta1.MsgGrant".
std::string MsgTypeURL(const google::protobuf::Message& msg) { return "/" + msg.GetDescriptor()->full_name(); }

errors::Result<google::protobuf::Any> PackAuthorization(const Authorization* a, const char* verb) {
  // A null pointer and an authorisation without a message end in the same error; `verb` changes
  // only its wording.
  const google::protobuf::Message* m = a != nullptr ? a->AsMessage() : nullptr;
  if (m == nullptr) return errors::Fail(ErrPackAny.Wrapf("{} proto marshal <nil>", verb));
  google::protobuf::Any any;
  any.set_type_url(MsgTypeURL(*m));
  std::string bytes;
  if (!m->SerializeToString(&bytes)) return errors::Fail(ErrPackAny.Wrapf("{} proto marshal {}", verb, m->GetTypeName()));
  any.set_value(std::move(bytes));
  return any;
}

// Only the instant is stored; the time's own offset is lost.
void SetExpiration(google::protobuf::Timestamp* out, const Time& t) {
  out->set_seconds(t.UnixSeconds());
  out->set_nanos(t.Nanosecond());
}

// No value means the grant never expires, which differs from a timestamp that is present but zero.
std::optional<Time> GrantExpiration(const Grant& g) {
  if (!g.has_expiration()) return std::nullopt;
  return Time::Unix(g.expiration().seconds(), g.expiration().nanos());
}

std::optional<Time> GrantExpiration(const GrantAuthorization& g) {
  if (!g.has_expiration()) return std::nullopt;
  return Time::Unix(g.expiration().seconds(), g.expiration().nanos());
}

errors::Result<Grant> NewGrant(const Time& blockTime, const Authorization* a, const std::optional<Time>& expiration) {
  // Equality is refused too: at block time 100 an expiration of 100 fails and 101 passes. This
  // runs before packing, so a bad time is reported even when the authorisation is null as well.
  if (expiration && *expiration <= blockTime) {
    return errors::Fail(ErrInvalidExpirationTime.Wrapf("expiration must be after the current block time ({}), got {}",
                                                       RFC3339Seconds(blockTime), RFC3339Seconds(*expiration)));
  }
  auto any = PackAuthorization(a);
  if (!any) return errors::Fail(any.error());
  Grant g;
  *g.mutable_authorization() = std::move(*any);
  if (expiration) SetExpiration(g.mutable_expiration(), *expiration);
  return g;
}

errors::Result<AuthorizationPtr> UnpackAuthorization(const google::protobuf::Any& pany,
                                                     const codec::types::AnyUnpacker& unpacker) {
  // Only an Any with both parts empty counts as absent; bytes without a type URL go on to the
  // unpacker.
  if (pany.type_url().empty() && pany.value().empty()) {
    return errors::Fail(ErrInvalidType.Wrap("authorization is nil"));
  }
  codec::types::Any any = codec::FromProtoAny(pany);
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = unpacker.UnpackAny(any, AuthorizationInterface(), &slot)) return errors::Fail(err);
  // The unpacker may report success without filling the slot, so the value cached on the Any is
  // tried before giving up.
  if (!slot) slot = any.GetCachedValue();
  if (!slot) return errors::Fail(ErrInvalidType.Wrap("authorization is nil"));
  // Resolving under the interface does not prove the C++ type, hence this second check, whose
  // error names the type found.
  auto a = std::dynamic_pointer_cast<const Authorization>(slot);
  if (!a) {
    const auto* m = slot->AsMessage();
    return errors::Fail(ErrInvalidType.Wrapf("expected authz.Authorization, got {}",
                                             m != nullptr ? m->GetTypeName() : std::string("<nil>")));
  }
  return a;
}

errors::Result<AuthorizationPtr> GetAuthorization(const Grant& g, const codec::types::AnyUnpacker& unpacker) {
  if (!g.has_authorization()) return errors::Fail(ErrInvalidType.Wrap("authorization is nil"));
  return UnpackAuthorization(g.authorization(), unpacker);
}

// Gives the same errors as UnpackAuthorization for absent or wrong types, but hands the grant's
// own type URL and bytes to the registry without building a codec Any. There is therefore no
// cached value to fall back on.
errors::Result<AuthorizationPtr> GetStoredAuthorization(const Grant& g, const codec::types::InterfaceRegistry& reg) {
  if (!g.has_authorization() || (g.authorization().type_url().empty() && g.authorization().value().empty())) {
    return errors::Fail(ErrInvalidType.Wrap("authorization is nil"));
  }
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = reg.UnpackWalkedValue(g.authorization().type_url(), g.authorization().value(),
                                       AuthorizationInterface(), &slot)) {
    return errors::Fail(err);
  }
  if (!slot) return errors::Fail(ErrInvalidType.Wrap("authorization is nil"));
  auto a = std::dynamic_pointer_cast<const Authorization>(slot);
  if (!a) {
    const auto* m = slot->AsMessage();
    return errors::Fail(ErrInvalidType.Wrapf("expected authz.Authorization, got {}",
                                             m != nullptr ? m->GetTypeName() : std::string("<nil>")));
  }
  return a;
}

errors::Error ValidateBasic(const Grant& g, const codec::types::AnyUnpacker& unpacker) {
  auto a = GetAuthorization(g, unpacker);
  if (!a) return a.error();
  return (*a)->ValidateBasic();
}

errors::Error SetAuthorization(apb::MsgGrant& msg, const Authorization* a) {
  // Packing comes before any write, so on failure msg keeps the authorisation it had.
  auto any = PackAuthorization(a, "can't");
  if (!any) return any.error();
  *msg.mutable_grant()->mutable_authorization() = std::move(*any);
  return {};
}

// Has no block time to compare with, so unlike NewGrant it accepts an expiration that has already
// passed.
errors::Result<apb::MsgGrant> NewMsgGrant(const AccAddress& granter, const AccAddress& grantee,
                                          const Authorization* a, const std::optional<Time>& expiration) {
  apb::MsgGrant m;
  m.set_granter(granter.String());
  m.set_grantee(grantee.String());
  if (expiration) SetExpiration(m.mutable_grant()->mutable_expiration(), *expiration);
  if (auto err = SetAuthorization(m, a)) return errors::Fail(err);
  return m;
}

apb::MsgRevoke NewMsgRevoke(const AccAddress& granter, const AccAddress& grantee, std::string msgTypeURL) {
  apb::MsgRevoke m;
  m.set_granter(granter.String());
  m.set_grantee(grantee.String());
  m.set_msg_type_url(std::move(msgTypeURL));
  return m;
}

apb::MsgExec NewMsgExec(const AccAddress& grantee, const std::vector<MsgPtr>& msgs) {
  apb::MsgExec m;
  m.set_grantee(grantee.String());
  for (const auto& msg : msgs) {
    // A null or unserialisable message throws instead of returning an error, so callers must pass
    // complete messages.
    if (msg == nullptr) throw errors::Panic(ErrPackAny.Wrap("cannot pack a nil message"));
    auto* any = m.add_msgs();
    any->set_type_url(MsgTypeURL(*msg));
    std::string bytes;
    if (!msg->SerializeToString(&bytes)) throw errors::Panic(ErrPackAny.Wrapf("cannot proto marshal {}", msg->GetTypeName()));
    any->set_value(std::move(bytes));
  }
  return m;
}

errors::Result<std::vector<MsgPtr>> GetMessages(const apb::MsgExec& msg, const codec::types::AnyUnpacker& unpacker) {
  std::vector<MsgPtr> out;
  out.reserve(static_cast<size_t>(msg.msgs_size()));
  for (const auto& pany : msg.msgs()) {
    codec::types::Any any = codec::FromProtoAny(pany);
    std::shared_ptr<const codec::types::CachedValue> slot;
    const google::protobuf::Message* m = nullptr;
    // UnpackAny returns an error that tests true on failure, so the negation means success. The
    // registry's own error is dropped: an empty URL, an unknown type and undecodable bytes all get
    // the one message below, and a single such entry fails the whole list.
    if (!pany.type_url().empty() && !unpacker.UnpackAny(any, framework::types::tx::MsgInterface(), &slot)) {
      if (!slot) slot = any.GetCachedValue();
      m = slot ? slot->AsMessage() : nullptr;
    }
    if (m == nullptr) {
      return errors::Fail(ErrInvalidRequest.Wrap("messages contains *types.Any which is not a sdk.MsgRequest"));
    }
    // Shares ownership with slot while pointing at the message inside it, so the message stays
    // alive after this iteration's locals are gone.
    out.push_back(MsgPtr(slot, m));
  }
  return out;
}

// Stops at the first faulty entry, and an entry lacking both addresses is reported for its
// grantee. An empty list passes.
errors::Error ValidateGenesis(const GenesisState& gs) {
  for (int i = 0; i < gs.authorization_size(); ++i) {
    const auto& a = gs.authorization(i);
    if (a.grantee().empty()) return errors::Newf("authorization: {}, missing grantee", i);
    if (a.granter().empty()) return errors::Newf("authorization: {},missing granter", i);
  }
  return {};
}

// All three parameters are strings, so a swapped granter and grantee would compile unnoticed; the
// order is type, granter, grantee, as in NewEventRevoke.
apb::EventGrant NewEventGrant(std::string msgTypeURL, std::string granter, std::string grantee) {
  apb::EventGrant e;
  e.set_msg_type_url(std::move(msgTypeURL));
  e.set_granter(std::move(granter));
  e.set_grantee(std::move(grantee));
  return e;
}

apb::EventRevoke NewEventRevoke(std::string msgTypeURL, std::string granter, std::string grantee) {
  apb::EventRevoke e;
  e.set_msg_type_url(std::move(msgTypeURL));
  e.set_granter(std::move(granter));
  e.set_grantee(std::move(grantee));
  return e;
}

}  // namespace framework::x::authz
