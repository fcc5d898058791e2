/*
 * Defines error values shared across the consensus code, and New functions that build errors
 * carrying their own details. The fixed values are namespace-scope objects, so static initializers
 * in other source files must not count on them being set yet. Each New allocates its own error
 * object and hands it to an Error as a shared pointer.
 */
#include "engine/consensus/errors.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace engine::consensus {

namespace fe = framework::errors;

const Error ErrNilMessage = fe::New("message is nil");
const Error ErrCommitQuorumNotMet = fe::New("extended commit does not have +2/3 majority");
const Error ErrNilPrivValidator = fe::New("entered createProposalBlock with privValidator being nil");
const Error ErrProposalWithoutPreviousCommit =
    fe::New("propose step; cannot propose anything without commit for the previous block");
const Error ErrInvalidProposalSignature = fe::New("error invalid proposal signature");
const Error ErrInvalidProposalPOLRound = fe::New("error invalid proposal POL round");
const Error ErrAddingVote = fe::New("error adding vote");
const Error ErrSignatureFoundInPastBlocks = fe::New("found signature from the same key");
const Error ErrPubKeyIsNotSet = fe::New("pubkey is not set. Look for \"Can't get private validator pubkey\" errors");
const Error ErrProposalTooManyParts = fe::New("proposal block has too many parts");

std::string TypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so it must be released with std::free, not delete.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  // Falls back to the mangled name if demangling fails; for int, "i" becomes "int".
  return status == 0 && out ? std::string(out.get()) : std::string(type.name());
}

Error ErrConsensusMessageNotRecognized::New(const std::type_info& type) {
  return Error(std::make_shared<ErrConsensusMessageNotRecognized>(consensus::TypeName(type)));
}

Error ErrDenyMessageOverflow::New(Error err) { return Error(std::make_shared<ErrDenyMessageOverflow>(std::move(err))); }

Error ErrInvalidVote::New(std::string reason) { return Error(std::make_shared<ErrInvalidVote>(std::move(reason))); }

}  // namespace engine::consensus
