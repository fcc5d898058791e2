/*
 * Makes the bank's protobuf types known to the two codecs. The Lodex side wraps each type in
 * ProtoObject and ties it to a fixed name; the registry side ties types to the interfaces they
 * implement, with a converter for the send authorisation and a service descriptor for the Msg
 * service.
 */
#include "framework/x/bank/types/codec.h"

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/service.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/authz/authorization.h"
#include "framework/x/bank/types/send_authorization.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::bank::types {

namespace bpb = ::halvoro::bank::v1beta1;
using codec::legacy::ProtoObject;
using codec::legacy::RegisterLodexMsg;

// The names become the "type" text of the encoded JSON, so changing one changes the encoding. Two
// carry an "x/bank/" part and the others do not; keep them as they are.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  RegisterLodexMsg<ProtoObject<bpb::MsgSend>>(cdc, "halvoro-sdk/MsgSend");
  RegisterLodexMsg<ProtoObject<bpb::MsgMultiSend>>(cdc, "halvoro-sdk/MsgMultiSend");
  RegisterLodexMsg<ProtoObject<bpb::MsgUpdateParams>>(cdc, "halvoro-sdk/x/bank/MsgUpdateParams");
  RegisterLodexMsg<ProtoObject<bpb::MsgSetSendEnabled>>(cdc, "halvoro-sdk/MsgSetSendEnabled");
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<bpb::SendAuthorization>>("SendAuthorization"),
                       "halvoro-sdk/SendAuthorization");
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<bpb::Params>>("Params"), "halvoro-sdk/x/bank/Params");
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  // MsgSetSendEnabled is left to the service descriptor at the end; without that call its type URL
  // would not be registered as a Msg here.
  registry.RegisterImplementations(framework::types::tx::MsgInterface(),
                                   {bpb::MsgSend::default_instance(), bpb::MsgMultiSend::default_instance(),
                                    bpb::MsgUpdateParams::default_instance()});
  registry.RegisterImplementations(
      authz::AuthorizationInterface(),
      {codec::types::Implementation(bpb::SendAuthorization::default_instance(),
                                    [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<codec::types::CachedValue> {
                                      // Turns the decoded protobuf message into the bank's own
                                      // SendAuthorization. A message of another type gives null,
                                      // and a matching one is moved from, so its contents must not
                                      // be read afterwards.
                                      auto* sa = dynamic_cast<bpb::SendAuthorization*>(m.get());
                                      if (sa == nullptr) return nullptr;
                                      return std::make_shared<SendAuthorization>(std::move(*sa));
                                    })});
  // The service's methods name their request and response types; the
  // implementations are not needed to read them.
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.bank.v1beta1.Msg";
  desc.Metadata = "halvoro/bank/v1beta1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

}  // namespace framework::x::bank::types
