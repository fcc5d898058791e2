// Canonical sign bytes: the exact bytes every validator signs for a vote, a
// vote extension or a proposal, so that any node can verify any signature.
// Each is the length-delimited encoding of a canonical record built from
// the protobuf form of the vote or proposal.
//
// The operations are pure and safe from any thread. A block ID that fails
// its checks or a timestamp outside years 1 to 9999 aborts them (a Panic):
// validated votes and proposals never carry either.
#ifndef ENGINE_TYPES_CANONICAL_H_
#define ENGINE_TYPES_CANONICAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/time.h"

namespace olvenar::types {
class BlockID;
class CanonicalBlockID;
class CanonicalProposal;
class CanonicalVote;
class CanonicalVoteExtension;
class Proposal;
class Vote;
}  // namespace olvenar::types

namespace engine::types {

enum SignedMsgType : int32_t {
  UnknownType = 0,
  PrevoteType = 1,
  PrecommitType = 2,
  ProposalType = 32,
};

// "SIGNED_MSG_TYPE_PREVOTE" and so on; other values as their number.
std::string SignedMsgTypeString(int32_t t);
// "prevote", "precommit", "proposal"; "unknown" for anything else.
std::string SignedMsgTypeToShortString(int32_t t);

// Absent for the zero block ID.
std::optional<olvenar::types::CanonicalBlockID> CanonicalizeBlockID(const olvenar::types::BlockID& bid);
olvenar::types::CanonicalVote CanonicalizeVote(std::string_view chain_id, const olvenar::types::Vote& vote);
olvenar::types::CanonicalVoteExtension CanonicalizeVoteExtension(std::string_view chain_id,
                                                                 const olvenar::types::Vote& vote);
// Type 32 whatever the proposal's own type field holds.
olvenar::types::CanonicalProposal CanonicalizeProposal(std::string_view chain_id,
                                                       const olvenar::types::Proposal& proposal);

std::string VoteSignBytes(std::string_view chain_id, const olvenar::types::Vote& vote);
std::string VoteExtensionSignBytes(std::string_view chain_id, const olvenar::types::Vote& vote);
std::string ProposalSignBytes(std::string_view chain_id, const olvenar::types::Proposal& proposal);

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped.
std::string CanonicalTime(framework::core::Time t);

}  // namespace engine::types

#endif  // ENGINE_TYPES_CANONICAL_H_
