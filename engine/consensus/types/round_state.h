// The vocabulary the consensus state machine and its reactor share: the
// step of a round, the round state the consensus state owns, its summary
// for RPC, the events built from it, and the reactor's record of a peer's
// round.
//
// These are plain records: they hold data and render it, and take no
// locks. The consensus state reads and writes its RoundState only under its
// own lock; the objects a round state refers to (blocks, part sets, vote
// sets) carry their own.
#ifndef ENGINE_CONSENSUS_TYPES_ROUND_STATE_H_
#define ENGINE_CONSENSUS_TYPES_ROUND_STATE_H_

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/consensus/types/height_vote_set.h"
#include "engine/libs/bits/bit_array.h"
#include "engine/libs/json/json.h"
#include "engine/types/block.h"
#include "engine/types/events.h"
#include "engine/types/genesis.h"
#include "engine/types/part_set.h"
#include "engine/types/proposal.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote_set.h"
#include "framework/core/time.h"

namespace engine::consensus::types {

// The step of a round, an unsigned 8-bit number ordered by value; written
// as that number in JSON.
struct RoundStepType {
  uint8_t value = 0;

  // True for 1 to 8.
  constexpr bool IsValid() const { return value >= 1 && value <= 8; }
  // The step's name, "RoundStepUnknown" for any other value.
  std::string_view String() const;
  std::string MarshalJSON() const;
  framework::errors::Error UnmarshalJSON(std::string_view raw);
  friend constexpr auto operator<=>(RoundStepType, RoundStepType) = default;
};

inline constexpr RoundStepType RoundStepNewHeight{1};      // waiting out the commit timeout
inline constexpr RoundStepType RoundStepNewRound{2};       // round set up, propose not entered
inline constexpr RoundStepType RoundStepPropose{3};        // proposing or waiting for the proposal
inline constexpr RoundStepType RoundStepPrevote{4};        // own prevote cast
inline constexpr RoundStepType RoundStepPrevoteWait{5};    // +2/3 prevotes for no single value
inline constexpr RoundStepType RoundStepPrecommit{6};      // own precommit cast
inline constexpr RoundStepType RoundStepPrecommitWait{7};  // +2/3 precommits for no single value
inline constexpr RoundStepType RoundStepCommit{8};         // +2/3 precommits for a block

// The summary of a round state served over RPC.
struct RoundStateSimple {
  std::string HeightRoundStep;  // "%d/%d/%d", the step as its number
  framework::core::Time StartTime;
  engine::libs::bytes::HexBytes ProposalBlockHash;
  engine::libs::bytes::HexBytes LockedBlockHash;
  engine::libs::bytes::HexBytes ValidBlockHash;
  ::engine::types::RawJSON Votes;  // the height vote set's JSON, unchanged
  ::engine::types::ValidatorInfo Proposer;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height/round/step", &RoundStateSimple::HeightRoundStep),
                      json::Field("start_time", &RoundStateSimple::StartTime),
                      json::Field("proposal_block_hash", &RoundStateSimple::ProposalBlockHash),
                      json::Field("locked_block_hash", &RoundStateSimple::LockedBlockHash),
                      json::Field("valid_block_hash", &RoundStateSimple::ValidBlockHash),
                      json::Field("height_vote_set", &RoundStateSimple::Votes),
                      json::Field("proposer", &RoundStateSimple::Proposer)};
  }
};

// What the consensus state knows of the height it decides. A locked block
// and its parts are both present or both absent, and LockedRound is -1
// exactly when they are absent; likewise the valid block and ValidRound.
// CommitRound is -1 outside the commit step.
struct RoundState {
  int64_t Height = 0;
  int32_t Round = 0;
  RoundStepType Step;
  framework::core::Time StartTime;   // when round 0 is to start
  framework::core::Time CommitTime;  // when the commit step was last entered
  ::engine::types::ValidatorSetPtr Validators;
  ::engine::types::ProposalPtr Proposal;
  ::engine::types::BlockPtr ProposalBlock;
  std::shared_ptr<::engine::types::PartSet> ProposalBlockParts;
  int32_t LockedRound = -1;
  ::engine::types::BlockPtr LockedBlock;
  std::shared_ptr<::engine::types::PartSet> LockedBlockParts;
  int32_t ValidRound = -1;
  ::engine::types::BlockPtr ValidBlock;
  std::shared_ptr<::engine::types::PartSet> ValidBlockParts;
  std::shared_ptr<HeightVoteSet> Votes;
  int32_t CommitRound = -1;
  ::engine::types::VoteSetPtr LastCommit;  // absent at the initial height
  ::engine::types::ValidatorSetPtr LastValidators;
  bool TriggeredTimeoutPrecommit = false;

