/*
 * Makes the v1 governance messages known to the legacy codec, by name, and to the interface
 * registry, by type. The two functions are independent of each other and keep no state here; what
 * they add lives in the codec or registry passed in. A new message usually needs an entry in both,
 * because neither list is derived from the other.
 */
#include "framework/x/gov/types/v1/codec.h"

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/service.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "framework/x/gov/types/v1beta1/codec.h"

namespace framework::x::gov::types::v1 {

using codec::legacy::ProtoObject;

// Names are bound to the ProtoObject wrapper, not to the bare protobuf type, so a lookup by object
// has to use the wrapper too. The last name follows a longer pattern and, at 35 characters, is the
// longest of the six; the limit is 39.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  RegisterGovLodexMsg<ProtoObject<gpb::MsgSubmitProposal>>(cdc, "halvor-sdk/v1/MsgSubmitProposal");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgDeposit>>(cdc, "halvor-sdk/v1/MsgDeposit");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgVote>>(cdc, "halvor-sdk/v1/MsgVote");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgVoteWeighted>>(cdc, "halvor-sdk/v1/MsgVoteWeighted");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgExecLegacyContent>>(cdc, "halvor-sdk/v1/MsgExecLegacyContent");
  RegisterGovLodexMsg<ProtoObject<gpb::MsgUpdateParams>>(cdc, "halvor-sdk/x/gov/v1/MsgUpdateParams");
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(
      framework::types::tx::MsgInterface(),
      {codec::types::Implementation(gpb::MsgSubmitProposal::default_instance()),
       codec::types::Implementation(gpb::MsgVote::default_instance()),
       codec::types::Implementation(gpb::MsgVoteWeighted::default_instance()),
       codec::types::Implementation(gpb::MsgDeposit::default_instance()),
       codec::types::Implementation(
           gpb::MsgExecLegacyContent::default_instance(),
           [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<codec::types::CachedValue> {
             // The cast yields null for a message of another type, and the factory then returns
             // null instead of wrapping it. On success the wrapper takes over shared ownership of
             // the decoded message without copying it.
             auto p = std::dynamic_pointer_cast<gpb::MsgExecLegacyContent>(std::move(m));
             if (p == nullptr) return nullptr;
             // The decoded record itself: unpacking leaves it unchanged.
             return std::make_shared<MsgExecLegacyContent>(std::move(p));
           }),
       codec::types::Implementation(gpb::MsgUpdateParams::default_instance())});
  // The service is described only by its protobuf name and the file that declares it, so both
  // strings must match the schema exactly.
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.gov.v1.Msg";
  desc.Metadata = "halvoro/gov/v1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

}  // namespace framework::x::gov::types::v1
