// Generic authorisations, grants and their authorisations, the messages,
// genesis validation, the events and the registered errors.
#include "framework/x/authz/grant.h"

#include <gtest/gtest.h>

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/errors/status.h"
#include "framework/types/context.h"
#include "framework/types/events.h"
#include "framework/types/tx/tx.h"
#include "framework/x/authz/codec.h"
#include "framework/x/authz/errors.h"
#include "framework/x/bank/types/codec.h"
#include "framework/x/bank/types/send_authorization.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::authz {
namespace {

constexpr char kSend[] = "/halvoro.bank.v1beta1.MsgSend";
// 20 bytes of 0x01 and of 0x02 under "halvoro" (computed outside the code
// under test).
constexpr char kAddr1[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
constexpr char kAddr2[] = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";

// The Msg interface is registered here by hand, and the two module registrations then add their
// messages under it. The bank's registration also brings the send authorisation that several tests
// resolve.
std::shared_ptr<codec::types::InterfaceRegistry> Registry() {
  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
  RegisterModuleInterfaces(*reg);
  bank::types::RegisterInterfaces(*reg);
  return reg;
}

// No error becomes the empty string, so success and failure can be checked by the same comparison.
std::string Text(const errors::Error& e) { return e ? e.Message() : ""; }

TEST(AuthzTypes, GenericAuthorization) {
  EXPECT_EQ(Text(NewGenericAuthorization("").ValidateBasic()), "msg type cannot be empty");
  // Code 1 is not one of the module's registered codes, which start at 2 in the table of
  // EventsAndErrors. This error is a plain one.
  EXPECT_EQ(errors::ACIInfo(NewGenericAuthorization("").ValidateBasic(), false).code, 1u);
  // Only an empty URL is refused. One that names no registered type passes, so validation says
  // nothing about whether the message exists.
  EXPECT_EQ(Text(NewGenericAuthorization("/not.a.Type").ValidateBasic()), "");
  auto g = NewGenericAuthorization(kSend);
  EXPECT_EQ(g.MsgTypeURL(), kSend);
  // The message is of another type than the one authorised, and Accept still agrees. It does not
  // compare types, so the caller has to find the authorisation by the message's URL before asking
  // it.
  halvoro::bank::v1beta1::MsgMultiSend other;
  auto r = g.Accept(framework::types::Context(), other);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Accept);
  EXPECT_FALSE(r->Delete);
  // With Delete false and Updated null there is nothing to remove or write back: using a generic
  // authorisation does not consume it.
  EXPECT_EQ(r->Updated, nullptr);
}

TEST(AuthzTypes, NewGrantAndItsAuthorization) {
  auto reg = Registry();
  const Time now = Time::Unix(1'700'000'000, 0);
  const auto g = NewGenericAuthorization(kSend);
  // The cases stand around the block time of 1,700,000,000 s. Equal to it or a second before is
  // refused, a single nanosecond after is enough, and no expiration at all is allowed.
  struct Case {
    std::string name;
    std::optional<Time> exp;
    std::string err;
  } cases[] = {
      {"equal to the block time", now,
       "expiration must be after the current block time (2023-11-14T22:13:20Z), got 2023-11-14T22:13:20Z: expiration "
       "time of authorization should be more than current time"},
      {"a second before", Time::Unix(1'699'999'999, 0),
       "expiration must be after the current block time (2023-11-14T22:13:20Z), got 2023-11-14T22:13:19Z: expiration "
       "time of authorization should be more than current time"},
      {"a nanosecond after", Time::Unix(1'700'000'000, 1), ""},
      {"none", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto grant = NewGrant(now, &g, c.exp);
    EXPECT_EQ(grant.has_value() ? "" : grant.error().Message(), c.err);
    // A refused case has no grant to look into, and its text has already been compared.
    if (!grant) continue;
    // An absent expiration must come back as absent and not as a zero time, which would read as
    // long expired.
    EXPECT_EQ(GrantExpiration(*grant), c.exp);
    auto a = GetAuthorization(*grant, *reg);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_EQ((*a)->MsgTypeURL(), kSend);
    EXPECT_FALSE(ValidateBasic(*grant, *reg));
  }
  // The wording is "cannot" here and "can't" from NewMsgGrant, so the two texts are pinned
  // separately.
  EXPECT_EQ(Text(NewGrant(now, nullptr, std::nullopt).error()),
            "cannot proto marshal <nil>: failed packing protobuf message to Any");

  // A grant with no authorisation set is an error and not a crash, and ValidateBasic passes on the
  // text of GetAuthorization unchanged.
  Grant empty;
  EXPECT_EQ(Text(GetAuthorization(empty, *reg).error()), "authorization is nil: invalid type");
  EXPECT_EQ(Text(ValidateBasic(empty, *reg)), "authorization is nil: invalid type");
  // A registered message that is no authorisation.
  Grant wrong;
  // The registry knows this URL, but under the Msg interface and not under Authorization. The
  // empty value would parse as a MsgSend, so the refusal rests on the interface alone.
  wrong.mutable_authorization()->set_type_url(kSend);
  EXPECT_FALSE(GetAuthorization(wrong, *reg).has_value());
  // The send authorisation resolves through the bank's registration.
  auto send = bank::types::NewSendAuthorization(framework::types::Coins{framework::types::NewInt64Coin("stake", 5)}, {});
  auto sg = NewGrant(now, &send, std::nullopt);
  ASSERT_TRUE(sg.has_value());
  auto sa = GetAuthorization(*sg, *reg);
  ASSERT_TRUE(sa.has_value());
  // The concrete bank class must come back, since its limits would be lost if the grant resolved
  // to a generic authorisation.
  EXPECT_NE(dynamic_cast<const bank::types::SendAuthorization*>(sa->get()), nullptr);
}

TEST(AuthzTypes, Messages) {
  auto reg = Registry();
  const AccAddress a(core::Bytes(20, '\x01')), b(core::Bytes(20, '\x02'));
  const auto g = NewGenericAuthorization(kSend);
  auto m = NewMsgGrant(a, b, &g, Time::Unix(1'700'000'000, 0));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->granter(), kAddr1);
  EXPECT_EQ(m->grantee(), kAddr2);
  EXPECT_EQ(m->grant().authorization().type_url(), "/halvoro.authz.v1beta1.GenericAuthorization");
  EXPECT_EQ(m->grant().expiration().seconds(), 1'700'000'000);
  EXPECT_EQ(Text(NewMsgGrant(a, b, nullptr, std::nullopt).error()),
            "can't proto marshal <nil>: failed packing protobuf message to Any");

  // The URL is taken as given: building a revocation checks nothing and cannot fail.
  auto r = NewMsgRevoke(a, b, "anything at all");
  EXPECT_EQ(r.msg_type_url(), "anything at all");

  auto send = std::make_shared<halvoro::bank::v1beta1::MsgSend>();
  // The other fields stay empty, which shows that packing and resolving do not validate the
  // message inside.
  send->set_from_address(a.String());
  auto exec = NewMsgExec(b, {send, std::make_shared<apb::MsgRevoke>(r)});
  EXPECT_EQ(exec.grantee(), b.String());
  auto msgs = GetMessages(exec, *reg);
  ASSERT_TRUE(msgs.has_value());
  // Messages come back in the order they were packed, so the send is at index 0 and the revocation
  // at index 1.
  ASSERT_EQ(msgs->size(), 2u);
  EXPECT_EQ(dynamic_cast<const halvoro::bank::v1beta1::MsgSend&>(*(*msgs)[0]).from_address(), a.String());
  // An element that does not resolve as a message.
  exec.add_msgs()->set_type_url("/no.such.Msg");
  // One element that does not resolve fails the whole call, although the two before it are good.
  // No partial list is returned.
  EXPECT_EQ(Text(GetMessages(exec, *reg).error()),
            "messages contains *types.Any which is not a sdk.MsgRequest: invalid request");
}

TEST(AuthzTypes, ValidateGenesis) {
  // Entries carry only the two addresses, and these need not be real ones: "a" and "b" pass.
  auto entry = [](const char* granter, const char* grantee) {
    GrantAuthorization g;
    g.set_granter(granter);
    g.set_grantee(grantee);
    return g;
  };
  // The grantee is checked before the granter, so an entry lacking both reports the grantee. The
  // number is the zero-based position of the failing entry: a good entry followed by a bad one
  // gives 1. The texts are compared to the letter, including the space after the comma.
  struct Case {
    std::vector<GrantAuthorization> entries;
    std::string err;
  } cases[] = {
      {{}, ""},
      {{entry("a", "")}, "authorization: 0, missing grantee"},
      {{entry("", "")}, "authorization: 0, missing grantee"},
      {{entry("", "b")}, "authorization: 0,missing granter"},
      {{entry("a", "b"), entry("", "b")}, "authorization: 1,missing granter"},
      // Neither the authorisation nor the expiration is looked at.
      {{entry("a", "b")}, ""},
  };
  for (const auto& c : cases) {
    GenesisState gs;
    for (const auto& e : c.entries) *gs.add_authorization() = e;
    EXPECT_EQ(Text(ValidateGenesis(gs)), c.err);
  }
}

TEST(AuthzTypes, Registrations) {
  auto reg = Registry();
  // The whole list is compared, so another implementation in either module, or a change of order,
  // shows up here.
  EXPECT_EQ(reg->ListImplementations("halvoro.authz.v1beta1.Authorization"),
            (std::vector<std::string>{"/halvoro.authz.v1beta1.GenericAuthorization",
                                      "/halvoro.bank.v1beta1.SendAuthorization"}));
  // The bank's messages are under this interface too, so the test asks only whether the three
  // authz ones are present.
  const auto msgs = reg->ListImplementations("halvoro.base.v1beta1.Msg");
  for (const char* url : {"/halvoro.authz.v1beta1.MsgGrant", "/halvoro.authz.v1beta1.MsgRevoke",
                          "/halvoro.authz.v1beta1.MsgExec"}) {
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), url), msgs.end()) << url;
  }
  codec::LegacyLodex lodex;
  RegisterLegacyLodexCodec(lodex);
  // A failure is turned into text, so it appears in the comparison with its cause. The message is
  // taken by value because the wrapper takes it over.
  auto json = [&](auto msg) {
    codec::legacy::ProtoObject<decltype(msg)> obj(std::move(msg));
    auto r = lodex.MarshalJSON(obj);
    return r ? *r : "error: " + r.error().Message();
  };
  // Only the granter is set. Empty string fields are left out of the JSON, so the grantee and the
  // type URL do not appear in the expected text.
  apb::MsgRevoke revoke;
  revoke.set_granter("g");
  apb::MsgGrant grant;
  // Written by hand: the grant is never omitted, even empty.
  EXPECT_EQ(json(revoke), R"({"type":"halvoro-sdk/MsgRevoke","value":{"granter":"g"}})");
  EXPECT_EQ(json(grant), R"({"type":"halvoro-sdk/MsgGrant","value":{"grant":{}}})");
  EXPECT_EQ(json(NewGenericAuthorization("/a.B").Proto()),
            R"({"type":"halvoro-sdk/GenericAuthorization","value":{"msg":"/a.B"}})");
}

TEST(AuthzTypes, EventsAndErrors) {
  auto e = framework::types::TypedEventToEvent(NewEventGrant(kSend, "G", "E"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Type, "halvoro.authz.v1beta1.EventGrant");
  // The arguments are given as URL, granter, grantee, but the attributes come out in alphabetical
  // order of their keys.
  ASSERT_EQ(e->Attributes.size(), 3u);
  EXPECT_EQ(e->Attributes[0].Key, "grantee");
  // Values are JSON, so a string keeps its quotes: E is stored as "E" with both marks, and whoever
  // reads the event has to decode it.
  EXPECT_EQ(e->Attributes[0].Value, "\"E\"");
  EXPECT_EQ(e->Attributes[1].Key, "granter");
  EXPECT_EQ(e->Attributes[1].Value, "\"G\"");
  EXPECT_EQ(e->Attributes[2].Key, "msg_type_url");
  EXPECT_EQ(e->Attributes[2].Value, std::string("\"") + kSend + "\"");
  auto r = framework::types::TypedEventToEvent(NewEventRevoke(kSend, "G", "E"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Type, "halvoro.authz.v1beta1.EventRevoke");

  // Clients recognise an error by codespace and code, so these numbers must stay fixed even if the
  // texts change. The table has gaps, such as between 7 and 9, and a position in it is not a code.
  struct Case {
    const errors::Error& err;
    uint32_t code;
    const char* text;
  } cases[] = {
      {ErrNoAuthorizationFound, 2, "authorization not found"},
      {ErrInvalidExpirationTime, 3, "expiration time of authorization should be more than current time"},
      {ErrUnknownAuthorizationType, 4, "unknown authorization type"},
      {ErrNoGrantKeyFound, 5, "grant key not found"},
      {ErrAuthorizationExpired, 6, "authorization expired"},
      {ErrGranteeIsGranter, 7, "grantee and granter should be different"},
      {ErrAuthorizationNumOfSigners, 9, "authorization can be given to msg with only one signer"},
      {ErrNegativeMaxTokens, 12, "max tokens should be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto info = errors::ACIInfo(c.err, false);
    EXPECT_EQ(info.codespace, "authz");
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(c.err.Message(), c.text);
    // The gRPC status is Unknown for each of these errors, so it does not tell them apart. The
    // codespace and code do.
    EXPECT_EQ(errors::GRPCStatusOf(c.err).code, errors::kGrpcUnknown);
  }
}

}  // namespace
}  // namespace framework::x::authz
