// The staking registrations: every message packs and unpacks by its type
// URL, signs in legacy Lodex JSON under its name (documents written by
// hand), the stake authorisation resolves as an Authorization, and the
// Lodex codec knows the names.
#include "framework/x/staking/types/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/coin_proto.h"
#include "framework/types/tx/tx.h"
#include "framework/x/authz/authorization.h"
#include "framework/x/staking/types/authz.h"
#include "framework/x/staking/types/msg.h"
#include "framework/x/tx/signing/lodexjson/encoder.h"
#include "framework/x/tx/signing/lodexjson/lodexjson.h"
#include "halvoro/staking/v1beta1/query.pb.h"
#include "halvoro/query/v1/query.pb.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::x::staking::types {
namespace {

namespace ft = ::framework::types;
namespace spb = ::halvoro::staking::v1beta1;
using math::LegacyMustNewDecFromStr;

// An Ed25519 public key of 32 equal bytes, so that the samples and their expected JSON are the
// same on each run.
PubKeyPtr Key() { return crypto::keys::NewPubKey(crypto::keys::kEd25519, core::Bytes(32, '\x01')); }
// The JSON of the key that Key returns; the two must change together.
constexpr char kKeyJSON[] = R"({"type":"olvenar/PubKeyEd25519","value":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="})";

// One message with what both codecs are expected to make of it. The message is held by shared_ptr
// because NewAnyWithValue is handed it in that form.
struct Sample {
  std::shared_ptr<google::protobuf::Message> msg;
  std::string url;
  std::string json;  // its Lodex JSON inside a sign document
};

