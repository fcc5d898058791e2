/*
 * Converts validators between engine records and application messages, and puts update lists into
 * a fixed order. Outgoing conversion treats a key that cannot be converted as a broken invariant
 * and panics, while incoming conversion returns the first bad key as an error. The order looks at
 * the key's kind and then its bytes.
 */
#include "engine/types/validator_updates.h"

#include <algorithm>
#include <string_view>

#include "engine/crypto/encoding/codec.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::types {

namespace {

// The key's bytes in its set alternative; empty for a key with none.
std::string_view KeyBytes(const olvenar::crypto::PublicKey& k) {
  // The view points into the message, so it is valid only as long as k is. A kind without a case
  // here would give empty bytes, and all keys of that kind would compare as equal.
  switch (k.sum_case()) {
    case olvenar::crypto::PublicKey::kEd25519:
      return k.ed25519();
    case olvenar::crypto::PublicKey::kSecp256K1:
      return k.secp256k1();
    case olvenar::crypto::PublicKey::kBls12381:
      return k.bls12381();
    case olvenar::crypto::PublicKey::kMldsa65:
      return k.mldsa65();
    case olvenar::crypto::PublicKey::kSecp256K1Eth:
      return k.secp256k1eth();
    default:
      return {};
  }
}

}  // namespace

bool ValidatorUpdateLess(const olvenar::aci::ValidatorUpdate& a, const olvenar::aci::ValidatorUpdate& b) {
  // The oneof cases number the alternatives in declaration order, 0 for none.
  const int ka = static_cast<int>(a.pub_key().sum_case());
  const int kb = static_cast<int>(b.pub_key().sum_case());
  if (ka != kb) return ka < kb;
  // string_view compares chars as unsigned bytes, so 0xff sorts after "a".
  return KeyBytes(a.pub_key()) < KeyBytes(b.pub_key());
}

void SortValidatorUpdates(std::vector<olvenar::aci::ValidatorUpdate>& updates) {
  std::stable_sort(updates.begin(), updates.end(), ValidatorUpdateLess);
}

namespace ov2pb {

olvenar::aci::Validator Validator(const engine::types::Validator& v) {
  olvenar::aci::Validator pb;
  // Derived from the key afresh; the record's own Address field is not read.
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
    // Records converted before the bad key are dropped with the vector.
    if (!key) return framework::errors::Fail(key.error());
    out.push_back(NewValidator(std::move(*key), u.power()));
  }
  return out;
}

}  // namespace pb2ov

}  // namespace engine::types
