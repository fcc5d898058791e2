// The bank's codec registrations: each type in Lodex JSON under its name,
// and the type URLs the interface registry resolves after registration.
#include "framework/x/bank/types/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/types/tx/tx.h"
#include "framework/x/authz/authorization.h"
#include "framework/x/bank/types/send_authorization.h"
#include "halvoro/bank/v1beta1/authz.pb.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::bank::types {
namespace {

namespace bpb = ::halvoro::bank::v1beta1;
using codec::legacy::ProtoObject;

// Returns a failure as "error: ..." text, so a type that cannot be encoded shows up as a mismatch
// against the wanted JSON. The message is taken by value, which leaves the caller's own copy
// intact.
template <class T>
std::string LodexJSON(const codec::LegacyLodex& cdc, T msg) {
  ProtoObject<T> obj(std::move(msg));
  auto r = cdc.MarshalJSON(obj);
  return r ? *r : "error: " + r.error().Message();
}

// An entry with enabled false encodes without that field: Entry("stake", false) becomes
// {"denom":"stake"}, so a missing "enabled" stands for false.
bpb::SendEnabled Entry(const std::string& d, bool e) {
  bpb::SendEnabled s;
  s.set_denom(d);
  s.set_enabled(e);
  return s;
}

// Each message is filled in part, so the wanted texts also pin down how empty fields behave:
// "coins", "outputs" and "spend_limit" are written as [], while an empty send_enabled list inside
// Params is dropped.
TEST(BankCodec, EachTypeUnderItsLodexName) {
  codec::LegacyLodex cdc;
  RegisterLegacyLodexCodec(cdc);

  bpb::MsgSend send;
  send.set_from_address("a1");
  send.set_to_address("b2");
  // c points into send, which owns the coin.
  auto* c = send.add_amount();
  c->set_denom("stake");
  c->set_amount("7");
  bpb::MsgMultiSend multi;
  multi.add_inputs()->set_address("a1");
  bpb::MsgUpdateParams update;
  update.set_authority("gov");
  update.mutable_params()->set_default_send_enabled(true);
  bpb::MsgSetSendEnabled set;
  set.set_authority("gov");
  *set.add_send_enabled() = Entry("stake", false);
  set.add_use_default_for("lumo");
  bpb::SendAuthorization auth;
  auth.add_allow_list("b2");
  // Encoded by itself, Params gets its own type name; inside MsgUpdateParams it is written bare,
  // with no "type" wrapper.
  bpb::Params params;
  params.set_default_send_enabled(true);

  // Written by hand from the records' declarations: fields in declaration
  // order, empty ones left out unless they are marked never to be omitted.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"MsgSend", LodexJSON(cdc, send),
       R"({"type":"halvoro-sdk/MsgSend","value":{"from_address":"a1","to_address":"b2",)"
       R"("amount":[{"denom":"stake","amount":"7"}]}})"},
      {"MsgMultiSend", LodexJSON(cdc, multi),
       R"({"type":"halvoro-sdk/MsgMultiSend","value":{"inputs":[{"address":"a1","coins":[]}],"outputs":[]}})"},
      {"MsgUpdateParams", LodexJSON(cdc, update),
       R"({"type":"halvoro-sdk/x/bank/MsgUpdateParams","value":{"authority":"gov",)"
       R"("params":{"default_send_enabled":true}}})"},
      {"MsgSetSendEnabled", LodexJSON(cdc, set),
       R"({"type":"halvoro-sdk/MsgSetSendEnabled","value":{"authority":"gov",)"
       R"("send_enabled":[{"denom":"stake"}],"use_default_for":["lumo"]}})"},
      {"SendAuthorization", LodexJSON(cdc, auth),
       R"({"type":"halvoro-sdk/SendAuthorization","value":{"spend_limit":[],"allow_list":["b2"]}})"},
      {"Params", LodexJSON(cdc, params),
       R"({"type":"halvoro-sdk/x/bank/Params","value":{"default_send_enabled":true}})"},
  };
  // The encodings were all made while the table was being built, so a message changed from here on
  // would not affect the comparison.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.got, k.want);
  }
}

// Sets up the interface names first, then lets authz and the bank register, and reads the result
// back by name, by type URL and by unpacking an Any.
TEST(BankCodec, InterfaceRegistrations) {
  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
  reg->RegisterInterface("halvoro.tx.v1beta1.MsgResponse", framework::types::tx::MsgResponseInterface());
  authz::RegisterInterfaces(*reg);
  RegisterInterfaces(*reg);

  // Three of these URLs are registered one by one and MsgSetSendEnabled through the service
  // descriptor, so both routes are covered. The check is for membership, which leaves room for
  // other messages in the list.
  const auto msgs = reg->ListImplementations("halvoro.base.v1beta1.Msg");
  for (const char* url : {"/halvoro.bank.v1beta1.MsgSend", "/halvoro.bank.v1beta1.MsgMultiSend",
                          "/halvoro.bank.v1beta1.MsgUpdateParams", "/halvoro.bank.v1beta1.MsgSetSendEnabled"}) {
    SCOPED_TRACE(url);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), url), msgs.end());
    EXPECT_TRUE(reg->Resolve(url));
  }
  const auto responses = reg->ListImplementations("halvoro.tx.v1beta1.MsgResponse");
  // The bank lists no response types itself; this one can be found because the service descriptor
  // was registered.
  EXPECT_NE(std::find(responses.begin(), responses.end(), "/halvoro.bank.v1beta1.MsgSetSendEnabledResponse"),
            responses.end());
  // Compared as a whole list, so a second Authorization implementation registered by either call
  // would fail here.
  EXPECT_EQ(reg->ListImplementations("halvoro.authz.v1beta1.Authorization"),
            std::vector<std::string>{"/halvoro.bank.v1beta1.SendAuthorization"});

  // An Any of the authorisation unpacks to the bank's implementation.
  auto auth = std::make_shared<bpb::SendAuthorization>();
  auth->add_allow_list("b2");
  auto any = codec::types::NewAnyWithValue(auth).value();
  // Drops the cached object, leaving the unpack below just the encoded bytes to work from.
  any.SetCachedValue(nullptr);
  std::shared_ptr<const codec::types::CachedValue> slot;
  ASSERT_FALSE(reg->UnpackAny(any, authz::AuthorizationInterface(), &slot));
  // SendAuthorization here is the bank's own class, not the bpb message, so a non-null cast shows
  // that the registered converter ran.
  auto* impl = dynamic_cast<const SendAuthorization*>(slot.get());
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->Proto().allow_list(0), "b2");
}

}  // namespace
}  // namespace framework::x::bank::types
