/*
 * Builds the unjail message and registers the slashing types with the two codecs.
 * RegisterLegacyLodexCodec binds Params and both messages to fixed names, and RegisterInterfaces
 * lists the messages by protobuf type and describes their service.
 */
#include "framework/x/slashing/types/codec.h"

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/service.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/slashing/types/params.h"

namespace framework::x::slashing::types {

using codec::legacy::ProtoObject;
using codec::legacy::RegisterLodexMsg;

MsgUnjail NewMsgUnjail(const std::string& validator_addr) {
  MsgUnjail m;
  m.set_validator_addr(validator_addr);
  return m;
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<Params>>("Params"), "halvor-sdk/x/slashing/Params");
  // codec_test.cc expects the same names as "type" in the signed JSON, so a changed name changes
  // the bytes that are signed.
  RegisterLodexMsg<ProtoObject<MsgUnjail>>(cdc, "halvor-sdk/MsgUnjail");
  RegisterLodexMsg<ProtoObject<MsgUpdateParams>>(cdc, "halvor-sdk/x/slashing/MsgUpdateParams");
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  // Ties both messages to the transaction message interface, which the codec test registers in the
  // registry before it calls this function.
  registry.RegisterImplementations(framework::types::tx::MsgInterface(),
                                   {MsgUnjail::default_instance(), MsgUpdateParams::default_instance()});
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.slashing.v1beta1.Msg";
  desc.Metadata = "halvoro/slashing/v1beta1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

}  // namespace framework::x::slashing::types
