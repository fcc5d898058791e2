/*
 * Builds the texts of the light client's error kinds and makes the Error values that carry them.
 * Each NewErr function allocates one const node and hands it to an Error, so a caller can still
 * find the kind and its fields by type after the error has been passed on. Kinds with a Reason put
 * its message at the end of their own, so nested errors read from the outside in. The four
 * constants at the end are each created once and carry fixed text.
 */
#include "engine/light/errors.h"

#include <fmt/format.h>

namespace engine::light {

namespace fe = framework::errors;

std::string ErrOldHeaderExpired::Message() const {
  return fmt::format("old header has expired at {} (now: {})", At.String(), Now.String());
}

std::string ErrNewValSetCantBeTrusted::Message() const {
  return fmt::format("cant trust new val set: {}", Reason.Message());
}

std::string ErrInvalidHeader::Message() const { return fmt::format("invalid header: {}", Reason.Message()); }

std::string ErrVerificationFailed::Message() const {
  return fmt::format("verify from #{} to #{} failed: {}", From, To, Reason.Message());
}

// A null Block is allowed: the hash is then printed as an empty string instead of being read
// through the pointer.
std::string ErrConflictingHeaders::Message() const {
  return fmt::format("header hash ({}) from witness ({}) does not match primary",
                     Block ? Block->Hash().String() : std::string(), WitnessIndex);
}

std::string ErrProposerPrioritiesDiverge::Message() const {
  return fmt::format("validator set's proposer priority hashes do not match: witness[{}]={}, primary={}",
                     WitnessIndex, WitnessHash.String(), PrimaryHash.String());
}

std::string errBadWitness::Message() const {
  return fmt::format("Witness {} returned error: {}", WitnessIndex, Reason.Message());
}

Error NewErrOldHeaderExpired(Time at, Time now) { return Error(std::make_shared<const ErrOldHeaderExpired>(at, now)); }
Error NewErrNewValSetCantBeTrusted(engine::types::ErrNotEnoughVotingPowerSigned reason) {
  return Error(std::make_shared<const ErrNewValSetCantBeTrusted>(reason));
}
Error NewErrInvalidHeader(Error reason) { return Error(std::make_shared<const ErrInvalidHeader>(std::move(reason))); }
// Both heights have the same type, so swapping them compiles. From is the last verified height and
// To the one that failed, as in "verify from #1 to #10 failed: ...".
Error NewErrVerificationFailed(int64_t from, int64_t to, Error reason) {
  return Error(std::make_shared<const ErrVerificationFailed>(from, to, std::move(reason)));
}
Error NewErrConflictingHeaders(engine::types::LightBlockPtr block, int witness_index) {
  return Error(std::make_shared<const ErrConflictingHeaders>(std::move(block), witness_index));
}
// The two hashes share a type and stand on either side of the index; the message prints the index
// first.
Error NewErrProposerPrioritiesDiverge(HexBytes witness_hash, int witness_index, HexBytes primary_hash) {
  return Error(std::make_shared<const ErrProposerPrioritiesDiverge>(std::move(witness_hash), witness_index,
                                                                     std::move(primary_hash)));
}
Error NewErrBadWitness(Error reason, int witness_index) {
  return Error(std::make_shared<const errBadWitness>(std::move(reason), witness_index));
}

const Error ErrNoWitnesses = fe::New("no witnesses connected. please reset light client");
const Error ErrFailedHeaderCrossReferencing = fe::New(
    "all witnesses have either not responded, don't have the  blocks or sent invalid blocks. You should look to "
    "change your witnesses  or review the light client's logs for more information");
const Error ErrLightClientAttack = fe::New(
    "attempted attack detected.\n"
    "\tLight client received valid conflicting header from witness.\n"
    "\tUnable to verify header. Evidence has been sent to both providers.\n"
    "\tCheck logs for full evidence and trace");
const Error errNoDivergence =
    fe::New("sanity check failed: no divergence between the original trace and the provider's new trace");

}  // namespace engine::light
