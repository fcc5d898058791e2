/*
 * Turns a parameter update message into the engine's parameter record and registers that message
 * with the legacy and interface codecs. The conversion checks only that sections are present and
 * that the authority parses; it reads no state, stores nothing and leaves numeric ranges
 * unchecked.
 */
#include "framework/x/consensus/types/types.h"

#include "engine/types/params.h"
#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/service.h"
#include "framework/types/address.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"

namespace framework::x::consensus::types {

namespace cpb = ::halvoro::consensus::v1;

errors::Result<olvenar::types::ConsensusParams> ToProtoConsensusParams(const cpb::MsgUpdateParams& msg) {
  // Presence is tested, not content: a section that was sent with its fields at zero gets through.
  if (!msg.has_evidence() || !msg.has_block() || !msg.has_validator()) {
    return errors::Fail(errors::New("all parameters must be present"));
  }
  olvenar::types::ConsensusParams p;
  *p.mutable_block() = msg.block();
  *p.mutable_evidence() = msg.evidence();
  *p.mutable_validator() = msg.validator();
  // A placeholder from the engine's defaults. The module test raises the stored application
  // version to 3 and still finds 3 after an update.
  p.mutable_version()->set_app(engine::types::DefaultConsensusParams().Version.App);
  if (msg.has_aci()) *p.mutable_aci() = msg.aci();
  if (msg.has_auth()) {
    // An empty authority skips the address check and is still copied, so the section stays present
    // in the result.
    if (!msg.auth().authority().empty()) {
      if (auto a = framework::types::AccAddressFromBech32(msg.auth().authority()); !a) {
        return errors::Fail(errors::WithCause(
            "invalid authority address in auth params: " + a.error().Message(), a.error()));
      }
    }
    *p.mutable_authority() = msg.auth();
  }
  return p;
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  codec::legacy::RegisterLodexMsg<codec::legacy::ProtoObject<cpb::MsgUpdateParams>>(
      cdc, "halvoro-sdk/x/consensus/MsgUpdateParams");
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(framework::types::tx::MsgInterface(), {cpb::MsgUpdateParams::default_instance()});
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.consensus.v1.Msg";
  desc.Metadata = "halvoro/consensus/v1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

}  // namespace framework::x::consensus::types