// One sample of each of the eight messages, used by the packing test and the signing test. The
// expected JSON is written out by hand and not produced by the code under test, so a change of
// field name, order or number format shows up as a difference.
std::vector<Sample> Samples() {
  const ft::Coin five = ft::NewInt64Coin("stake", 5);
  // The description has only a moniker; its empty fields do not appear in the expected JSON.
  auto create = NewMsgCreateValidator("v1", Key(), five, NewDescription("m", "", "", "", ""),
                                      NewCommissionRates(LegacyMustNewDecFromStr("0.1"), LegacyMustNewDecFromStr("0.2"),
                                                         LegacyMustNewDecFromStr("0.01")),
                                      math::NewInt(1))
                    .value();
  auto params = std::make_shared<MsgUpdateParams>();
  params->set_authority("gov");
  auto* pp = params->mutable_params();
  // Durations are signed in nanoseconds: 1814400 seconds become "1814400000000000".
  pp->mutable_unbonding_time()->set_seconds(1814400);
  pp->set_max_validators(100);
  pp->set_bond_denom("stake");
  // The protobuf text of a decimal is an integer scaled by 10^18: 5 * 10^16 stands for 0.05 and is
  // signed as "0.050000000000000000".
  pp->set_min_commission_rate("50000000000000000");
  ft::CoinToProto(ft::NewInt64Coin("stake", 1000000), pp->mutable_key_rotation_fee());
  // Inside a sign document the keys are sorted, so "amount" comes before "delegator_address"
  // whatever the order in the message. 64-bit integers are quoted, such as "creation_height":"3",
  // while the smaller max_validators stays a bare 100.
  return {
      {create, "/halvoro.staking.v1beta1.MsgCreateValidator",
       std::string(R"({"type":"halvoro-sdk/MsgCreateValidator","value":{"commission":{"max_change_rate":"0.010000000000000000",)"
                   R"("max_rate":"0.200000000000000000","rate":"0.100000000000000000"},"description":{"moniker":"m"},)"
                   R"("min_self_delegation":"1","pubkey":)") +
           kKeyJSON + R"(,"validator_address":"v1","value":{"amount":"5","denom":"stake"}}})"},
      {NewMsgEditValidator("v1", NewDescription("m2", "", "", "", ""), LegacyMustNewDecFromStr("0.3"), std::nullopt),
       "/halvoro.staking.v1beta1.MsgEditValidator",
       R"({"type":"halvoro-sdk/MsgEditValidator","value":{"commission_rate":"0.300000000000000000",)"
       R"("description":{"moniker":"m2"},"validator_address":"v1"}})"},
      {NewMsgDelegate("d1", "v1", five), "/halvoro.staking.v1beta1.MsgDelegate",
       R"({"type":"halvoro-sdk/MsgDelegate","value":{"amount":{"amount":"5","denom":"stake"},)"
       R"("delegator_address":"d1","validator_address":"v1"}})"},
      {NewMsgUndelegate("d1", "v1", five), "/halvoro.staking.v1beta1.MsgUndelegate",
       R"({"type":"halvoro-sdk/MsgUndelegate","value":{"amount":{"amount":"5","denom":"stake"},)"
       R"("delegator_address":"d1","validator_address":"v1"}})"},
      {NewMsgBeginRedelegate("d1", "v1", "v2", five), "/halvoro.staking.v1beta1.MsgBeginRedelegate",
       R"({"type":"halvoro-sdk/MsgBeginRedelegate","value":{"amount":{"amount":"5","denom":"stake"},)"
       R"("delegator_address":"d1","validator_dst_address":"v2","validator_src_address":"v1"}})"},
      {NewMsgCancelUnbondingDelegation("d1", "v1", 3, five), "/halvoro.staking.v1beta1.MsgCancelUnbondingDelegation",
       R"({"type":"halvoro-sdk/MsgCancelUnbondingDelegation","value":{"amount":{"amount":"5","denom":"stake"},)"
       R"("creation_height":"3","delegator_address":"d1","validator_address":"v1"}})"},
      {params, "/halvoro.staking.v1beta1.MsgUpdateParams",
       R"({"type":"halvoro-sdk/x/staking/MsgUpdateParams","value":{"authority":"gov","params":{"bond_denom":"stake",)"
       R"("key_rotation_fee":{"amount":"1000000","denom":"stake"},"max_validators":100,)"
       R"("min_commission_rate":"0.050000000000000000","unbonding_time":"1814400000000000"}}})"},
      {NewMsgRotateConsPubKey("v1", Key()).value(), "/halvoro.staking.v1beta1.MsgRotateConsPubKey",
       std::string(R"({"type":"halvoro-sdk/MsgRotateConsPubKey","value":{"new_pubkey":)") + kKeyJSON +
           R"(,"validator_address":"v1"}})"},
  };
}

// A registry like the application's, as far as staking needs it. The interfaces go in first, the
// Authorization one through authz::RegisterInterfaces, because the staking registrations add
// implementations to them.
std::shared_ptr<codec::types::InterfaceRegistry> Registry() {
  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", ft::tx::MsgInterface());
  reg->RegisterInterface("halvoro.tx.v1beta1.MsgResponse", ft::tx::MsgResponseInterface());
  authz::RegisterInterfaces(*reg);
  RegisterInterfaces(*reg);
  return reg;
}

// The Lodex JSON of a message inside a sign document: its Any's content.
std::string SignJSON(const google::protobuf::Message& msg) {
  // The type URL is built from the descriptor, so the helper works for any message without a table
  // of names.
  google::protobuf::Any any;
  any.set_type_url("/" + msg.GetDescriptor()->full_name());
  any.set_value(msg.SerializeAsString());
  auto r = x::tx::signing::lodexjson::Encoder().Marshal(any);
  // A failure comes back as text, so that the comparison in the test prints the reason.
  return r ? *r : "error: " + r.error().Message();
}

