// Evidence of validator misbehaviour: duplicate votes (one validator signed
// two votes for different blocks at one height, round and type) and
// light-client attacks (a block shown to a light client that conflicts with
// the chain, with the validators held responsible), the merkle-hashed list
// a block carries, and the errors pools and block validation report.
//
// Evidence is immutable once built and shared between threads without
// locks. Verifying it against chain state is the evidence pool's work.
#ifndef ENGINE_TYPES_EVIDENCE_H_
#define ENGINE_TYPES_EVIDENCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/types/light_block.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote.h"
#include "framework/core/time.h"

namespace olvenar::aci {
class Misbehavior;
}  // namespace olvenar::aci

namespace olvenar::types {
class DuplicateVoteEvidence;
class Evidence;
class EvidenceList;
class LightClientAttackEvidence;
}  // namespace olvenar::types

namespace engine::types {

// Misbehaviour kinds as the application receives them.
inline constexpr int kMisbehaviorDuplicateVote = 1;
inline constexpr int kMisbehaviorLightClientAttack = 2;

class Evidence {
 public:
  virtual ~Evidence() = default;
  // The records handed to the application.
  virtual std::vector<olvenar::aci::Misbehavior> ACI() const = 0;
  // The protobuf encoding of the kind's own message (not the one-of
  // wrapper). Aborts for evidence that cannot be converted, which
  // ValidateBasic or the decoding rules out.
  virtual framework::core::Bytes Bytes() const = 0;
  // 32 bytes.
  virtual framework::core::Bytes Hash() const = 0;
  virtual int64_t Height() const = 0;
  virtual std::string String() const = 0;
  // The time of the block at Height.
  virtual framework::core::Time Time() const = 0;
  virtual Error ValidateBasic() const = 0;
};
using EvidencePtr = std::shared_ptr<Evidence>;

class DuplicateVoteEvidence final : public Evidence {
 public:
  VotePtr VoteA;  // the vote whose block-ID key sorts lower
  VotePtr VoteB;
  int64_t TotalVotingPower = 0;
  int64_t ValidatorPower = 0;
  framework::core::Time Timestamp;

  // One record: type 1, VoteA's validator and height.
  std::vector<olvenar::aci::Misbehavior> ACI() const override;
  framework::core::Bytes Bytes() const override;
  framework::core::Bytes Hash() const override;  // SHA-256 of Bytes
  int64_t Height() const override;               // VoteA's; 0 without it
  std::string String() const override;
  framework::core::Time Time() const override { return Timestamp; }
  Error ValidateBasic() const override;
  olvenar::types::DuplicateVoteEvidence ToProto() const;
  // Decoded JSON is refused when its protobuf form could not be written
  // (a time outside years 1 to 9999): Bytes and Hash would abort on it.
  Error CheckDecodedJSON() const;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("vote_a", &DuplicateVoteEvidence::VoteA),
                      json::Field("vote_b", &DuplicateVoteEvidence::VoteB),
                      json::Field("TotalVotingPower", &DuplicateVoteEvidence::TotalVotingPower),
                      json::Field("ValidatorPower", &DuplicateVoteEvidence::ValidatorPower),
                      json::Field("Timestamp", &DuplicateVoteEvidence::Timestamp)};
  }
};
using DuplicateVoteEvidencePtr = std::shared_ptr<DuplicateVoteEvidence>;

class LightClientAttackEvidence final : public Evidence {
 public:
  LightBlockPtr ConflictingBlock;
  int64_t CommonHeight = 0;
  std::vector<ValidatorPtr> ByzantineValidators;  // in ValidatorsByVotingPower order
  int64_t TotalVotingPower = 0;
  framework::core::Time Timestamp;

  // One record per byzantine validator, in list order, with the address of
  // its key.
  std::vector<olvenar::aci::Misbehavior> ACI() const override;
  framework::core::Bytes Bytes() const override;
  // SHA-256 over 31 bytes of the conflicting header's hash, a zero byte and
  // the zig-zag varint of CommonHeight: evidence of one attack hashes the
  // same whatever validators, powers or time it names.
  framework::core::Bytes Hash() const override;
  int64_t Height() const override { return CommonHeight; }
  // Absent members print their absent forms ("nil-LightBlock",
  // "nil-SignedHeader"): this text is logged for evidence from peers.
  std::string String() const override;
  framework::core::Time Time() const override { return Timestamp; }
  Error ValidateBasic() const override;
  Result<olvenar::types::LightClientAttackEvidence> ToProto() const;
  // As for duplicate votes: a decoded value must convert (keys, times).
  Error CheckDecodedJSON() const;

