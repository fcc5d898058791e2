// The consensus State: the round-based state machine as a long-running
// service. It owns the round state, a copy of the engine state after the
// last committed block, and the write-ahead log.
//
// Every input reaches it through a queue: peers' messages, the node's own
// proposals, parts and votes, expired timeouts and the mempool's
// transactions-available signal. One receive task waits on all of them at
// once (and on the quit signal), takes a ready one at random, writes it to
// the write-ahead log and only then acts on it, under the state's write
// lock. Readers (RPC, the reactor) take the read lock.
//
// Fatal errors (broken invariants) are framework::errors::Panic values. The
// receive task catches them, logs "CONSENSUS FAILURE!!!" with the error and
// the stack, stops the log and ends; the service still counts as running
// afterwards (nothing restarts the loop, and Stop still works). A Panic
// raised while OnStart replays the log leaves Start.
//
// Application calls (ProcessProposal, ExtendVote, FinalizeBlock, ...) run on
// the receive task under the state's lock, so readers wait while a block is
// executed.
#ifndef ENGINE_CONSENSUS_STATE_H_
#define ENGINE_CONSENSUS_STATE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/config/config.h"
#include "engine/consensus/metrics.h"
#include "engine/consensus/msgs.h"
#include "engine/consensus/ticker.h"
#include "engine/consensus/types/round_state.h"
#include "engine/consensus/wal.h"
#include "engine/libs/events/events.h"
#include "engine/libs/service/service.h"
#include "engine/mempool/mempool.h"
#include "engine/state/execution.h"
#include "engine/state/services.h"
#include "engine/state/state.h"
#include "engine/types/event_bus.h"
#include "engine/types/vote.h"
#include "framework/core/notification.h"
#include "framework/core/queue.h"
#include "framework/core/waker.h"
#include "framework/core/writer_first_mutex.h"

namespace engine::consensus {

using types::RoundState;

// The event-switch events the state fires for the reactor.
inline const std::string EventNewRoundStep = "NewRoundStep";  // a copy of the round state
inline const std::string EventValidBlock = "ValidBlock";      // a copy of the round state
inline const std::string EventVote = "Vote";                  // the vote
inline const std::string EventNewConsensusParams = "NewConsensusParams";  // the parameters

// The capacity of the peer, internal and statistics queues.
inline constexpr size_t msgQueueSize = 1000;

// The mempool as the state sees it: the queue on which it signals that
// transactions are available (absent: never ready).
class TxNotifier {
 public:
  virtual ~TxNotifier() = default;
  virtual std::shared_ptr<mempool::TxsAvailableQueue> TxsAvailable() = 0;
};

// The mempool's own signal.
std::shared_ptr<TxNotifier> MempoolTxNotifier(std::shared_ptr<mempool::Mempool> mp);

// Where conflicting votes of one validator go.
class EvidencePool {
 public:
  virtual ~EvidencePool() = default;
  virtual void ReportConflictingVotes(const ::engine::types::VotePtr& a, const ::engine::types::VotePtr& b) = 0;
};

// Called (on the receive task, under the state's lock) when a peer sent a
// message that proves it faulty; the reactor stops that peer.
using PeerFaultHook = std::function<void(const std::string& peer_id, const Error& reason)>;

class State;
class IngestCandidate;
using StateOption = std::function<void(State&)>;
StateOption OfflineStateSyncHeight(int64_t height);
// Real metrics in place of the no-op ones.
StateOption StateMetrics(MetricsPtr metrics);

class State final : public engine::libs::service::BaseService {
 public:
  State(config::ConsensusConfig cfg, const engine::state::State& st,
        std::shared_ptr<engine::state::BlockExecutor> block_exec,
        std::shared_ptr<engine::state::BlockStore> block_store, std::shared_ptr<TxNotifier> tx_notifier,
        std::shared_ptr<EvidencePool> evpool, std::vector<StateOption> options = {});
  ~State() override;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // ---- setup (before Start)
  void SetLogger(engine::libs::log::LoggerRef logger) override;
  // Also makes the bus the block executor's event publisher.
  void SetEventBus(std::shared_ptr<::engine::types::EventBus> bus);
  void SetPrivValidator(std::shared_ptr<::engine::types::PrivValidator> pv);
  void SetTimeoutTicker(std::shared_ptr<TimeoutTicker> ticker);
  void SetPeerFaultHook(PeerFaultHook hook);
  std::string String() const override { return "ConsensusState"; }

