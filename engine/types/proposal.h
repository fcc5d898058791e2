// The round proposer's signed announcement of the block it proposes.
#ifndef ENGINE_TYPES_PROPOSAL_H_
#define ENGINE_TYPES_PROPOSAL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/types/block_id.h"
#include "engine/types/canonical.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace olvenar::types {
class Proposal;
}

namespace engine::types {

struct Proposal;
using ProposalPtr = std::shared_ptr<Proposal>;

struct Proposal {
  int32_t Type = ProposalType;
  int64_t Height = 0;
  int32_t Round = 0;
  int32_t POLRound = -1;  // -1: no proof-of-lock round
  ::engine::types::BlockID BlockID;
  framework::core::Time Timestamp;
  std::string Signature;

  framework::errors::Error ValidateBasic() const;
  // "proposal has too many parts %d (max: %d)" beyond what `max_block_size`
  // bytes allow (-1: the largest block size).
  framework::errors::Error ValidateBlockSize(int64_t max_block_size) const;
  std::string String() const;
  // A timestamp outside years 1 to 9999 aborts: decoded proposals never
  // carry one.
  olvenar::types::Proposal ToProto() const;

  // Engine JSON decoding refuses what ProposalFromProto refuses outright: a
  // block ID that fails its own check, a timestamp outside years 1 to 9999.
  // ValidateBasic is left to the caller, as with the protobuf form.
  framework::errors::Error CheckDecodedJSON() const;
  // "Type" is capitalised, unlike the other keys.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("Type", &Proposal::Type),
                      json::Field("height", &Proposal::Height),
                      json::Field("round", &Proposal::Round),
                      json::Field("pol_round", &Proposal::POLRound),
                      json::Field("block_id", &Proposal::BlockID),
                      json::Field("timestamp", &Proposal::Timestamp),
                      json::BytesField("signature", &Proposal::Signature)};
  }
};

ProposalPtr NewProposal(int64_t height, int32_t round, int32_t pol_round, ::engine::types::BlockID block_id,
                        framework::core::Time ts);

// An empty record for an absent proposal.
olvenar::types::Proposal ProposalToProto(const Proposal* p);

// "nil proposal"; the block ID's conversion error; a timestamp outside
// years 1 to 9999 is refused. Otherwise the proposal with the result of its
// ValidateBasic.
std::pair<ProposalPtr, framework::errors::Error> ProposalFromProto(const olvenar::types::Proposal* pb);

}  // namespace engine::types

#endif  // ENGINE_TYPES_PROPOSAL_H_
