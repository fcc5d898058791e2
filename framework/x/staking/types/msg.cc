#include "framework/x/staking/types/msg.h"

#include "framework/types/coin_proto.h"
#include "framework/types/tx/tx.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::staking::types {

Description NewDescription(std::string moniker, std::string identity, std::string website,
                           std::string security_contact, std::string details) {
  Description d;
  d.set_moniker(std::move(moniker));
  d.set_identity(std::move(identity));
  d.set_website(std::move(website));
  d.set_security_contact(std::move(security_contact));
  d.set_details(std::move(details));
  return d;
}

CommissionRates NewCommissionRates(const math::LegacyDec& rate, const math::LegacyDec& max_rate,
                                   const math::LegacyDec& max_change_rate) {
  CommissionRates c;
  c.set_rate(rate.String());
  c.set_max_rate(max_rate.String());
  c.set_max_change_rate(max_change_rate.String());
  return c;
}

errors::Result<std::shared_ptr<MsgCreateValidator>> NewMsgCreateValidator(
    std::string validator_address, const framework::types::PubKey& pubkey,
    const framework::types::Coin& self_delegation, Description description, CommissionRates commission,
    const math::Int& min_self_delegation) {
  const google::protobuf::Message* key = pubkey.AsMessage();
  if (key == nullptr) {
    return errors::Fail(
        errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any"));
  }
  auto m = std::make_shared<MsgCreateValidator>();
  *m->mutable_description() = std::move(description);
  *m->mutable_commission() = std::move(commission);
  m->set_min_self_delegation(min_self_delegation.String());
  m->set_validator_address(std::move(validator_address));
  m->mutable_pubkey()->set_type_url("/" + key->GetDescriptor()->full_name());
  m->mutable_pubkey()->set_value(x::tx::signing::DeterministicBytes(*key));
  framework::types::CoinToProto(self_delegation, m->mutable_value());
  return m;
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterImplementations(framework::types::tx::MsgInterface(), {MsgCreateValidator::default_instance()});
}

}  // namespace framework::x::staking::types
