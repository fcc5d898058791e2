// A validator: a consensus key with its voting power and proposer priority.
//
// Validators are handled by reference (ValidatorPtr); a set holds references
// to its records, and Copy makes a new record sharing the immutable address
// bytes and key.
#ifndef ENGINE_TYPES_VALIDATOR_H_
#define ENGINE_TYPES_VALIDATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/libs/json/json.h"
#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace olvenar::types {
class Validator;
}

namespace engine::types {

// The largest total voting power of a set (2^60 - 1), so twice a total never
// overflows int64.
inline constexpr int64_t MaxTotalVotingPower = 1152921504606846975;

struct Validator;
using ValidatorPtr = std::shared_ptr<Validator>;

struct Validator {
  engine::crypto::Address Address;
  engine::crypto::PubKeyPtr PubKey;
  int64_t VotingPower = 0;
  int64_t ProposerPriority = 0;

  // Checks, in order: a key, a non-negative power, the address derived from
  // the key.
  framework::errors::Error ValidateBasic() const;
  ValidatorPtr Copy() const;
  // The SimpleValidator encoding {key, power}: what the set hash covers.
  // A key without a protobuf form aborts (sets only hold convertible keys).
  framework::core::Bytes Bytes() const;
  std::string String() const;

  // The key under its registered type name.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("address", &Validator::Address), json::Field("pub_key", &Validator::PubKey),
                      json::Field("voting_power", &Validator::VotingPower),
                      json::Field("proposer_priority", &Validator::ProposerPriority)};
  }
};

// A record with the key's address, the key, the power and priority 0.
ValidatorPtr NewValidator(engine::crypto::PubKeyPtr key, int64_t voting_power);

// "nil validator" for an absent record.
framework::errors::Error ValidateBasic(const Validator* v);
// "nil-Validator" for an absent record.
std::string String(const Validator* v);

// The one with the higher priority; equal priorities go to the smaller
// address. An absent `a` gives `b`. Equal priority and address abort with
// "Cannot compare identical validators".
const ValidatorPtr& CompareProposerPriority(const ValidatorPtr& a, const ValidatorPtr& b);

// Sort orders; addresses compare as unsigned byte strings.
bool ValidatorsByVotingPower(const ValidatorPtr& a, const ValidatorPtr& b);
bool ValidatorsByAddress(const ValidatorPtr& a, const ValidatorPtr& b);

framework::errors::Result<olvenar::types::Validator> ValidatorToProto(const Validator* v);
framework::errors::Result<ValidatorPtr> ValidatorFromProto(const olvenar::types::Validator* pb);

// "ADDR:power" entries joined by ",".
std::string ValidatorListString(const std::vector<ValidatorPtr>& vals);

// Saturating int64 arithmetic of powers and priorities.
int64_t safeAddClip(int64_t a, int64_t b);
int64_t safeSubClip(int64_t a, int64_t b);

}  // namespace engine::types

#endif  // ENGINE_TYPES_VALIDATOR_H_
