/*
 * Registers the staking messages, parameters and stake authorisation with the legacy Lodex codec
 * and the protobuf interface registry, and lists the REST routes of the query service. For Lodex,
 * the protobuf one-of of validator lists is presented as an interface with two variant types, and
 * StakeAuthorizationLodex::LodexFields moves data between them and the message in both directions,
 * using the variant names that RegisterLegacyLodexCodec registers. For the registry, a decoded
 * StakeAuthorization is turned into the domain class, so callers receive an Authorization. The
 * route table is independent of both and is built on first use.
 */
#include "framework/x/staking/types/codec.h"

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy/proto_object.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/authz/authorization.h"
#include "framework/x/staking/types/authz.h"
#include "framework/x/staking/types/msg.h"

namespace framework::x::staking::types {

using codec::legacy::ProtoObject;
using codec::legacy::ProtoRecord;
using codec::legacy::RegisterLodexMsg;

namespace {

// The one-of of the stake authorisation's validator list, as the Lodex
// codec knows it: an interface and its two variants.
class StakeAuthorizationValidatorsI : public codec::lodex::Object {};

// Both variants hold the same message type, so the template parameter is what makes them two C++
// types. The dynamic_casts in LodexFields rely on that to tell an allow list from a deny list.
template <int Variant>
class ValidatorsVariant final : public StakeAuthorizationValidatorsI {
 public:
  static constexpr const char* kField = Variant == 0 ? "allow_list" : "deny_list";
  void LodexFields(codec::lodex::Visitor& v) override {
    ProtoRecord list(Msg);
    v.Record(kField, list);
  }
  StakeAuthorizationValidators Msg;
};
using AllowListVariant = ValidatorsVariant<0>;
using DenyListVariant = ValidatorsVariant<1>;

}  // namespace

// Serves encoding and decoding alike, so each field is filled from Msg before its visit and
// written back after it only when decoding. The order of the visits is the order of the fields in
// the output.
void StakeAuthorizationLodex::LodexFields(codec::lodex::Visitor& v) {
  const bool decoding = v.Decoding();
  ProtoObject<halvoro::base::v1beta1::Coin> coin;
  bool got_coin = false;
  if (!decoding && Msg.has_max_tokens()) coin.Msg = Msg.max_tokens();
  // A null pointer writes an absent limit. When decoding, the callback runs only if a value is
  // there, and got_coin records that.
  v.Optional("max_tokens", !decoding && Msg.has_max_tokens() ? &coin : nullptr,
             [&]() -> codec::lodex::Object& {
               got_coin = true;
               return coin;
             });
  // Calling mutable_max_tokens without got_coin would create an empty coin and turn "no limit"
  // into a limit.
  if (decoding && got_coin) *Msg.mutable_max_tokens() = coin.Msg;

  // The slot points at these locals, so they must live until v.Interface returns.
  AllowListVariant allow;
  DenyListVariant deny;
  codec::lodex::InterfaceSlot slot;
  if (!decoding && Msg.has_allow_list()) {
    allow.Msg = Msg.allow_list();
    slot = {true, &allow, "StakeAuthorization_AllowList", {}};
  } else if (!decoding && Msg.has_deny_list()) {
    deny.Msg = Msg.deny_list();
    slot = {true, &deny, "StakeAuthorization_DenyList", {}};
  }
  // Receives the decoded variant. Assigning to one list makes it the active member of the one-of
  // and clears the other; a null or foreign object matches neither cast and ends in the error.
  slot.set = [this](std::shared_ptr<codec::lodex::Object> o) -> errors::Error {
    if (const auto* a = dynamic_cast<const AllowListVariant*>(o.get())) {
      *Msg.mutable_allow_list() = a->Msg;
      return {};
    }
    if (const auto* d = dynamic_cast<const DenyListVariant*>(o.get())) {
      *Msg.mutable_deny_list() = d->Msg;
      return {};
    }
    return errors::New("not a stake authorization validator list");
  };
  v.Interface("Validators", std::move(slot));

  // The visitor works on a plain int32_t, so the enum passes through a local. A number without a
  // named value is kept as it is.
  int32_t type = Msg.authorization_type();
  v.Int32("authorization_type", type);
  if (decoding) Msg.set_authorization_type(static_cast<halvoro::staking::v1beta1::AuthorizationType>(type));
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  RegisterLodexMsg<ProtoObject<MsgCreateValidator>>(cdc, "halvoro-sdk/MsgCreateValidator");
  RegisterLodexMsg<ProtoObject<MsgEditValidator>>(cdc, "halvoro-sdk/MsgEditValidator");
  RegisterLodexMsg<ProtoObject<MsgDelegate>>(cdc, "halvoro-sdk/MsgDelegate");
  RegisterLodexMsg<ProtoObject<MsgUndelegate>>(cdc, "halvoro-sdk/MsgUndelegate");
  RegisterLodexMsg<ProtoObject<MsgBeginRedelegate>>(cdc, "halvoro-sdk/MsgBeginRedelegate");
  RegisterLodexMsg<ProtoObject<MsgCancelUnbondingDelegation>>(cdc, "halvoro-sdk/MsgCancelUnbondingDelegation");
  RegisterLodexMsg<ProtoObject<MsgUpdateParams>>(cdc, "halvoro-sdk/x/staking/MsgUpdateParams");
  RegisterLodexMsg<ProtoObject<MsgRotateConsPubKey>>(cdc, "halvoro-sdk/MsgRotateConsPubKey");
  // The names given to Concrete below repeat those that LodexFields puts in its slots; keep them
  // in step.
  cdc.RegisterInterface<StakeAuthorizationValidatorsI>("isStakeAuthorization_Validators");
  cdc.RegisterConcrete(codec::lodex::Concrete<AllowListVariant>("StakeAuthorization_AllowList"),
                       "halvoro-sdk/StakeAuthorization/AllowList");
  cdc.RegisterConcrete(codec::lodex::Concrete<DenyListVariant>("StakeAuthorization_DenyList"),
                       "halvoro-sdk/StakeAuthorization/DenyList");
  // Uses the hand-written class instead of ProtoObject because of the one-of.
  cdc.RegisterConcrete(codec::lodex::Concrete<StakeAuthorizationLodex>("StakeAuthorization"),
                       "halvoro-sdk/StakeAuthorization");
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<Params>>("Params"), "halvoro-sdk/x/staking/Params");
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(
      framework::types::tx::MsgInterface(),
      {MsgCreateValidator::default_instance(), MsgEditValidator::default_instance(), MsgDelegate::default_instance(),
       MsgUndelegate::default_instance(), MsgBeginRedelegate::default_instance(),
       MsgCancelUnbondingDelegation::default_instance(), MsgUpdateParams::default_instance(),
       MsgRotateConsPubKey::default_instance()});
  registry.RegisterImplementations(
      authz::AuthorizationInterface(),
      {codec::types::Implementation(
          StakeAuthorizationProto::default_instance(),
          [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<codec::types::CachedValue> {
            // A message of another type yields nullptr. Otherwise its content is moved out, so m
            // must not be read afterwards.
            auto* sa = dynamic_cast<StakeAuthorizationProto*>(m.get());
            if (sa == nullptr) return nullptr;
            return std::make_shared<StakeAuthorization>(std::move(*sa));
          })});
  // The service's methods name their request and response types; the
  // implementations are not needed to read them.
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.staking.v1beta1.Msg";
  desc.Metadata = "halvoro/staking/v1beta1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

const std::vector<QueryRoute>& QueryRoutes() {
  // Built once, with thread-safe initialisation, and never freed, so the returned reference stays
  // valid even during static destruction.
  static const auto* routes = [] {
    const std::string base = "/halvoro/staking/v1beta1";
    auto get = [&](const char* method, const char* path) { return QueryRoute{method, {"GET", base + path, ""}}; };
    // Keep the order of the service's declaration: the test compares the routes with its methods
    // index by index.
    return new std::vector<QueryRoute>{
        get("Validators", "/validators"),
        get("Validator", "/validators/{validator_addr}"),
        get("ValidatorDelegations", "/validators/{validator_addr}/delegations"),
        get("ValidatorUnbondingDelegations", "/validators/{validator_addr}/unbonding_delegations"),
        get("Delegation", "/validators/{validator_addr}/delegations/{delegator_addr}"),
        get("UnbondingDelegation", "/validators/{validator_addr}/delegations/{delegator_addr}/unbonding_delegation"),
        get("DelegatorDelegations", "/delegations/{delegator_addr}"),
        get("DelegatorUnbondingDelegations", "/delegators/{delegator_addr}/unbonding_delegations"),
        get("Redelegations", "/delegators/{delegator_addr}/redelegations"),
        get("DelegatorValidators", "/delegators/{delegator_addr}/validators"),
        get("DelegatorValidator", "/delegators/{delegator_addr}/validators/{validator_addr}"),
        get("HistoricalInfo", "/historical_info/{height}"),
        get("Pool", "/pool"),
        get("Params", "/params"),
    };
  }();
  return *routes;
}

}  // namespace framework::x::staking::types
