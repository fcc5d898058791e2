/*
 * Registers the module's three messages, the Authorization interface and GenericAuthorization with
 * two separate codecs. The interface registry works by protobuf type, which is what unpacking a
 * grant's Any relies on, while the legacy codec uses the "halvoro-sdk/..." names. Both functions
 * only write to the object passed in, and a type added to one is not thereby known to the other.
 */
#include "framework/x/authz/codec.h"

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/service.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/authz/grant.h"

namespace framework::x::authz {

void RegisterModuleInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(framework::types::tx::MsgInterface(),
                                   {apb::MsgGrant::default_instance(), apb::MsgRevoke::default_instance(),
                                    apb::MsgExec::default_instance()});
  registry.RegisterInterface(
      "halvoro.authz.v1beta1.Authorization", AuthorizationInterface(),
      {codec::types::Implementation(
          apb::GenericAuthorization::default_instance(),
          [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<codec::types::CachedValue> {
            // Wraps the decoded message in the C++ class, because UnpackAuthorization casts the
            // cached value to Authorization and a bare protobuf message would fail there. The
            // content is moved out of m, so m must not be read afterwards.
            auto* g = dynamic_cast<apb::GenericAuthorization*>(m.get());
            if (g == nullptr) return nullptr;
            return std::make_shared<GenericAuthorization>(std::move(*g));
          })});
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.authz.v1beta1.Msg";
  desc.Metadata = "halvoro/authz/v1beta1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  using codec::legacy::ProtoObject;
  using codec::legacy::RegisterLodexMsg;
  RegisterLodexMsg<ProtoObject<apb::MsgGrant>>(cdc, "halvoro-sdk/MsgGrant");
  RegisterLodexMsg<ProtoObject<apb::MsgRevoke>>(cdc, "halvoro-sdk/MsgRevoke");
  RegisterLodexMsg<ProtoObject<apb::MsgExec>>(cdc, "halvoro-sdk/MsgExec");
  cdc.RegisterInterface(std::string_view("halvoro.authz.v1beta1.Authorization"));
  // The legacy codec handles the plain protobuf message here, not the wrapper class used by the
  // registry.
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<apb::GenericAuthorization>>("GenericAuthorization"),
                       "halvoro-sdk/GenericAuthorization");
}

}  // namespace framework::x::authz
