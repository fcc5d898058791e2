/*
 * Checks, orders, prints and converts single validator records, and supplies the clipped int64
 * arithmetic that the set code uses on powers and priorities. A record stores its address beside
 * the key: NewValidator derives it, while ValidatorFromProto takes it from the message as it
 * stands, so ValidateBasic is what ties the two together. CompareProposerPriority ranks candidates
 * for proposer, and the two sort predicates give the list orders.
 */
#include "engine/types/validator.h"

#include <fmt/format.h>

#include "engine/crypto/encoding/codec.h"
#include "framework/errors/panic.h"
#include "olvenar/types/validator.pb.h"

namespace engine::types {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;

Error Validator::ValidateBasic() const {
  if (!PubKey) return framework::errors::New("validator does not have a public key");
  if (VotingPower < 0) return framework::errors::New("validator has negative voting power");
  auto addr = PubKey->Address();
  if (!(addr == Address)) {
    return framework::errors::Newf("validator address is incorrectly derived from pubkey. Exp: {}, got {}",
                                   addr.String(), Address.String());
  }
  return Error();
}

Error ValidateBasic(const Validator* v) {
  if (v == nullptr) return framework::errors::New("nil validator");
  return v->ValidateBasic();
}

ValidatorPtr Validator::Copy() const { return std::make_shared<Validator>(*this); }

framework::core::Bytes Validator::Bytes() const {
  auto pk = engine::crypto::encoding::PubKeyToProto(PubKey.get());
  if (!pk) throw framework::errors::Panic(pk.error());
  olvenar::types::SimpleValidator sv;
  *sv.mutable_pub_key() = std::move(*pk);
  sv.set_voting_power(VotingPower);
  return sv.SerializeAsString();
}

std::string Validator::String() const {
  return fmt::format("Validator{{{} {} VP:{} A:{}}}", Address.String(), PubKey ? PubKey->String() : "<nil>",
                     VotingPower, ProposerPriority);
}

std::string String(const Validator* v) { return v == nullptr ? "nil-Validator" : v->String(); }

ValidatorPtr NewValidator(engine::crypto::PubKeyPtr key, int64_t voting_power) {
  auto v = std::make_shared<Validator>();
  // Read before the move on the next line, which leaves `key` null. The key is dereferenced here,
  // so callers must pass one.
  v->Address = key->Address();
  v->PubKey = std::move(key);
  v->VotingPower = voting_power;
  return v;
}

// Returns a reference to one of its arguments, so the result must not outlive them. A null `a`
// lets a search start without a candidate; once `a` is set, `b` is dereferenced too.
const ValidatorPtr& CompareProposerPriority(const ValidatorPtr& a, const ValidatorPtr& b) {
  if (!a) return b;
  if (a->ProposerPriority > b->ProposerPriority) return a;
  if (a->ProposerPriority < b->ProposerPriority) return b;
  int c = a->Address.Bytes().compare(b->Address.Bytes());
  if (c < 0) return a;
  if (c > 0) return b;
  throw framework::errors::Panic("Cannot compare identical validators");
}

// Larger power first, then smaller address: powers 5, 9, 5 sort as 9, 5, 5 with the two fives in
// address order. Over distinct addresses no two records tie, so a list has exactly one sorted
// form.
bool ValidatorsByVotingPower(const ValidatorPtr& a, const ValidatorPtr& b) {
  if (a->VotingPower != b->VotingPower) return a->VotingPower > b->VotingPower;
  return a->Address.Bytes() < b->Address.Bytes();
}

bool ValidatorsByAddress(const ValidatorPtr& a, const ValidatorPtr& b) {
  return a->Address.Bytes() < b->Address.Bytes();
}

Result<olvenar::types::Validator> ValidatorToProto(const Validator* v) {
  if (v == nullptr) return Fail(framework::errors::New("nil validator"));
  auto pk = engine::crypto::encoding::PubKeyToProto(v->PubKey.get());
  if (!pk) return Fail(pk.error());
  olvenar::types::Validator pb;
  pb.set_address(v->Address.Bytes());
  *pb.mutable_pub_key() = std::move(*pk);
  pb.set_voting_power(v->VotingPower);
  pb.set_proposer_priority(v->ProposerPriority);
  return pb;
}

Error Validator::CheckDecodedJSON() const {
  if (!PubKey) return framework::errors::New("validator does not have a public key");
  // The converted key is dropped; only the failure matters, because Bytes panics on a key that has
  // no protobuf form.
  if (auto pk = engine::crypto::encoding::PubKeyToProto(PubKey.get()); !pk) return pk.error();
  return Error();
}

Result<ValidatorPtr> ValidatorFromProto(const olvenar::types::Validator* pb) {
  if (pb == nullptr) return Fail(framework::errors::New("nil validator"));
  auto key = engine::crypto::encoding::PubKeyFromProto(pb->pub_key());
  if (!key) return Fail(key.error());
  auto v = std::make_shared<Validator>();
  v->Address = engine::crypto::Address(pb->address());
  v->PubKey = std::move(*key);
  v->VotingPower = pb->voting_power();
  v->ProposerPriority = pb->proposer_priority();
  return v;
}

std::string ValidatorListString(const std::vector<ValidatorPtr>& vals) {
  std::string out;
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i) out += ',';
    out += fmt::format("{}:{}", vals[i]->Address.String(), vals[i]->VotingPower);
  }
  return out;
}

int64_t safeAddClip(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed: INT64_MAX + 1 gives INT64_MAX, INT64_MIN + -1 gives INT64_MIN.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t safeSubClip(int64_t a, int64_t b) {
  int64_t r;
  // Subtracting a positive b can only overflow downwards, so the ends are swapped against
  // safeAddClip: INT64_MIN - 1 stays INT64_MIN.
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? INT64_MIN : INT64_MAX;
  return r;
}

}  // namespace engine::types
