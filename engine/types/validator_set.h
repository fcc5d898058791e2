// The validators of one height, ordered by power then address, with the
// proposer of the current round.
//
// A set has no lock although its reads fill caches (the total power, the
// proposer): a set used by several threads needs the caller's exclusion, or
// each thread works on its own Copy.
#ifndef ENGINE_TYPES_VALIDATOR_SET_H_
#define ENGINE_TYPES_VALIDATOR_SET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/types/validator.h"

namespace olvenar::types {
class ValidatorSet;
}

namespace engine::types {

// The priority window is this factor times the total voting power.
inline constexpr int64_t PriorityWindowSizeFactor = 2;

// "proposer not in validator set".
const framework::errors::Error& ErrProposerNotInVals();
// "total voting power of resulting valset exceeds max 1152921504606846975".
const framework::errors::Error& ErrTotalVotingPowerOverflow();

class ValidatorSet;
using ValidatorSetPtr = std::shared_ptr<ValidatorSet>;

class ValidatorSet {
 public:
  std::vector<ValidatorPtr> Validators;
  ValidatorPtr Proposer;

  int Size() const { return static_cast<int>(Validators.size()); }
  bool HasAddress(framework::core::BytesView address) const;
  // (index, copy) of the first validator with the address; (-1, null).
  std::pair<int32_t, ValidatorPtr> GetByAddress(framework::core::BytesView address) const;
  // The same, but the record itself.
  std::pair<int32_t, ValidatorPtr> GetByAddressMut(framework::core::BytesView address) const;
  // (address, copy); (nullopt, null) out of range.
  std::pair<std::optional<engine::crypto::Address>, ValidatorPtr> GetByIndex(int32_t index) const;
  // Stops after the first call that returns true.
  void Iterate(const std::function<bool(int, const ValidatorPtr&)>& fn) const;
  ValidatorSetPtr Copy() const;

  // Aborts when the total is over MaxTotalVotingPower.
  int64_t TotalVotingPower();
  framework::errors::Result<int64_t> TotalVotingPowerSafe();
  // A copy of the proposer, chosen and stored when none is set; null for an
  // empty set.
  ValidatorPtr GetProposer();
  framework::core::Bytes Hash() const;
  // SHA-256 over the priorities as sint64 varints; nullopt for an empty set.
  std::optional<framework::core::Bytes> ProposerPriorityHash() const;
  bool AllKeysHaveSameType() const { return allKeysHaveSameType_; }
  framework::errors::Error ValidateBasic() const;
  framework::errors::Result<olvenar::types::ValidatorSet> ToProto() const;
  std::string String();
  std::string StringIndented(std::string_view indent);

  // Engine JSON: {"validators","proposer"}, the proposer as stored (not
  // chosen here); the caches are not written. Decoding is outside input
  // and checks what the protobuf conversion checks: no null record, one
  // record per address, a proposer, the total under the ceiling and
  // ValidateBasic. The empty set ({"validators":null,"proposer":null})
  // reads back as the empty set. On an error the set is unchanged.
  framework::errors::Result<std::string> MarshalJSON() const;
  framework::errors::Error UnmarshalJSON(std::string_view raw);

  // ---- proposer selection and updates ----
  // Aborts on an empty set or times < 1.
  void IncrementProposerPriority(int32_t times);
  ValidatorSetPtr CopyIncrementProposerPriority(int32_t times) const;
  void RescalePriorities(int64_t diff_max);
  // Applies a change set (power 0 removes); the set is unchanged on error.
  framework::errors::Error UpdateWithChangeSet(const std::vector<ValidatorPtr>& changes);

  // Internal steps, public for tests and for the builders below.
  framework::errors::Error updateTotalVotingPower();
  void checkAllKeysHaveSameType();
  ValidatorPtr findProposer() const;
  ValidatorPtr findPreviousProposer() const;
  framework::errors::Error updateWithChangeSet(const std::vector<ValidatorPtr>& changes, bool allow_deletes);
  void shiftByAvgProposerPriority();
  int64_t computeAvgProposerPriority() const;
  ValidatorPtr incrementProposerPriority();

  // The cached total and key-type flag are not written.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("validators", &ValidatorSet::Validators),
                      json::Field("proposer", &ValidatorSet::Proposer)};
  }

 private:
  int64_t totalVotingPower_ = 0;
  bool allKeysHaveSameType_ = true;
};

bool IsNilOrEmpty(const ValidatorSet* vals);
std::string StringIndented(ValidatorSet* vals, std::string_view indent);

// A set built from `vals` (the change set of a new set); an error
// "Cannot create validator set: <cause>" when the list is refused. An empty
// list gives an empty set.
framework::errors::Result<ValidatorSetPtr> NewValidatorSet(const std::vector<ValidatorPtr>& vals);

// The set of a protobuf record together with the result of its
// ValidateBasic (callers treat that error as failure). Records from peers
// may name one address twice: that is refused with an error naming it.
std::pair<ValidatorSetPtr, framework::errors::Error> ValidatorSetFromProto(const olvenar::types::ValidatorSet* pb);

// A set over validators that already carry their priorities (as a full
// node reports them). Takes `vals` itself and sorts it in place. A list
// naming one address twice is refused with an error naming it.
framework::errors::Result<ValidatorSetPtr> ValidatorSetFromExistingValidators(std::vector<ValidatorPtr> vals);

}  // namespace engine::types

#endif  // ENGINE_TYPES_VALIDATOR_SET_H_
