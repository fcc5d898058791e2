// The consensus reactor joins the consensus State to the peer-to-peer
// switch. It owns the four consensus channels, gives every peer a PeerState
// and three gossip tasks (data, votes, majority queries), decodes and
// dispatches what peers send to their peer states and to the State's peer
// queue, broadcasts the node's own steps, valid blocks and votes, and hands
// over from block sync to consensus.
//
// It keeps its own copy of the State's round state (replaced by the
// State's events, which run on the State's loop under its lock), so that
// message handling and gossip never take the State's lock. Broadcasts go
// through one queue served by one task: the State's loop never waits on
// the network, and the node's own announcements leave in order.
// Lock order: State, then the round-state copy, then a peer state.
#ifndef ENGINE_CONSENSUS_REACTOR_H_
#define ENGINE_CONSENSUS_REACTOR_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/consensus/metrics.h"
#include "engine/consensus/peer_state.h"
#include "engine/consensus/state.h"
#include "engine/p2p/p2p.h"
#include "engine/types/params.h"

namespace engine::consensus {

class Reactor;
using ReactorOption = std::function<void(Reactor&)>;
// Real metrics in place of the discarding ones.
ReactorOption ReactorMetrics(MetricsPtr metrics);

class Reactor final : public engine::p2p::BaseReactor {
 public:
  Reactor(State* conS, bool waitSync, std::vector<ReactorOption> options = {});
  ~Reactor() override;

  Error OnStart() override;
  void OnStop() override;

  // Once, when sync has caught up: the State takes the chain state and
  // starts (without replaying its log when skip_wal is set).
  void SwitchToConsensus(const engine::state::State& st, bool skip_wal);

  std::vector<engine::p2p::ChannelDescriptor> GetChannels() override;
  engine::p2p::PeerPtr InitPeer(engine::p2p::PeerPtr peer) override;
  void AddPeer(const engine::p2p::PeerPtr& peer) override;
  void RemovePeer(const engine::p2p::PeerPtr& peer, const std::any& reason) override;
  void Receive(const engine::p2p::Envelope& e) override;

  void SetEventBus(std::shared_ptr<::engine::types::EventBus> bus);
  // Forwards a block from block sync to the State; its error unchanged.
  Error IngestVerifiedBlock(std::shared_ptr<IngestCandidate> candidate) {
    return conS_->IngestVerifiedBlock(std::move(candidate));
  }
  bool WaitSync() const { return waitSync_.load(); }

  std::string String() const override { return "ConsensusReactor"; }
  std::string StringIndented(std::string_view indent) const;

  // The reactor's copy of the round state.
  RoundState getRoundState() const;

  // ---- gossip, one task of each per peer
  void gossipDataRoutine(engine::p2p::PeerPtr peer, PeerStatePtr ps);
  void gossipVotesRoutine(engine::p2p::PeerPtr peer, PeerStatePtr ps);
  void queryMaj23Routine(engine::p2p::PeerPtr peer, PeerStatePtr ps);

  MetricsPtr Metrics = NopMetrics();

 private:
  struct broadcast {
    std::shared_ptr<const Message> msg;
    bool try_only;
  };

  void subscribeToBroadcastEvents();
  void unsubscribeFromBroadcastEvents();
  void broadcastNewRoundStepMessage(const RoundState& rs);
  void broadcastNewValidBlockMessage(const RoundState& rs);
  void broadcastHasVoteMessage(const ::engine::types::Vote& vote);
  void enqueueBroadcast(std::shared_ptr<const Message> msg, bool try_only);
  void broadcastRoutine();
  void peerStatsRoutine();
  void sendNewRoundStepMessage(engine::p2p::Peer& peer);
  void spawn(std::function<void()> fn);
  void stopTasks();
  bool sleepOrStop(std::chrono::nanoseconds d, const engine::p2p::PeerPtr& peer);
  void setRoundState(const RoundState& rs);
  const PeerStatePtr& receivingPeerState(const engine::p2p::PeerPtr& src);

  // What places a peer's vote: the height and the sizes of the validator
  // set and the last commit of the round-state copy. Kept beside the copy
  // (written with it) in a sequence lock, so that a vote takes no lock.
  struct voteBounds {
    int64_t height;
    int vals, last;
  };
  static voteBounds boundsOf(const RoundState& rs);
  struct seqBounds {
    std::atomic<uint32_t> seq{0};  // odd while a write is under way
    std::atomic<int64_t> height{0};
    std::atomic<int> vals{0}, last{0};
    void Store(const voteBounds& b);  // one writer at a time (under rsMtx_)
    voteBounds Load() const;
  };
  int64_t maxBlockBytes() const;
  engine::libs::bits::BitArrayPtr ownVotes(const RoundState& rs, int32_t round, int32_t type,
                                           const ::engine::types::BlockID& id) const;

  State* conS_;
  std::atomic<bool> waitSync_;
  std::shared_ptr<::engine::types::EventBus> eventBus_;
  mutable std::shared_mutex rsMtx_;
  RoundState rs_;
  seqBounds voteBounds_;
  std::atomic<int64_t> initialHeight_;
  mutable std::mutex paramsMu_;  // only for swapping the reference
  std::shared_ptr<const ::engine::types::ConsensusParams> consensusParams_;

  std::mutex bcastMu_;
  std::condition_variable bcastCv_;
  std::deque<broadcast> bcastQueue_;
  bool bcastClosed_ = false;

  std::mutex tasksMu_;
  std::condition_variable stopCv_;
  std::vector<std::thread> tasks_;
  std::atomic<bool> stopping_{false};
  framework::core::NotificationRef stopNote_ = std::make_shared<framework::core::Notification>();
  std::atomic<bool> switched_{false};
};

// The pieces of gossip that choose what a peer lacks.
struct pickedPart {
  std::shared_ptr<const ::engine::types::Part> part;
  bool no_pause = false;
};
pickedPart pickPartToSend(const engine::libs::log::LoggerRef& logger, engine::state::BlockStore& store,
                          const RoundState& rs, PeerState& ps, const PeerRoundState& prs);
std::shared_ptr<const ::engine::types::Part> pickPartForCatchup(const engine::libs::log::LoggerRef& logger,
                                                                const RoundState& rs, const PeerRoundState& prs,
                                                                engine::state::BlockStore& store);
::engine::types::VotePtr pickVoteToSend(const engine::libs::log::LoggerRef& logger, State& conS,
                                        const RoundState& rs, PeerState& ps, const PeerRoundState& prs);
::engine::types::VotePtr pickVoteCurrentHeight(const engine::libs::log::LoggerRef& logger, const RoundState& rs,
                                               const PeerRoundState& prs, PeerState& ps);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_REACTOR_H_
