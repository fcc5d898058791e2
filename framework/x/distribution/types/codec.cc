/*
 * Announces the distribution types to two separate codecs. The legacy codec ties each message, and
 * the parameters, to a name string, while the interface registry learns which concrete messages
 * can stand behind the Msg and governance Content interfaces. The two functions share no state and
 * write only to the codec passed in.
 */
#include "framework/x/distribution/types/codec.h"

#include "framework/codec/legacy/legacy.h"
#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/service.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/types/tx/tx.h"
#include "framework/x/distribution/types/msgs.h"
#include "framework/x/distribution/types/params.h"
#include "framework/x/distribution/types/proposal.h"

namespace framework::x::distribution::types {

using codec::legacy::ProtoObject;
using codec::legacy::RegisterLodexMsg;

// The names can't be derived from the C++ types: MsgSetWithdrawAddress is registered as
// MsgModifyWithdrawAddress, and the path part varies between none, "distribution" and "distr".
// Each string identifies its type in the legacy encoding, so renaming a class must leave it alone.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  RegisterLodexMsg<ProtoObject<MsgWithdrawDelegatorReward>>(cdc, "halvor-sdk/MsgWithdrawDelegationReward");
  RegisterLodexMsg<ProtoObject<MsgWithdrawValidatorCommission>>(cdc, "halvor-sdk/MsgWithdrawValCommission");
  RegisterLodexMsg<ProtoObject<MsgSetWithdrawAddress>>(cdc, "halvor-sdk/MsgModifyWithdrawAddress");
  RegisterLodexMsg<ProtoObject<MsgFundCommunityPool>>(cdc, "halvor-sdk/MsgFundCommunityPool");
  RegisterLodexMsg<ProtoObject<MsgUpdateParams>>(cdc, "halvor-sdk/distribution/MsgUpdateParams");
  RegisterLodexMsg<ProtoObject<MsgCommunityPoolSpend>>(cdc, "halvor-sdk/distr/MsgCommunityPoolSpend");
  RegisterLodexMsg<ProtoObject<MsgDepositValidatorRewardsPool>>(cdc, "halvor-sdk/distr/MsgDepositValRewards");
  cdc.RegisterConcrete(codec::lodex::Concrete<ProtoObject<Params>>("Params"), "halvor-sdk/x/distribution/Params");
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(
      framework::types::tx::MsgInterface(),
      {MsgWithdrawDelegatorReward::default_instance(), MsgWithdrawValidatorCommission::default_instance(),
       MsgSetWithdrawAddress::default_instance(), MsgFundCommunityPool::default_instance(),
       MsgUpdateParams::default_instance(), MsgCommunityPoolSpend::default_instance(),
       MsgDepositValidatorRewardsPool::default_instance()});
  // The proposal is used through a wrapper class, not as the bare protobuf message, so its entry
  // also supplies a function that turns a decoded message into a CommunityPoolSpendProposal
  // sharing ownership of it.
  registry.RegisterImplementations(
      gov::types::v1beta1::ContentInterface(),
      {codec::types::Implementation(
          CommunityPoolSpendProposal::Proto::default_instance(),
          [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<codec::types::CachedValue> {
            // The cast gives null for a message of another type, and the function then returns
            // null instead of wrapping it.
            auto p = std::dynamic_pointer_cast<const CommunityPoolSpendProposal::Proto>(std::move(m));
            if (p == nullptr) return nullptr;
            return std::make_shared<CommunityPoolSpendProposal>(std::move(p));
          })});
  codec::ServiceDesc desc;
  desc.ServiceName = "halvoro.distribution.v1beta1.Msg";
  desc.Metadata = "halvoro/distribution/v1beta1/tx.proto";
  framework::types::msgservice::RegisterMsgServiceDesc(registry, desc);
}

}  // namespace framework::x::distribution::types