  // The validators to blame: the common set's signers for a header that
  // could not have come from the chain, none for signatures from another
  // round, else the validators who signed both commits. Absent inputs give
  // an empty list.
  std::vector<ValidatorPtr> GetByzantineValidators(ValidatorSet* common_vals, const SignedHeader* trusted) const;
  // Whether any of the validators, next validators, consensus, app or last
  // results hash of the conflicting header differs from the trusted one's;
  // false without a conflicting header.
  bool ConflictingHeaderIsInvalid(const Header& trusted) const;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("ConflictingBlock", &LightClientAttackEvidence::ConflictingBlock),
                      json::Field("CommonHeight", &LightClientAttackEvidence::CommonHeight),
                      json::Field("ByzantineValidators", &LightClientAttackEvidence::ByzantineValidators),
                      json::Field("TotalVotingPower", &LightClientAttackEvidence::TotalVotingPower),
                      json::Field("Timestamp", &LightClientAttackEvidence::Timestamp)};
  }
};
using LightClientAttackEvidencePtr = std::shared_ptr<LightClientAttackEvidence>;

// Registers both kinds with the engine JSON codec under
// "olvenar/DuplicateVoteEvidence" and "olvenar/LightClientAttackEvidence",
// the names evidence carries in a block's list and in events. Start-up;
// calling it again does nothing.
void RegisterEvidenceJSONTypes();

// The required-field error for "duplicate_vote_evidence" for an absent value.
Error ValidateBasic(const DuplicateVoteEvidence* ev);

// "missing vote", "missing validator set", or "validator <ADDR> not in
// validator set"; otherwise the votes ordered by block-ID key (vote2 first
// when the keys are equal) with the powers of the set and `block_time`.
// A total power over the ceiling aborts.
Result<DuplicateVoteEvidencePtr> NewDuplicateVoteEvidence(VotePtr vote1, VotePtr vote2,
                                                          framework::core::Time block_time, ValidatorSet* vals);

class EvidenceList : public std::vector<EvidencePtr> {
 public:
  using std::vector<EvidencePtr>::vector;
  // The merkle root over the items' Bytes.
  framework::core::Bytes Hash() const;
  // Whether an item has the same Hash.
  bool Has(const Evidence& ev) const;
  std::vector<olvenar::aci::Misbehavior> ToACI() const;
  // Each item's String followed by two tabs.
  std::string String() const;
};

// "nil evidence" for none, "toproto: evidence is not recognized: <type>"
// for a kind without a protobuf form.
Result<olvenar::types::Evidence> EvidenceToProto(const Evidence* ev);

// "nil evidence" for an absent record, "evidence is not recognized" for one
// of neither kind; otherwise the kind's own conversion.
std::pair<EvidencePtr, Error> EvidenceFromProto(const olvenar::types::Evidence* pb);

// "nil duplicate vote evidence" for an absent record; a vote that does not
// convert or fails its check gives that error and no evidence; otherwise
// the evidence with the result of its ValidateBasic.
std::pair<DuplicateVoteEvidencePtr, Error> DuplicateVoteEvidenceFromProto(
    const olvenar::types::DuplicateVoteEvidence* pb);

// «light_client_attack_evidence is required» for an absent record; the
// conflicting block (even when absent) and the validators are converted,
// the first error returned with no evidence; otherwise the evidence with the
// result of its ValidateBasic.
std::pair<LightClientAttackEvidencePtr, Error> LightClientAttackEvidenceFromProto(
    const olvenar::types::LightClientAttackEvidence* pb);

// "Invalid evidence: <reason>. Evidence: <evidence>"; absent members print
// "<nil>".
class ErrInvalidEvidence final : public framework::errors::ErrorValue {
 public:
  ErrInvalidEvidence(EvidencePtr ev, Error reason) : Evidence(std::move(ev)), Reason(std::move(reason)) {}
  std::string Message() const override;
  EvidencePtr Evidence;
  Error Reason;
};
Error NewErrInvalidEvidence(EvidencePtr ev, Error reason);

// "Too much evidence: Max <max>, got <got>"
class ErrEvidenceOverflow final : public framework::errors::ErrorValue {
 public:
  ErrEvidenceOverflow(int64_t max, int64_t got) : Max(max), Got(got) {}
  std::string Message() const override;
  int64_t Max, Got;
};
Error NewErrEvidenceOverflow(int64_t max, int64_t got);

}  // namespace engine::types

#endif  // ENGINE_TYPES_EVIDENCE_H_
