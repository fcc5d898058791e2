// A validator's signed prevote or precommit, the vote errors that vote sets
// and the consensus state machine report, and the private-validator
// interface that signs votes and proposals.
//
// A vote is a plain value without a lock: made by one task and only read
// once it is added to a vote set.
#ifndef ENGINE_TYPES_VOTE_H_
#define ENGINE_TYPES_VOTE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/crypto/crypto.h"
#include "engine/types/block_id.h"
#include "engine/types/canonical.h"
#include "engine/types/commit.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace olvenar::types {
class Proposal;
class Vote;
}  // namespace olvenar::types

namespace engine::types {

// Sentinels, recognised by identity (also when wrapped).
extern const framework::errors::Error ErrVoteUnexpectedStep;
extern const framework::errors::Error ErrVoteInvalidValidatorIndex;
extern const framework::errors::Error ErrVoteInvalidValidatorAddress;
extern const framework::errors::Error ErrVoteInvalidSignature;
// Two signatures from one validator over one vote. Nothing about the new
// signature is verified when this is reported, so it proves nothing about
// who sent it: consensus treats it as a peer fault, never as evidence.
extern const framework::errors::Error ErrVoteNonDeterministicSignature;
extern const framework::errors::Error ErrVoteNil;
extern const framework::errors::Error ErrVoteExtensionAbsent;
extern const framework::errors::Error ErrInvalidVoteExtension;

struct Vote;
using VotePtr = std::shared_ptr<Vote>;

struct Vote {
  int32_t Type = UnknownType;
  int64_t Height = 0;
  int32_t Round = 0;
  ::engine::types::BlockID BlockID;
  framework::core::Time Timestamp;
  HexBytes ValidatorAddress;
  int32_t ValidatorIndex = 0;
  std::string Signature;
  std::string Extension;
  std::string ExtensionSignature;

  framework::errors::Error ValidateBasic() const;
  // The address must be the key's; then the signature over the sign bytes.
  framework::errors::Error Verify(std::string_view chain_id, const engine::crypto::PubKey& key) const;
  // Verify, then for a precommit for a block the extension signature.
  framework::errors::Error VerifyVoteAndExtension(std::string_view chain_id, const engine::crypto::PubKey& key) const;
  // Only the extension signature of a precommit for a block; other votes pass.
  framework::errors::Error VerifyExtension(std::string_view chain_id, const engine::crypto::PubKey& key) const;
  framework::errors::Error EnsureExtension() const;
  VotePtr Copy() const { return std::make_shared<Vote>(*this); }
  std::string String() const;
  // A timestamp outside years 1 to 9999 aborts: decoded votes never carry one.
  olvenar::types::Vote ToProto() const;

  // Engine JSON decoding refuses what VoteFromProto refuses: a block ID
  // that fails its own check, a timestamp outside years 1 to 9999.
  framework::errors::Error CheckDecodedJSON() const;
  // The address in hex, the byte strings in base64.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("type", &Vote::Type),
                      json::Field("height", &Vote::Height),
                      json::Field("round", &Vote::Round),
                      json::Field("block_id", &Vote::BlockID),
                      json::Field("timestamp", &Vote::Timestamp),
                      json::Field("validator_address", &Vote::ValidatorAddress),
                      json::Field("validator_index", &Vote::ValidatorIndex),
                      json::BytesField("signature", &Vote::Signature),
                      json::BytesField("extension", &Vote::Extension),
                      json::BytesField("extension_signature", &Vote::ExtensionSignature)};
  }
};

bool IsVoteTypeValid(int32_t t);

// Absent votes give the absent slot. A block ID neither zero nor complete
// aborts.
CommitSig VoteCommitSig(const Vote* v);
ExtendedCommitSig VoteExtendedCommitSig(const Vote* v);
// "nil-Vote" for an absent vote.
std::string String(const Vote* v);

// ErrVoteNil for an absent record; the block ID's conversion error; a
// timestamp outside years 1 to 9999 is refused. Not otherwise validated.
framework::errors::Result<VotePtr> VoteFromProto(const olvenar::types::Vote* pb);
// The same, taking the byte strings out of `pb` instead of copying them
// (the write-ahead log's replay decodes every vote it logged).
framework::errors::Result<VotePtr> VoteFromProto(olvenar::types::Vote&& pb);

// Two votes of one validator at one height, round and type for different
// blocks; A was held first.
class ErrVoteConflictingVotes final : public framework::errors::ErrorValue {
 public:
  ErrVoteConflictingVotes(VotePtr a, VotePtr b) : VoteA(std::move(a)), VoteB(std::move(b)) {}
  std::string Message() const override;
  VotePtr VoteA;
  VotePtr VoteB;
};
framework::errors::Error NewConflictingVoteError(VotePtr a, VotePtr b);

class ErrVoteExtensionInvalid final : public framework::errors::ErrorValue {
 public:
  explicit ErrVoteExtensionInvalid(std::string sig) : ExtSignature(std::move(sig)) {}
  std::string Message() const override;
  std::string ExtSignature;
};

// The signer of votes and proposals (the file signer, the remote signer).
class PrivValidator {
 public:
  virtual ~PrivValidator() = default;
  virtual framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const = 0;
  // Fills the proposal's signature.
  virtual framework::errors::Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& proposal) = 0;
  // Fills the signature and, for a precommit for a block, the extension
  // signature; may replace the timestamp with the one signed before.
  virtual framework::errors::Error SignVote(std::string_view chain_id, olvenar::types::Vote& vote) = 0;
};

// Signs `vote` through `pv` and checks what came back. A signing error is
// (true, err) with the vote untouched; a signer answer that breaks the
// extension rules is (false, ErrVoteExtensionInvalid).
std::pair<bool, framework::errors::Error> SignAndCheckVote(Vote& vote, PrivValidator& pv, std::string_view chain_id,
                                                           bool extensions_enabled);

}  // namespace engine::types

#endif  // ENGINE_TYPES_VOTE_H_