  // ---- readers (read lock)
  engine::state::State GetState() const;
  int64_t GetLastHeight() const;
  RoundState GetRoundState() const;
  Result<std::string> GetRoundStateJSON() const;
  Result<std::string> GetRoundStateSimpleJSON() const;
  std::pair<int64_t, std::vector<::engine::types::ValidatorPtr>> GetValidators() const;
  std::shared_ptr<::engine::types::Commit> LoadCommit(int64_t height) const;

  // ---- lifecycle
  Error OnStart() override;
  void OnStop() override;
  // Until the receive loop has ended.
  void Wait();
  Result<std::shared_ptr<WAL>> OpenWAL(const std::string& path);
  // Refuses every state it can be given: a running one, one holding a log.
  Error ReplayFile(const std::string& file, bool console);

  // ---- entry points (a peer ID goes to the peer queue, none to the
  // internal one; each waits while its queue is full)
  std::pair<bool, Error> AddVote(::engine::types::VotePtr vote, std::string peer_id);
  Error SetProposal(::engine::types::ProposalPtr proposal, std::string peer_id);
  Error AddProposalBlockPart(int64_t height, int32_t round, std::shared_ptr<const ::engine::types::Part> part,
                             std::string peer_id);
  Error SetProposalAndBlock(::engine::types::ProposalPtr proposal, ::engine::types::BlockPtr block,
                            std::shared_ptr<::engine::types::PartSet> parts, std::string peer_id);

  // Hands a verified block to the receive loop and waits for the outcome
  // ("consensus shutdown" once the loop has ended).
  Error IngestVerifiedBlock(std::shared_ptr<IngestCandidate> candidate);

  // Puts a decoded peer message (the reactor's) on the peer queue as it is;
  // waits while the queue is full.
  void AddPeerMessage(msgInfo mi) { (void)enqueue(std::move(mi)); }

  // Empties the peer queue without handling it; how many were there (for
  // the reactor's benchmark, which measures the way in alone).
  size_t DrainPeerQueue();

  // Added votes and block parts, for the reactor's peer statistics.
  framework::core::Queue<msgInfo>& StatsMsgQueue() { return statsMsgQueue_; }
  std::shared_ptr<engine::libs::events::EventSwitch> EventSwitch() const { return evsw_; }
  // Cleared by the reactor when the log is to be skipped at start.
  void SetDoWALCatchup(bool v) { doWALCatchup_ = v; }
  // For the reactor: the settings, the block store, and the hand-over from
  // sync (under the write lock: the last commit from the block store when
  // the chain has blocks, then the new chain state).
  const config::ConsensusConfig& Config() const { return config_; }
  const std::shared_ptr<engine::state::BlockStore>& BlockStore() const { return blockStore_; }
  void SwitchToState(const engine::state::State& st);

  // Replaceable behaviour (tests script it).
  std::function<void(int64_t, int32_t)> decideProposal;
  std::function<void(int64_t, int32_t)> doPrevote;
  std::function<Error(const ::engine::types::ProposalPtr&)> setProposal;

  // ---- internal operations, public for the tests in this package
  // Handles the internal queue's messages as the receive loop does, until
  // it is empty (the loop not running); how many were handled.
  int processInternalQueue();
  void SetWAL(std::shared_ptr<WAL> wal) { wal_ = std::move(wal); }
  void handleMsg(const msgInfo& mi);
  void handleTimeout(const timeoutInfo& ti, const RoundState& rs);
  void handleTxsAvailable();
  void sendInternalMessage(msgInfo mi);
  Error catchupReplay(int64_t cs_height);
  Error readReplayMessage(const TimedWALMessage& msg);
  framework::core::WriterFirstMutex& Mutex() const { return mtx_; }
  // The round state itself; only with the lock held or before Start.
  RoundState& RoundStateRef() { return rs_; }
  const engine::state::State& EngineStateRef() const { return state_; }
  bool needProofBlock(int64_t height);
  bool isProposalComplete();
  framework::core::Time voteTime();
  Error checkDoubleSigningRisk(int64_t height);
  Result<::engine::types::VotePtr> signVote(int32_t type, const std::string& hash,
                                            const ::engine::types::PartSetHeader& header,
                                            const ::engine::types::BlockPtr& block);

