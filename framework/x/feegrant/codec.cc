/*
 * Ties the fee-allowance messages and the three allowance kinds to the two codecs. For the
 * interface registry, each kind is paired with a function that turns the decoded protobuf message
 * into a FeeAllowanceI object, and the interface type checks that an unpacked value really is one.
 * The legacy codec gets the protobuf messages wrapped in ProtoObject, under fixed names.
 */
#include "framework/x/feegrant/codec.h"

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/service.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/feegrant/allowances.h"
#include "halvoro/feegrant/v1beta1/tx.pb.h"

namespace framework::x::feegrant {

namespace {

class FeeAllowanceType final : public codec::types::InterfaceType {
 public:
  FeeAllowanceType() : InterfaceType("halvoro.feegrant.v1beta1.FeeAllowanceI") {}
  // The cast yields null for a value of another type, so membership is decided by the object's
  // class and not by a type URL.
  bool Holds(const codec::types::CachedValue& v) const override {
    return dynamic_cast<const FeeAllowanceI*>(&v) != nullptr;
  }
};

// The registry decodes the kind's message; the allowance is built from it
// the same way a stored one is.
template <class Msg>
codec::types::Implementation Kind() {
  return codec::types::Implementation(
      Msg::default_instance(),
      [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<codec::types::CachedValue> {
        google::protobuf::Any any;
        any.set_type_url("/" + Msg::descriptor()->full_name());
        // The decoded message is encoded again because UnpackAllowance takes an Any and does the
        // building from there.
        any.set_value(m->SerializeAsString());
        auto a = UnpackAllowance(any);
        // A message that cannot be unpacked gives a null pointer; the error's text is dropped
        // here.
        if (!a) return nullptr;
        return std::move(*a);
      });
}

}  // namespace

const codec::types::InterfaceType& FeeAllowanceInterface() {
  // Created on first use and never deleted, so callers share one object and the reference stays
  // valid even while other statics are being destroyed.
  static const auto* t = new FeeAllowanceType();
  return *t;
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(framework::types::tx::MsgInterface(),
                                   {fpb::MsgGrantAllowance::default_instance(),
                                    fpb::MsgRevokeAllowance::default_instance()});
  registry.RegisterInterface("halvoro.feegrant.v1beta1.FeeAllowanceI", FeeAllowanceInterface(),
                             {Kind<fpb::BasicAllowance>(), Kind<fpb::PeriodicAllowance>(),
                              Kind<fpb::AllowedMsgAllowance>()});
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.feegrant.v1beta1.Msg";
  desc.Metadata = "halvoro/feegrant/v1beta1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  using codec::legacy::ProtoObject;
  using codec::legacy::RegisterLodexMsg;
  RegisterLodexMsg<ProtoObject<fpb::MsgGrantAllowance>>(cdc, "halvoro-sdk/MsgGrantAllowance");
  RegisterLodexMsg<ProtoObject<fpb::MsgRevokeAllowance>>(cdc, "halvoro-sdk/MsgRevokeAllowance");
  cdc.RegisterInterface(std::string_view("halvoro.feegrant.v1beta1.FeeAllowanceI"));
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<fpb::BasicAllowance>>("BasicAllowance"),
                       "halvoro-sdk/BasicAllowance");
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<fpb::PeriodicAllowance>>("PeriodicAllowance"),
                       "halvoro-sdk/PeriodicAllowance");
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<fpb::AllowedMsgAllowance>>("AllowedMsgAllowance"),
                       "halvoro-sdk/AllowedMsgAllowance");
}

}  // namespace framework::x::feegrant
