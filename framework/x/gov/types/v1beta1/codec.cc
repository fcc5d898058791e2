/*
 * Makes the legacy governance messages and the text proposal known to two codecs while they are
 * being built. RegisterLegacyLodexCodec ties wire names to C++ types, sending the four messages
 * through the length check of RegisterGovLodexMsg. RegisterInterfaces gives the interface registry
 * the same types, plus a factory that turns a decoded TextProposal record into the in-memory
 * class. After that, the UnpackInterfaces methods of the records can fill a content Any from its
 * bytes.
 */
#include "framework/x/gov/types/v1beta1/codec.h"

#include <fmt/format.h>

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/service.h"
#include "framework/errors/panic.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/v1beta1/content.h"
#include "halvoro/gov/v1beta1/tx.pb.h"

namespace framework::x::gov::types {

void RegisterGovLodexMsg(codec::LegacyLodex& cdc, codec::lodex::ConcreteType type, const std::string& name) {
  // The size counts bytes: 39 pass and 40 panic. The check comes before the codec is touched, so a
  // refused name leaves nothing registered. The longest name passed below,
  // "halvor-sdk/MsgSubmitProposal", takes 28.
  if (name.size() > kMaxLodexNameLength) {
    throw errors::Panic(fmt::format("msg name {} is too long to be registered with lodex", name));
  }
  codec::legacy::RegisterLodexMsg(cdc, std::move(type), name);
}

}  // namespace framework::x::gov::types

namespace framework::x::gov::types::v1beta1 {

namespace gpb = ::halvoro::gov::v1beta1;
using codec::legacy::ProtoObject;

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  cdc.RegisterInterface(std::string_view("halvoro.gov.v1beta1.Content"));
  RegisterGovLodexMsg<ProtoObject<gpb::MsgSubmitProposal>>(cdc, "halvor-sdk/MsgSubmitProposal");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgDeposit>>(cdc, "halvor-sdk/MsgDeposit");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgVote>>(cdc, "halvor-sdk/MsgVote");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgVoteWeighted>>(cdc, "halvor-sdk/MsgVoteWeighted");
  // A content rather than a message, so it is registered on the codec directly and skips the
  // message length check.
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<gpb::TextProposal>>("TextProposal"),
                       "halvor-sdk/TextProposal");
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(framework::types::tx::MsgInterface(),
                                   {gpb::MsgSubmitProposal::default_instance(), gpb::MsgVote::default_instance(),
                                    gpb::MsgVoteWeighted::default_instance(), gpb::MsgDeposit::default_instance()});
  registry.RegisterInterface(
      "halvoro.gov.v1beta1.Content", ContentInterface(),
      {codec::types::Implementation(
          gpb::TextProposal::default_instance(),
          [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<codec::types::CachedValue> {
            // The cast shares ownership with the decoded message, so the new TextProposal keeps
            // the record alive without a copy. A message of another class gives null.
            auto p = std::dynamic_pointer_cast<const gpb::TextProposal>(std::move(m));
            if (p == nullptr) return nullptr;
            // The decoded record itself, which nothing changes afterwards.
            return std::make_shared<TextProposal>(std::move(p));
          })});
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.gov.v1beta1.Msg";
  desc.Metadata = "halvoro/gov/v1beta1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

}  // namespace framework::x::gov::types::v1beta1