TEST(StakingRegistrations, MessagesPackAndUnpackByTypeURL) {
  const auto reg = Registry();
  const auto msgs = reg->ListImplementations("halvoro.base.v1beta1.Msg");
  // An exact count, so a message that is registered additionally or forgotten fails here even if
  // no sample covers it.
  EXPECT_EQ(msgs.size(), 8u);
  for (const auto& s : Samples()) {
    SCOPED_TRACE(s.url);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), s.url), msgs.end());
    auto any = codec::types::NewAnyWithValue(s.msg).value();
    EXPECT_EQ(any.TypeUrl, s.url);
    // NewAnyWithValue keeps the message it packed. Dropping it forces UnpackAny to decode the
    // bytes through the registry; otherwise the test could get its own object back.
    any.SetCachedValue(nullptr);
    std::shared_ptr<const codec::types::CachedValue> slot;
    // The call returns an error value that is true on failure, so ASSERT_FALSE asks for success.
    ASSERT_FALSE(reg->UnpackAny(any, ft::tx::MsgInterface(), &slot));
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->AsMessage(), nullptr);
    // Equal descriptor pointers mean the same generated message type, and equal bytes mean that no
    // field was lost.
    EXPECT_EQ(slot->AsMessage()->GetDescriptor(), s.msg->GetDescriptor());
    EXPECT_EQ(slot->AsMessage()->SerializeAsString(), s.msg->SerializeAsString());
  }
  // The responses are not listed in RegisterInterfaces; they get in through the descriptor of the
  // Msg service. Three of them stand for the rest.
  const auto responses = reg->ListImplementations("halvoro.tx.v1beta1.MsgResponse");
  for (const char* r : {"/halvoro.staking.v1beta1.MsgCreateValidatorResponse",
                        "/halvoro.staking.v1beta1.MsgUndelegateResponse",
                        "/halvoro.staking.v1beta1.MsgRotateConsPubKeyResponse"}) {
    EXPECT_NE(std::find(responses.begin(), responses.end(), r), responses.end()) << r;
  }
}

// Checks each message alone first, then a complete document, which adds the account, chain, fee,
// memo and sequence around the message.
TEST(StakingRegistrations, MessagesSignUnderTheirLodexNames) {
  for (const auto& s : Samples()) {
    SCOPED_TRACE(s.url);
    const std::string got = SignJSON(*s.msg);
    EXPECT_EQ(got, s.json);
  }

  // A whole sign document with one delegation.
  halvoro::tx::v1beta1::TxBody body;
  halvoro::tx::v1beta1::AuthInfo auth;
  const auto del = NewMsgDelegate("d1", "v1", ft::NewInt64Coin("stake", 5));
  auto* any = body.add_messages();
  any->set_type_url("/halvoro.staking.v1beta1.MsgDelegate");
  any->set_value(del->SerializeAsString());
  // Only the gas limit is set, so the fee shows an empty "amount" array and not a missing key; the
  // unset memo is likewise written as an empty text.
  auth.mutable_fee()->set_gas_limit(200000);
  // The account number 4 and sequence 2 differ, so that swapping them would be noticed in the
  // document.
  x::tx::signing::SignerData signer{"d1", "chain-7", 4, 2, std::nullopt};
  // Holds pointers to body and auth as well as their serialised bytes, so both must be complete
  // before this line and outlive the call below.
  x::tx::signing::TxData data{&body, &auth, body.SerializeAsString(), auth.SerializeAsString(), false};
  auto doc = x::tx::signing::lodexjson::SignModeHandler({}).GetSignBytes(*core::Background(), signer, data);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(*doc,
            R"({"account_number":"4","chain_id":"chain-7","fee":{"amount":[],"gas":"200000"},"memo":"",)"
            R"("msgs":[{"type":"halvoro-sdk/MsgDelegate","value":{"amount":{"amount":"5","denom":"stake"},)"
            R"("delegator_address":"d1","validator_address":"v1"}}],"sequence":"2"})");
}

