// The block sync reactor: channel 0x40. Every node answers its peers'
// status and block requests from its own block store; while the node is
// behind, the reactor also drives the block pool, verifies, saves and
// applies downloaded blocks (the pool routine) and hands over to consensus
// once caught up. With adaptive sync the block ingestor routine feeds a
// consensus that already runs instead.
//
// Other reactors are found on the switch by name and capability:
// "CONSENSUS" as a ConsensusSwitcher (or the engine's consensus reactor)
// and a BlockIngestor; "MEMPOOL" as a MempoolTxsEnabler. The mempool
// reactor that will implement EnableInOutTxs is wired by the node assembly;
// until then SetMempoolEnabler gives the hand-over a callback to call.
//
// Block requests are answered with TrySend only while the asker's 0x40
// send queue holds fewer than 40 messages (twice the pool's per-peer limit):
// beyond that the request is dropped as if the queue were full, and the
// asker retries. This bounds what one peer can make the node hold; honest
// peers never reach the bound.
//
// Kept as the protocol has it: a block that cannot be cut into parts ends
// the pool routine without switching to consensus; the ingestor halts on an
// unknown ingestion error with the block already popped.
#ifndef ENGINE_BLOCKSYNC_REACTOR_H_
#define ENGINE_BLOCKSYNC_REACTOR_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/blocksync/metrics.h"
#include "engine/blocksync/pool.h"
#include "engine/blocksync/tasks.h"
#include "engine/consensus/ingest.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/p2p.h"
#include "engine/state/execution.h"
#include "engine/state/services.h"
#include "engine/state/state.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace engine::blocksync {

inline constexpr uint8_t BlocksyncChannel = 0x40;
inline constexpr int kMaxMsgSize = 104857605;  // the largest block, 104857600, + 5
inline constexpr int kMaxCommitSigs = 10000;
// Responses are queued only below this many messages in the asker's queue.
inline constexpr int kMaxQueuedResponses = 2 * kMaxPendingRequestsPerPeer;

extern const Error ErrNilMessage;      // "message cannot be nil"
extern const Error ErrAlreadyEnabled;  // "block sync is already enabled"

// "invalid height %v: %s"
class ErrInvalidHeight final : public framework::errors::ErrorValue {
 public:
  ErrInvalidHeight(int64_t h, std::string r) : Height(h), Reason(std::move(r)) {}
  std::string Message() const override;
  const int64_t Height;
  const std::string Reason;
};
// "invalid base %v: %s"
class ErrInvalidBase final : public framework::errors::ErrorValue {
 public:
  ErrInvalidBase(int64_t b, std::string r) : Base(b), Reason(std::move(r)) {}
  std::string Message() const override;
  const int64_t Base;
  const std::string Reason;
};
// "unknown message type %T"
class ErrUnknownMessageType final : public framework::errors::ErrorValue {
 public:
  explicit ErrUnknownMessageType(std::string type) : Type(std::move(type)) {}
  std::string Message() const override { return "unknown message type " + Type; }
  const std::string Type;
};
// "reactor validation error: %v"; unwraps to Err.
class ErrReactorValidation final : public framework::errors::ErrorValue {
 public:
  explicit ErrReactorValidation(Error e) : Err(std::move(e)) {}
  std::string Message() const override { return "reactor validation error: " + Err.Message(); }
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  const Error Err;
};

// What the reactor asks of the reactors it hands over to.
class MempoolTxsEnabler {
 public:
  virtual ~MempoolTxsEnabler() = default;
  virtual void EnableInOutTxs() = 0;
};
class ConsensusSwitcher {
 public:
  virtual ~ConsensusSwitcher() = default;
  virtual void SwitchToConsensus(const state::State& st, bool skipWAL) = 0;
};
class BlockIngestor {
 public:
  virtual ~BlockIngestor() = default;
  virtual Error IngestVerifiedBlock(consensus::IngestCandidatePtr candidate) = 0;
};

// The one message of `msg` (an olvenar.blocksync.Message or one of its
// inner messages) checked by its rules.
Error ValidateMsg(const google::protobuf::Message* msg);
// The signature-count check of a block response's raw stub.
Error validateMaxVotes(size_t commitSigs, size_t extSigs);

