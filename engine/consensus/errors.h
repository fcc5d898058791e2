// The error values and error kinds of the consensus package. Values are
// compared by identity (framework::errors::Is); kinds are found with
// framework::errors::As.
#ifndef ENGINE_CONSENSUS_ERRORS_H_
#define ENGINE_CONSENSUS_ERRORS_H_

#include <string>
#include <typeinfo>

#include "framework/errors/errors.h"

namespace engine::consensus {

using framework::errors::Error;

extern const Error ErrNilMessage;                     // "message is nil"
extern const Error ErrCommitQuorumNotMet;             // "extended commit does not have +2/3 majority"
extern const Error ErrNilPrivValidator;               // "entered createProposalBlock with privValidator being nil"
extern const Error ErrProposalWithoutPreviousCommit;  // "propose step; cannot propose anything without commit ..."
extern const Error ErrInvalidProposalSignature;       // "error invalid proposal signature"
extern const Error ErrInvalidProposalPOLRound;        // "error invalid proposal POL round"
extern const Error ErrAddingVote;                     // "error adding vote"
extern const Error ErrSignatureFoundInPastBlocks;     // "found signature from the same key"
extern const Error ErrPubKeyIsNotSet;                 // "pubkey is not set. Look for ..."
extern const Error ErrProposalTooManyParts;           // "proposal block has too many parts"

// "consensus: message not recognized: <type name>"
class ErrConsensusMessageNotRecognized final : public framework::errors::ErrorValue {
 public:
  explicit ErrConsensusMessageNotRecognized(std::string type_name) : TypeName(std::move(type_name)) {}
  static Error New(const std::type_info& type);
  std::string Message() const override { return "consensus: message not recognized: " + TypeName; }
  std::string TypeName;  // the name of the message's type
};

// "denying message due to possible overflow: <err>"; unwraps to Err.
class ErrDenyMessageOverflow final : public framework::errors::ErrorValue {
 public:
  explicit ErrDenyMessageOverflow(Error err) : Err(std::move(err)) {}
  static Error New(Error err);
  std::string Message() const override { return "denying message due to possible overflow: " + Err.Message(); }
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  Error Err;
};

// "invalid vote: <reason>"
class ErrInvalidVote final : public framework::errors::ErrorValue {
 public:
  explicit ErrInvalidVote(std::string reason) : Reason(std::move(reason)) {}
  static Error New(std::string reason);
  std::string Message() const override { return "invalid vote: " + Reason; }
  std::string Reason;
};

// The readable name of a type, for the "%T" texts ("engine::consensus::VoteMessage").
std::string TypeName(const std::type_info& type);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_ERRORS_H_
