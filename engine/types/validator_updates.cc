#include "engine/types/validator_updates.h"

#include "engine/crypto/encoding/codec.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::types {

namespace ov2pb {

olvenar::aci::Validator Validator(const engine::types::Validator& v) {
  olvenar::aci::Validator pb;
  pb.set_address(v.PubKey->Address().Bytes());
  pb.set_power(v.VotingPower);
  return pb;
}

olvenar::aci::ValidatorUpdate ValidatorUpdate(const engine::types::Validator& v) {
  auto pk = engine::crypto::encoding::PubKeyToProto(v.PubKey.get());
  if (!pk) throw framework::errors::Panic(pk.error());
  olvenar::aci::ValidatorUpdate pb;
  *pb.mutable_pub_key() = std::move(*pk);
  pb.set_power(v.VotingPower);
  return pb;
}

std::vector<olvenar::aci::ValidatorUpdate> ValidatorUpdates(const ValidatorSet& vals) {
  std::vector<olvenar::aci::ValidatorUpdate> out;
  out.reserve(vals.Validators.size());
  for (const auto& v : vals.Validators) out.push_back(ValidatorUpdate(*v));
  return out;
}

}  // namespace ov2pb

namespace pb2ov {

framework::errors::Result<std::vector<ValidatorPtr>> ValidatorUpdates(
    const std::vector<olvenar::aci::ValidatorUpdate>& updates) {
  std::vector<ValidatorPtr> out;
  out.reserve(updates.size());
  for (const auto& u : updates) {
    auto key = engine::crypto::encoding::PubKeyFromProto(u.pub_key());
    if (!key) return framework::errors::Fail(key.error());
    out.push_back(NewValidator(std::move(*key), u.power()));
  }
  return out;
}

}  // namespace pb2ov

}  // namespace engine::types