TEST(StakingRegistrations, StakeAuthorizationIsAnAuthorization) {
  const auto reg = Registry();
  // Compares the whole list, so staking's authorisation must be the only one registered, authz's
  // own registrations included.
  EXPECT_EQ(reg->ListImplementations("halvoro.authz.v1beta1.Authorization"),
            std::vector<std::string>{"/halvoro.staking.v1beta1.StakeAuthorization"});
  // Packs the bare protobuf message and expects the domain class back, which proves that the
  // conversion given in RegisterInterfaces has run.
  auto p = std::make_shared<StakeAuthorizationProto>();
  p->mutable_allow_list()->add_address("v1");
  p->set_authorization_type(spb::AUTHORIZATION_TYPE_DELEGATE);
  ft::CoinToProto(ft::NewInt64Coin("stake", 5), p->mutable_max_tokens());
  auto any = codec::types::NewAnyWithValue(p).value();
  EXPECT_EQ(any.TypeUrl, "/halvoro.staking.v1beta1.StakeAuthorization");
  any.SetCachedValue(nullptr);
  std::shared_ptr<const codec::types::CachedValue> slot;
  ASSERT_FALSE(reg->UnpackAny(any, authz::AuthorizationInterface(), &slot));
  // The cast succeeds only if the registry built a StakeAuthorization; a plain wrapper around the
  // message would give null.
  const auto* impl = dynamic_cast<const StakeAuthorization*>(slot.get());
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->MsgTypeURL(), "/halvoro.staking.v1beta1.MsgDelegate");

  // Sorting is by byte, so the upper-case "Validators" comes before "authorization_type". The list
  // appears under its variant's name, and the type as the number 1.
  EXPECT_EQ(SignJSON(*p),
            R"({"type":"halvoro-sdk/StakeAuthorization","value":{"Validators":{"type":)"
            R"("halvoro-sdk/StakeAuthorization/AllowList","value":{"allow_list":{"address":["v1"]}}},)"
            R"("authorization_type":1,"max_tokens":{"amount":"5","denom":"stake"}}})");
}