  // Step transitions (the caller holds the write lock).
  void enterNewRound(int64_t height, int32_t round);
  void enterPropose(int64_t height, int32_t round);
  void enterPrevote(int64_t height, int32_t round);
  void enterPrevoteWait(int64_t height, int32_t round);
  void enterPrecommit(int64_t height, int32_t round);
  void enterPrecommitWait(int64_t height, int32_t round);
  void enterCommit(int64_t height, int32_t commit_round);
  void tryFinalizeCommit(int64_t height);
  void finalizeCommit(int64_t height);

 private:
  struct inbox;

  void updateToState(const engine::state::State& st);
  void reconstructLastCommit(const engine::state::State& st);
  void reconstructSeenCommit(const engine::state::State& st);
  void updateRoundStep(int32_t round, RoundStepType step);
  void newStep();
  void scheduleRound0(const RoundState& rs);
  void scheduleTimeout(std::chrono::nanoseconds d, int64_t height, int32_t round, RoundStepType step);
  Error updatePrivValidatorPubKey();
  Error loadWalFile();
  void receiveRoutine();
  void runTurn(int source, RoundState& rs);
  void shutdownLoop();
  void writeInternalMsgToWAL(const msgInfo& mi);
  Error enqueue(msgInfo&& mi);
  void startForwarders();
  void stopForwarders();

  // Proposals and parts.
  void defaultDecideProposal(int64_t height, int32_t round);
  void defaultDoPrevote(int64_t height, int32_t round);
  Error defaultSetProposal(const ::engine::types::ProposalPtr& proposal);
  Result<::engine::types::BlockPtr> createProposalBlock();
  std::pair<bool, Error> addProposalBlockPart(const BlockPartMessage& msg, const std::string& peer_id);
  void handleCompleteProposal(int64_t height);
  Error ingestBlock(IngestCandidate& c);

  // Votes.
  std::pair<bool, Error> tryAddVote(const ::engine::types::VotePtr& vote, const std::string& peer_id);
  std::pair<bool, Error> addVote(const ::engine::types::VotePtr& vote, const std::string& peer_id);
  void signAddVote(int32_t type, const std::string& hash, const ::engine::types::PartSetHeader& header,
                   const ::engine::types::BlockPtr& block);
  ::engine::types::HexBytes ownAddress() const;
  bool extensionsEnabled(int64_t height) const;
  int64_t maxBlockBytes() const;

  void publishRoundStateEvent(Error (::engine::types::EventBus::*publish)(const ::engine::types::EventDataRoundState&),
                              std::string_view failure);
  void fireValidBlock();
  engine::libs::log::LoggerRef logger() const { return Logger; }

  config::ConsensusConfig config_;
  std::shared_ptr<::engine::types::PrivValidator> privValidator_;
  std::shared_ptr<engine::state::BlockStore> blockStore_;
  std::shared_ptr<engine::state::BlockExecutor> blockExec_;
  std::shared_ptr<TxNotifier> txNotifier_;
  std::shared_ptr<EvidencePool> evpool_;
  PeerFaultHook peerFault_;

  // A waiting writer (the receive loop) goes before readers that come after
  // it, so a stream of RPC and reactor reads never starves the loop.
  mutable framework::core::WriterFirstMutex mtx_;
  RoundState rs_;
  engine::state::State state_;
  engine::crypto::PubKeyPtr privValidatorPubKey_;

  std::shared_ptr<inbox> inbox_;  // shared with the tasks that wait to hand in an own message
  framework::core::Queue<msgInfo> statsMsgQueue_{msgQueueSize};
  std::shared_ptr<TimeoutTicker> timeoutTicker_;
  std::shared_ptr<::engine::types::EventBus> eventBus_;
  std::shared_ptr<WAL> wal_;
  std::string walPath_;
  bool replayMode_ = false;
  bool doWALCatchup_ = true;
  int64_t nSteps_ = 0;
  int64_t offlineStateSyncHeight_ = 0;
  MetricsPtr metrics_ = NopMetrics();
  framework::core::NotificationRef done_ = std::make_shared<framework::core::Notification>();
  std::shared_ptr<engine::libs::events::EventSwitch> evsw_;
  std::thread receiveTask_;
  std::vector<std::thread> forwarders_;
  framework::core::NotificationRef forwardersStop_;
  std::mt19937_64 rng_{std::random_device{}()};

  friend StateOption OfflineStateSyncHeight(int64_t);
  friend StateOption StateMetrics(MetricsPtr);
};

// "Can't replay": what ReplayFile answers for a running state.
extern const Error ErrReplayRunning;   // "cs is already running, cannot replay"
extern const Error ErrReplayWALOpen;   // "cs wal is open, cannot replay"

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_STATE_H_
