// The light client's error kinds and shared error values. What the client
// does after a failure depends on the kind (errors::As) or the identity
// (errors::Is) of the error, never on its text, so each kind below is a
// type of its own and each shared value is one object.
//
// Only ErrVerificationFailed unwraps (to its Reason); the other kinds keep
// their reason as a field, read through errors::As.
#ifndef ENGINE_LIGHT_ERRORS_H_
#define ENGINE_LIGHT_ERRORS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/types/light_block.h"
#include "engine/types/validation.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"

namespace engine::light {

using engine::libs::bytes::HexBytes;
using framework::core::Time;
using framework::errors::Error;

// "old header has expired at %v (now: %v)"
class ErrOldHeaderExpired final : public framework::errors::ErrorValue {
 public:
  ErrOldHeaderExpired(Time at, Time now) : At(at), Now(now) {}
  std::string Message() const override;
  Time At;   // when the trusted header expired
  Time Now;  // the time of the check
};

// "cant trust new val set: %v": the trusted validators signed too little of
// the new commit to vouch for it; a skipping path bisects on this kind.
class ErrNewValSetCantBeTrusted final : public framework::errors::ErrorValue {
 public:
  explicit ErrNewValSetCantBeTrusted(engine::types::ErrNotEnoughVotingPowerSigned reason) : Reason(reason) {}
  std::string Message() const override;
  engine::types::ErrNotEnoughVotingPowerSigned Reason;
};

// "invalid header: %v"
class ErrInvalidHeader final : public framework::errors::ErrorValue {
 public:
  explicit ErrInvalidHeader(Error reason) : Reason(std::move(reason)) {}
  std::string Message() const override;
  Error Reason;
};

// "verify from #%d to #%d failed: %v"; unwraps to Reason.
class ErrVerificationFailed final : public framework::errors::ErrorValue {
 public:
  ErrVerificationFailed(int64_t from, int64_t to, Error reason) : From(from), To(to), Reason(std::move(reason)) {}
  std::string Message() const override;
  bool HasCause() const override { return true; }
  Error Cause() const override { return Reason; }
  int64_t From;  // height verified from
  int64_t To;    // height that failed
  Error Reason;
};

// "header hash (%X) from witness (%d) does not match primary"
class ErrConflictingHeaders final : public framework::errors::ErrorValue {
 public:
  ErrConflictingHeaders(engine::types::LightBlockPtr block, int witness_index)
      : Block(std::move(block)), WitnessIndex(witness_index) {}
  std::string Message() const override;
  engine::types::LightBlockPtr Block;  // the witness's light block
  int WitnessIndex;                    // index in the witness list
};

// "validator set's proposer priority hashes do not match: witness[%d]=%X, primary=%X"
class ErrProposerPrioritiesDiverge final : public framework::errors::ErrorValue {
 public:
  ErrProposerPrioritiesDiverge(HexBytes witness_hash, int witness_index, HexBytes primary_hash)
      : WitnessHash(std::move(witness_hash)), WitnessIndex(witness_index), PrimaryHash(std::move(primary_hash)) {}
  std::string Message() const override;
  HexBytes WitnessHash;
  int WitnessIndex;
  HexBytes PrimaryHash;
};

// "Witness %d returned error: %s"
class errBadWitness final : public framework::errors::ErrorValue {
 public:
  errBadWitness(Error reason, int witness_index) : Reason(std::move(reason)), WitnessIndex(witness_index) {}
  std::string Message() const override;
  Error Reason;
  int WitnessIndex;
};

// Each returns an Error holding a new node of its kind.
Error NewErrOldHeaderExpired(Time at, Time now);
Error NewErrNewValSetCantBeTrusted(engine::types::ErrNotEnoughVotingPowerSigned reason);
Error NewErrInvalidHeader(Error reason);
Error NewErrVerificationFailed(int64_t from, int64_t to, Error reason);
Error NewErrConflictingHeaders(engine::types::LightBlockPtr block, int witness_index);
Error NewErrProposerPrioritiesDiverge(HexBytes witness_hash, int witness_index, HexBytes primary_hash);
Error NewErrBadWitness(Error reason, int witness_index);

// Shared values, compared by identity.
// "no witnesses connected. please reset light client". State sync keeps an
// error of the same text; the node's adapter maps this one onto it.
extern const Error ErrNoWitnesses;
// "all witnesses have either not responded, don't have the  blocks or sent
// invalid blocks. You should look to change your witnesses  or review the
// light client's logs for more information" (the double blanks are part of it)
extern const Error ErrFailedHeaderCrossReferencing;
// Four lines, each after the first starting with a tab, no final stop.
extern const Error ErrLightClientAttack;
// "sanity check failed: no divergence between the original trace and the
// provider's new trace"
extern const Error errNoDivergence;

}  // namespace engine::light

#endif  // ENGINE_LIGHT_ERRORS_H_
