// The node's picture of one connected peer's consensus position: its
// height, round and step, whether it has the current proposal, which
// proposal parts and which votes it has (as far as the node can tell from
// what the peer announced and what the node sent it), and how many of its
// votes and parts the consensus state accepted.
//
// One mutex guards the picture, held only for short bookkeeping; nothing is
// sent under it. Lock order: peer state, then vote set, then bit arrays.
// GetRoundState hands out a copy whose bit arrays are the shared objects
// (each locks itself).
#ifndef ENGINE_CONSENSUS_PEER_STATE_H_
#define ENGINE_CONSENSUS_PEER_STATE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/consensus/msgs.h"
#include "engine/consensus/types/round_state.h"
#include "engine/libs/log/logger.h"
#include "engine/p2p/p2p.h"
#include "engine/types/vote_set.h"

namespace engine::consensus {

using types::PeerRoundState;
using types::RoundState;

// The consensus channels.
inline constexpr uint8_t StateChannel = 0x20;
inline constexpr uint8_t DataChannel = 0x21;
inline constexpr uint8_t VoteChannel = 0x22;
inline constexpr uint8_t VoteSetBitsChannel = 0x23;

// Sends the message on the channel: blocking (Send) or not (TrySend).
bool SendMessage(engine::p2p::Peer& peer, uint8_t channel, const Message& msg, bool blocking);

struct peerStateStats {
  int64_t Votes = 0;
  int64_t BlockParts = 0;
  std::string String() const;
};

class PeerState {
 public:
  explicit PeerState(engine::p2p::PeerPtr peer);
  PeerState(const PeerState&) = delete;
  PeerState& operator=(const PeerState&) = delete;

  PeerState& SetLogger(engine::libs::log::LoggerRef logger);

  // ---- reading
  PeerRoundState GetRoundState() const;
  int64_t GetHeight() const;
  int64_t VotesSent() const;
  int64_t BlockPartsSent() const;
  Result<std::string> MarshalJSON() const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(std::string_view indent) const;
  // Null once the peer itself is gone.
  engine::p2p::PeerPtr Peer() const { return peer_.lock(); }
  // The peer by ownership, for identity checks without locking it.
  const std::weak_ptr<engine::p2p::Peer>& peerRef() const { return peer_; }

  // ---- what the peer has
  void SetHasProposal(const ::engine::types::Proposal& proposal);
  void InitProposalBlockParts(const ::engine::types::PartSetHeader& header);
  void SetHasProposalBlockPart(int64_t height, int32_t round, int index);
  void SetHasVote(const ::engine::types::Vote& vote);
  void SetHasVoteFromPeer(const ::engine::types::Vote& vote, int64_t cs_height, int num_validators,
                          int last_commit_size);
  void EnsureVoteBitArrays(int64_t height, int num_validators);
  int64_t RecordVote();
  int64_t RecordBlockPart();

  // ---- the peer's announcements
  void ApplyNewRoundStepMessage(const NewRoundStepMessage& msg);
  void ApplyNewValidBlockMessage(const NewValidBlockMessage& msg);
  void ApplyProposalPOLMessage(const ProposalPOLMessage& msg);
  void ApplyHasVoteMessage(const HasVoteMessage& msg);
  // `own`: the node's bit array for the same votes, or none.
  void ApplyVoteSetBitsMessage(const VoteSetBitsMessage& msg, const engine::libs::bits::BitArrayPtr& own);

  // ---- choosing and sending
  // A vote of `votes` the peer lacks, chosen at random; none when it has all.
  ::engine::types::VotePtr PickVoteToSend(const ::engine::types::VoteSetReader& votes);
  bool PickSendVote(const ::engine::types::VoteSetReader& votes);
  bool sendVoteSetHasVote(const ::engine::types::VotePtr& vote);
  bool SendPartSetHasPart(const std::shared_ptr<const ::engine::types::Part>& part, const PeerRoundState& prs);
  void SendProposalSetHasProposal(const engine::libs::log::LoggerRef& logger, const RoundState& rs,
                                  const PeerRoundState& prs);

 private:
  // The held array itself (valid while the lock is held), or null.
  const engine::libs::bits::BitArrayPtr* getVoteBitArray(int64_t height, int32_t round, int32_t type) const;
  void ensureVoteBitArrays(int64_t height, int num_validators);
  void setHasVote(int64_t height, int32_t round, int32_t type, int32_t index);

  // Weak: the peer keeps this state among its values, so a strong
  // reference back would keep both alive for good.
  std::weak_ptr<engine::p2p::Peer> peer_;
  engine::libs::log::LoggerRef logger_;
  mutable std::mutex mtx_;
  PeerRoundState PRS;
  peerStateStats Stats;
};
using PeerStatePtr = std::shared_ptr<PeerState>;

// The key of a peer's consensus state in its key/value data.
inline const std::string PeerStateKey = "ConsensusReactor.peerState";

// The peer's consensus state; null when it is missing or of another type.
PeerStatePtr GetPeerState(const engine::p2p::Peer& peer);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_PEER_STATE_H_
