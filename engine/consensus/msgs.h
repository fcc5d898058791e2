// The nine consensus messages peers exchange: their in-memory form, the
// conversions to and from their protobuf form (package olvenar.consensus;
// the envelope olvenar.consensus.Message wraps exactly one), the stateless
// validation of every field, their text forms for logs and their engine
// JSON names.
//
// Messages are plain values shared by reference; the bit arrays and core
// records inside them carry their own locks where they have any (a peer
// state may adopt a received bit array and keep updating it).
//
// MsgFromProto is fed by peers and by the write-ahead log: it never
// aborts, and every message it returns has passed ValidateBasic.
#ifndef ENGINE_CONSENSUS_MSGS_H_
#define ENGINE_CONSENSUS_MSGS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/consensus/errors.h"
#include "engine/consensus/types/round_state.h"
#include "engine/libs/bits/bit_array.h"
#include "engine/libs/json/json.h"
#include "engine/types/block_id.h"
#include "engine/types/part_set.h"
#include "engine/types/proposal.h"
#include "engine/types/vote.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace engine::consensus {

using framework::errors::Result;
using types::RoundStepType;

// The most parts a block can have (104857600 / 65536 + 1) and the most
// votes a vote set can hold: the caps on bit arrays from peers.
inline constexpr int64_t MaxBlockPartsCount = 1601;
inline constexpr int64_t MaxVotesCount = 10000;

class Message {
 public:
  virtual ~Message() = default;
  virtual Error ValidateBasic() const = 0;
  virtual std::string String() const = 0;
};
using MessagePtr = std::shared_ptr<Message>;

// The sender entered this height, round and step.
struct NewRoundStepMessage final : Message {
  int64_t Height = 0;
  int32_t Round = 0;
  RoundStepType Step;
  int64_t SecondsSinceStartTime = 0;  // unchecked, may be negative
  int32_t LastCommitRound = 0;        // -1 when none

  Error ValidateBasic() const override;
  // Height and LastCommitRound against the chain's initial height.
  Error ValidateHeight(int64_t initial_height) const;
  std::string String() const override;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &NewRoundStepMessage::Height),
                      json::Field("round", &NewRoundStepMessage::Round),
                      json::Field("step", &NewRoundStepMessage::Step),
                      json::Field("seconds_since_start_time", &NewRoundStepMessage::SecondsSinceStartTime),
                      json::Field("last_commit_round", &NewRoundStepMessage::LastCommitRound)};
  }
};

// The sender saw a valid block (or commits one) and holds these parts.
struct NewValidBlockMessage final : Message {
  int64_t Height = 0;
  int32_t Round = 0;
  ::engine::types::PartSetHeader BlockPartSetHeader;
  engine::libs::bits::BitArrayPtr BlockParts;  // may be absent
  bool IsCommit = false;

  Error ValidateBasic() const override;
  std::string String() const override;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &NewValidBlockMessage::Height),
                      json::Field("round", &NewValidBlockMessage::Round),
                      json::Field("block_part_set_header", &NewValidBlockMessage::BlockPartSetHeader),
                      json::Field("block_parts", &NewValidBlockMessage::BlockParts),
                      json::Field("is_commit", &NewValidBlockMessage::IsCommit)};
  }
};

struct ProposalMessage final : Message {
  ::engine::types::ProposalPtr Proposal;

  Error ValidateBasic() const override;
  // The proposal's part count against the largest block (-1: 104857600
  // bytes).
  Error ValidateBlockSize(int64_t max_block_size_bytes) const;
  std::string String() const override;
  static auto JSONFields() { return std::tuple{engine::libs::json::Field("proposal", &ProposalMessage::Proposal)}; }
};

// Which prevotes of the proposal's proof-of-lock round the sender has.
struct ProposalPOLMessage final : Message {
  int64_t Height = 0;
  int32_t ProposalPOLRound = 0;
  engine::libs::bits::BitArrayPtr ProposalPOL;

  Error ValidateBasic() const override;
  std::string String() const override;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &ProposalPOLMessage::Height),
                      json::Field("proposal_pol_round", &ProposalPOLMessage::ProposalPOLRound),
                      json::Field("proposal_pol", &ProposalPOLMessage::ProposalPOL)};
  }
};

struct BlockPartMessage final : Message {
  int64_t Height = 0;
  int32_t Round = 0;
  std::shared_ptr<const ::engine::types::Part> Part;

  Error ValidateBasic() const override;
  std::string String() const override;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &BlockPartMessage::Height), json::Field("round", &BlockPartMessage::Round),
                      json::Field("part", &BlockPartMessage::Part)};
  }
};

struct VoteMessage final : Message {
  ::engine::types::VotePtr Vote;

  Error ValidateBasic() const override;
  std::string String() const override;
  static auto JSONFields() { return std::tuple{engine::libs::json::Field("vote", &VoteMessage::Vote)}; }
};

// The sender has the vote of validator Index.
struct HasVoteMessage final : Message {
  int64_t Height = 0;
  int32_t Round = 0;
  int32_t Type = 0;  // SignedMsgType
  int32_t Index = 0;

  Error ValidateBasic() const override;
  std::string String() const override;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &HasVoteMessage::Height), json::Field("round", &HasVoteMessage::Round),
                      json::Field("type", &HasVoteMessage::Type), json::Field("index", &HasVoteMessage::Index)};
  }
};

// The sender saw +2/3 of the voting power for this block ID.
struct VoteSetMaj23Message final : Message {
  int64_t Height = 0;
  int32_t Round = 0;
  int32_t Type = 0;
  ::engine::types::BlockID BlockID;

  Error ValidateBasic() const override;
  std::string String() const override;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &VoteSetMaj23Message::Height),
                      json::Field("round", &VoteSetMaj23Message::Round), json::Field("type", &VoteSetMaj23Message::Type),
                      json::Field("block_id", &VoteSetMaj23Message::BlockID)};
  }
};

// Which votes for that block ID the sender has (the answer to a claim).
struct VoteSetBitsMessage final : Message {
  int64_t Height = 0;
  int32_t Round = 0;
  int32_t Type = 0;
  ::engine::types::BlockID BlockID;
  engine::libs::bits::BitArrayPtr Votes;

  Error ValidateBasic() const override;
  std::string String() const override;
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &VoteSetBitsMessage::Height),
                      json::Field("round", &VoteSetBitsMessage::Round), json::Field("type", &VoteSetBitsMessage::Type),
                      json::Field("block_id", &VoteSetBitsMessage::BlockID),
                      json::Field("votes", &VoteSetBitsMessage::Votes)};
  }
};

// The inner protobuf message of `msg` (not yet wrapped in the envelope):
// ErrNilMessage for none, ErrConsensusMessageNotRecognized for a kind not
// listed above, ErrMsgToProto for a part that cannot be converted.
Result<std::unique_ptr<google::protobuf::Message>> MsgToProto(const Message* msg);
// A validated message from an inner protobuf message. Conversion failures
// are ErrMsgToProto (named after the part that failed) or
// ErrDenyMessageOverflow; a validation failure comes back as it is, not
// wrapped. ErrNilMessage for none, ErrConsensusMessageNotRecognized for a
// foreign type.
Result<MessagePtr> MsgFromProto(const google::protobuf::Message* pb);

// Registers the nine kinds and the write-ahead log's three record kinds
// with the engine JSON codec ("olvenar/Vote", "olvenar/wal/MsgInfo" and so
// on); once per process, later calls do nothing.
void RegisterJSONTypes();

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_MSGS_H_