// Exercises the legacy codec itself, whose JSON keeps the fields in their declared order, unlike
// the sorted sign documents above.
TEST(StakingRegistrations, LegacyLodexNames) {
  codec::LegacyLodex cdc;
  RegisterLegacyLodexCodec(cdc);
  // Taking msg by value makes decltype(msg) the plain message type that ProtoObject needs, even
  // when the argument is const.
  auto json = [&](auto msg) {
    codec::legacy::ProtoObject<decltype(msg)> obj(std::move(msg));
    auto r = cdc.MarshalJSON(obj);
    return r ? *r : "error: " + r.error().Message();
  };
  const auto del = NewMsgDelegate("d1", "v1", ft::NewInt64Coin("stake", 5));
  EXPECT_EQ(json(*del), R"({"type":"halvoro-sdk/MsgDelegate","value":{"delegator_address":"d1",)"
                        R"("validator_address":"v1","amount":{"denom":"stake","amount":"5"}}})");
  // Default messages are enough here, because only the registered name at the start of the JSON is
  // compared.
  struct Case {
    std::string got, name;
  } cases[] = {
      {json(MsgCreateValidator()), "halvoro-sdk/MsgCreateValidator"},
      {json(MsgEditValidator()), "halvoro-sdk/MsgEditValidator"},
      {json(MsgUndelegate()), "halvoro-sdk/MsgUndelegate"},
      {json(MsgBeginRedelegate()), "halvoro-sdk/MsgBeginRedelegate"},
      {json(MsgCancelUnbondingDelegation()), "halvoro-sdk/MsgCancelUnbondingDelegation"},
      {json(MsgUpdateParams()), "halvoro-sdk/x/staking/MsgUpdateParams"},
      {json(MsgRotateConsPubKey()), "halvoro-sdk/MsgRotateConsPubKey"},
      {json(Params()), "halvoro-sdk/x/staking/Params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // value is left open.
    EXPECT_EQ(c.got.rfind(R"({"type":")" + c.name + R"(",)", 0), 0u) << c.got;
  }

  // The stake authorisation with its list behind the one-of interface, and
  // back.
  StakeAuthorizationProto p;
  // Two entries show that the order within the list survives, and the missing limit must be
  // written as null.
  p.mutable_deny_list()->add_address("v1");
  p.mutable_deny_list()->add_address("v2");
  p.set_authorization_type(spb::AUTHORIZATION_TYPE_REDELEGATE);
  StakeAuthorizationLodex obj(p);
  const std::string sa = cdc.MarshalJSON(obj).value();
  EXPECT_EQ(sa, R"({"type":"halvoro-sdk/StakeAuthorization","value":{"max_tokens":null,"Validators":)"
                R"({"type":"halvoro-sdk/StakeAuthorization/DenyList","value":{"deny_list":{"address":["v1","v2"]}}},)"
                R"("authorization_type":3}})");
  // Decoding the null must leave max_tokens absent. An empty coin in its place would change the
  // serialised bytes compared below.
  StakeAuthorizationLodex back;
  ASSERT_FALSE(cdc.UnmarshalJSON(sa, back));
  EXPECT_EQ(back.Msg.SerializeAsString(), p.SerializeAsString());
  ft::CoinToProto(ft::NewInt64Coin("stake", 9), p.mutable_max_tokens());
  // Touching the allow list switches the one-of and discards v1 and v2, so the second round trip
  // has an allow list with v3 and a limit of 9.
  p.mutable_allow_list()->add_address("v3");
  StakeAuthorizationLodex allow(p);
  StakeAuthorizationLodex allow_back;
  // This round trip uses the binary encoding, where the first one used JSON.
  ASSERT_FALSE(cdc.Unmarshal(cdc.Marshal(allow).value(), allow_back));
  EXPECT_EQ(allow_back.Msg.SerializeAsString(), p.SerializeAsString());
}

// Holds the hand-written route table against the service's descriptor, so that a method added,
// renamed or moved in the protobuf file must be followed there.
TEST(StakingRegistrations, QueryRoutes) {
  const auto& routes = QueryRoutes();
  ASSERT_EQ(routes.size(), 14u);
  (void)spb::QueryValidatorRequest::default_instance();  // links the service's file
  const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
      "halvoro.staking.v1beta1.Query");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), 14);
  // Routes and methods are compared by index, which makes the order of the table part of the
  // check.
  for (int i = 0; i < service->method_count(); ++i) {
    SCOPED_TRACE(service->method(i)->name());
    EXPECT_EQ(routes[i].Method, service->method(i)->name());
    EXPECT_EQ(routes[i].Rule.Verb, "GET");
    // The method must also be marked with the module_query_safe option in the protobuf file.
    EXPECT_TRUE(service->method(i)->options().GetExtension(halvoro::query::v1::module_query_safe));
    EXPECT_EQ(routes[i].Rule.Path.rfind("/halvoro/staking/v1beta1/", 0), 0u);
    // Every braced parameter names a field of the request.
    const std::string& path = routes[i].Rule.Path;
    // Takes the text between each pair of braces: "/validators/{validator_addr}" gives
    // "validator_addr". The search goes on one character after the last opening brace, so paths
    // with two parameters have both checked.
    for (size_t at = path.find('{'); at != std::string::npos; at = path.find('{', at + 1)) {
      const std::string field = path.substr(at + 1, path.find('}', at) - at - 1);
      EXPECT_NE(service->method(i)->input_type()->FindFieldByName(field), nullptr) << field;
    }
  }
  // Two full paths are spelled out, one with a single parameter and one with two, because the loop
  // checks only the prefix and the parameter names.
  EXPECT_EQ(routes[1].Rule.Path, "/halvoro/staking/v1beta1/validators/{validator_addr}");
  EXPECT_EQ(routes[5].Rule.Path,
            "/halvoro/staking/v1beta1/validators/{validator_addr}/delegations/{delegator_addr}/unbonding_delegation");
}

}  // namespace
}  // namespace framework::x::staking::types