class Reactor final : public p2p::BaseReactor, public p2p::MsgBytesFilter {
 public:
  // Stops the process when the store's height (or, for an empty store,
  // `offlineStateSyncHeight`) is not the state's last block height.
  Reactor(bool enabled, bool adaptiveSync, state::State st, std::shared_ptr<state::BlockExecutor> blockExec,
          std::shared_ptr<state::BlockStore> store, std::string localAddr, int64_t offlineStateSyncHeight,
          MetricsPtr metrics, p2p::conn::Clock* clock = p2p::conn::SystemClock());
  ~Reactor() override;

  void SetLogger(libs::log::LoggerRef l) override;
  Error OnStart() override;
  void OnStop() override;
  Error Enable(const state::State& st);

  std::vector<p2p::ChannelDescriptor> GetChannels() override;
  void AddPeer(const p2p::PeerPtr& peer) override;
  void RemovePeer(const p2p::PeerPtr& peer, const std::any& reason) override;
  void Receive(const p2p::Envelope& e) override;
  Error FilterMsgBytes(uint8_t chID, const p2p::PeerPtr& peer, std::string_view msgBytes) override;

  // The mempool hand-over for nodes whose mempool reactor is not yet on
  // the switch as a MempoolTxsEnabler (see the header comment).
  void SetMempoolEnabler(std::function<void()> fn) { mempoolEnabler_ = std::move(fn); }
  BlockPool& Pool() { return *pool_; }
  bool Enabled() const { return enabled_.load(); }
  // Test hooks: the hand-over and status intervals.
  void setIntervals(Duration switchToConsensus, Duration statusUpdate) {
    intervalSwitchToConsensus_ = switchToConsensus;
    intervalStatusUpdate_ = statusUpdate;
  }

 private:
  Error runPool(bool stateSynced);
  // Stops the pool and waits for the background tasks; idempotent.
  void shutdown();
  void respondToPeer(int64_t height, const p2p::PeerPtr& src);
  void handlePeerResponse(std::shared_ptr<const google::protobuf::Message> msg, p2p::PeerPtr src);
  bool localNodeBlocksTheChain(const state::State& st);
  void poolRoutine(bool stateSynced);
  void poolEventsRoutine();
  void blockIngestorRoutine(BlockIngestor* ingestor);
  std::pair<BlockIngestor*, Error> getBlockIngestor();
  void handleValidationFailure(const types::BlockPtr& a, const types::BlockPtr& b, const Error& err);
  void stopPeerForError(const p2p::PeerPtr& peer, Error err);
  void stopPeerForError(const p2p::ID& id, Error err);
  bool sendTo(const p2p::PeerPtr& peer, const google::protobuf::Message& inner, bool wait);
  // Waits on the clock until `deadline` or a stop; false on a stop.
  bool waitUntil(int64_t deadline);
  // The pool routine's idle wait: until `deadline`, a stop or a block added
  // since it last looked; true for the block, which it takes.
  bool waitForBlock(int64_t deadline);
  void blockAdded();
  bool stopped();
  [[noreturn]] void die(const std::string& msg);

  state::State initialState_;
  std::atomic<bool> enabled_;
  const bool adaptiveSyncEnabled_;
  std::shared_ptr<state::BlockExecutor> blockExec_;
  std::shared_ptr<state::BlockStore> store_;
  std::unique_ptr<BlockPool> pool_;
  std::string localAddr_;
  Duration intervalSwitchToConsensus_ = std::chrono::seconds(1);
  Duration intervalStatusUpdate_;
  MetricsPtr metrics_;
  p2p::conn::Clock* clock_;
  std::function<void()> mempoolEnabler_;
  std::vector<std::shared_ptr<BlockIngestor>> adapters_;  // set up by getBlockIngestor

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stopping_{false};  // read by the routines without the lock
  bool blockAdded_ = false;            // guarded by mu_
  // Block responses to decode: one core is left to the applying thread.
  // Before the tasks, which work it off: it must outlive their last.
  OrderedJobs responses_;
  TaskGroup tasks_;
};

}  // namespace engine::blocksync

#endif  // ENGINE_BLOCKSYNC_REACTOR_H_