  // The summary; aborts when the height vote set cannot be written as JSON.
  ::engine::consensus::types::RoundStateSimple RoundStateSimple() const;
  ::engine::types::EventDataNewRound NewRoundEvent() const;
  ::engine::types::EventDataCompleteProposal CompleteProposalEvent() const;
  ::engine::types::EventDataRoundState RoundStateEvent() const;

  std::string String() const { return StringIndented(""); }
  std::string StringIndented(std::string_view indent) const;
  // "RoundState{H:%v R:%v S:%v ST:%v}", the step by name.
  std::string StringShort() const;

  // Written only (the consensus state's JSON over RPC).
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &RoundState::Height),
                      json::Field("round", &RoundState::Round),
                      json::Field("step", &RoundState::Step),
                      json::Field("start_time", &RoundState::StartTime),
                      json::Field("commit_time", &RoundState::CommitTime),
                      json::Field("validators", &RoundState::Validators),
                      json::Field("proposal", &RoundState::Proposal),
                      json::Field("proposal_block", &RoundState::ProposalBlock),
                      json::Field("proposal_block_parts", &RoundState::ProposalBlockParts),
                      json::Field("locked_round", &RoundState::LockedRound),
                      json::Field("locked_block", &RoundState::LockedBlock),
                      json::Field("locked_block_parts", &RoundState::LockedBlockParts),
                      json::Field("valid_round", &RoundState::ValidRound),
                      json::Field("valid_block", &RoundState::ValidBlock),
                      json::Field("valid_block_parts", &RoundState::ValidBlockParts),
                      json::Field("votes", &RoundState::Votes),
                      json::Field("commit_round", &RoundState::CommitRound),
                      json::Field("last_commit", &RoundState::LastCommit),
                      json::Field("last_validators", &RoundState::LastValidators),
                      json::Field("triggered_timeout_precommit", &RoundState::TriggeredTimeoutPrecommit)};
  }

 private:
  // The current proposer and its position in Validators (-1 when its
  // address is not there).
  ::engine::types::ValidatorInfo proposerInfo() const;
};

// The reactor's view of one peer's round, kept by the peer state.
struct PeerRoundState {
  int64_t Height = 0;
  int32_t Round = -1;
  RoundStepType Step;
  framework::core::Time StartTime;
  bool Proposal = false;
  ::engine::types::PartSetHeader ProposalBlockPartSetHeader;
  engine::libs::bits::BitArrayPtr ProposalBlockParts;
  int32_t ProposalPOLRound = -1;
  engine::libs::bits::BitArrayPtr ProposalPOL;
  engine::libs::bits::BitArrayPtr Prevotes;
  engine::libs::bits::BitArrayPtr Precommits;
  int32_t LastCommitRound = -1;
  engine::libs::bits::BitArrayPtr LastCommit;
  int32_t CatchupCommitRound = -1;
  engine::libs::bits::BitArrayPtr CatchupCommit;

  std::string String() const { return StringIndented(""); }
  std::string StringIndented(std::string_view indent) const;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("height", &PeerRoundState::Height),
                      json::Field("round", &PeerRoundState::Round),
                      json::Field("step", &PeerRoundState::Step),
                      json::Field("start_time", &PeerRoundState::StartTime),
                      json::Field("proposal", &PeerRoundState::Proposal),
                      json::Field("proposal_block_part_set_header", &PeerRoundState::ProposalBlockPartSetHeader),
                      json::Field("proposal_block_parts", &PeerRoundState::ProposalBlockParts),
                      json::Field("proposal_pol_round", &PeerRoundState::ProposalPOLRound),
                      json::Field("proposal_pol", &PeerRoundState::ProposalPOL),
                      json::Field("prevotes", &PeerRoundState::Prevotes),
                      json::Field("precommits", &PeerRoundState::Precommits),
                      json::Field("last_commit_round", &PeerRoundState::LastCommitRound),
                      json::Field("last_commit", &PeerRoundState::LastCommit),
                      json::Field("catchup_commit_round", &PeerRoundState::CatchupCommitRound),
                      json::Field("catchup_commit", &PeerRoundState::CatchupCommit)};
  }
};

}  // namespace engine::consensus::types

#endif  // ENGINE_CONSENSUS_TYPES_ROUND_STATE_H_
