// The block pool: block sync's bookkeeping. It learns from status messages
// which heights each peer serves, keeps one requester per height ahead of
// the node (at most 20 outstanding requests per peer; a second peer asked
// for blocks within 50 heights of the node), times out and bans peers, and
// offers downloaded blocks strictly in height order (PeekTwoBlocks,
// PopRequest).
//
// The pool does no network I/O: block requests and peers to punish leave it
// on Requests() (a hand-over queue) and Errors() (1000 slots), which the
// reactor's events routine drains; nothing is ever sent with the pool's
// lock held, and after the pool stopped nothing is sent at all.
//
// Time: every delay, timeout, ban and the sync tracker read the clock given
// at construction (a VirtualClock in tests). The 15-s peer timers are served
// by one timer task of the pool rather than one timer per peer.
//
// Lock order: the pool's lock before a requester's. Requester code never
// holds its own lock while it calls into the pool.
//
// Caught up: the tracker decides only once it has recorded a popped block.
// A pool whose height was moved forward by the reactor's Enable (after
// state sync) and that has popped nothing yet uses the no-block rule
// (30 s + the 3-s start delay), so a state-synced node does not switch to
// consensus while its peers are far ahead.
#ifndef ENGINE_BLOCKSYNC_POOL_H_
#define ENGINE_BLOCKSYNC_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/blocksync/sync_tracker.h"
#include "engine/blocksync/tasks.h"
#include "engine/libs/flowrate/flowrate.h"
#include "engine/libs/log/logger.h"
#include "engine/libs/service/service.h"
#include "engine/p2p/conn/clock.h"
#include "engine/types/block.h"
#include "engine/types/commit.h"
#include "framework/core/queue.h"
#include "framework/errors/errors.h"

namespace engine::blocksync {

using framework::errors::Error;
using PeerID = std::string;

inline constexpr Duration kStartDelay = std::chrono::seconds(3);
inline constexpr Duration kRequestInterval = std::chrono::milliseconds(2);
inline constexpr int kMaxPendingRequestsPerPeer = 20;
inline constexpr int64_t kMinRecvRate = 131072;
inline constexpr Duration kPeerTimeout = std::chrono::seconds(15);
inline constexpr double kInitialRecvRate = 356290.63581978396;  // kMinRecvRate * e
inline constexpr Duration kBanDuration = std::chrono::seconds(60);
inline constexpr int64_t kMaxDiffForSecondPeer = 50;
inline constexpr Duration kRequestRetrySeconds = std::chrono::seconds(30);
inline constexpr Duration kCaughtUpGrace = std::chrono::seconds(5);
inline constexpr Duration kNoBlockTimeout = std::chrono::seconds(30);
inline constexpr size_t kErrorsChannelSize = 1000;

// "peer did not send us anything"
extern const Error ErrPeerTimeout;

struct BlockRequest {
  int64_t Height = 0;
  std::string PeerID;
};

struct peerError {
  Error err;
  PeerID peerID;
  // "error with peer %v: %s"
  std::string String() const;
};

class BlockPool;

struct redoEvent {
  PeerID peerID;
  uint64_t gen = 0;
};

// The fetcher of one height, running on its own task.
class bpRequester : public std::enable_shared_from_this<bpRequester> {
 public:
  bpRequester(BlockPool* pool, int64_t height) : pool_(pool), height_(height) {}

  int64_t Height() const { return height_; }
  bool setBlock(types::BlockPtr block, std::shared_ptr<types::ExtendedCommit> ext, const PeerID& peer);
  types::BlockPtr getBlock();
  // The block and the peer it came from, read together.
  std::pair<types::BlockPtr, PeerID> blockAndSender();
  std::shared_ptr<types::ExtendedCommit> getExtendedCommit();
  PeerID gotBlockFromPeerID();
  std::vector<PeerID> requestedFrom();
  bool didRequestFrom(const PeerID& peer);
  bool reset(const PeerID& peer);
  void redo(const PeerID& peer);
  void newHeight(int64_t h);
  void Stop();

 private:
  friend class BlockPool;
  // The first run: the first attempt, then run().
  void requestRoutine();
  // The event loop; returns on a stop or parked (see running_).
  void run();
  void attempt();
  void pickPeerAndSendRequest();
  bool pickSecondPeerAndSendRequest();
  bool stopped();  // requester's or pool's stop; mtx_ held

  BlockPool* pool_;
  const int64_t height_;
  std::mutex mtx_;
  std::condition_variable cv_;
  bool gotBlockTok_ = false;
  bool redoTok_ = false;
  std::optional<int64_t> newHeightVal_;
  bool quit_ = false;
  PeerID peerID_, secondPeerID_, gotBlockFrom_;
  uint64_t generation_ = 0;
  std::vector<redoEvent> redoPeers_;
  // A task runs the routine. False once it parked holding its block (no
  // thread waits for it then); a redo sets it back and starts a task.
  bool running_ = true;
  // The routine's own, read and written only by the one task that runs it
  // (a resumed task starts after the parked one ended, under mtx_).
  bool gotBlock_ = false;
  uint64_t gen_ = 0;
  int64_t retryAt_ = std::numeric_limits<int64_t>::max();  // the retry timer; the maximum while stopped
  types::BlockPtr block_;
  std::shared_ptr<types::ExtendedCommit> extCommit_;
};

struct bpPeer {
  bool didTimeout = false;
  int64_t curRate = 0;
  int32_t numPending = 0;
  int64_t height = 0, base = 0;
  PeerID id;
  std::unique_ptr<libs::flowrate::Monitor> recvMonitor;
  bool timerArmed = false;
  int64_t timerDeadline = 0;  // on the pool's clock
  libs::log::LoggerRef logger;
};

class BlockPool : public libs::service::BaseService {
 public:
  // `clock` must outlive the pool.
  BlockPool(int64_t start, p2p::conn::Clock* clock = p2p::conn::SystemClock());
  ~BlockPool() override;

  Error OnStart() override;
  void OnStop() override;

  framework::core::Queue<BlockRequest>& Requests() { return requestsCh_; }
  framework::core::Queue<peerError>& Errors() { return errorsCh_; }

  // height, pending count, number of requesters
  std::tuple<int64_t, int32_t, int> GetStatus();
  // The pool at a glance: its height, each peer's range, pending count and
  // ban, each requester's peers and block sender (for logs and a failed
  // test's message).
  std::string Summary();
  int64_t Height();
  int64_t MaxPeerHeight();
  bool HasPendingRequestFrom(const PeerID& peer);
  bool IsCaughtUp();
  struct Peeked {
    types::BlockPtr first, second;
    std::shared_ptr<types::ExtendedCommit> firstExtCommit;
  };
  Peeked PeekTwoBlocks();
  void PopRequest();
  Error AddBlock(const PeerID& peer, types::BlockPtr block, std::shared_ptr<types::ExtendedCommit> ext,
                 int64_t blockSize);
  void SetPeerRange(const PeerID& peer, int64_t base, int64_t height);
  void RemovePeer(const PeerID& peer);
  PeerID RemovePeerAndRedoAllPeerRequests(int64_t height);
  // Bans the peer that sent the block of `height` and returns it ("" when
  // there is none), leaving it in the pool.
  PeerID BanPeerOfBlock(int64_t height);
  PeerID RedoRequest(int64_t height) { return RemovePeerAndRedoAllPeerRequests(height); }
  void RedoRequestFrom(int64_t height, const PeerID& peer);
  bool IsPeerBanned(const PeerID& peer);

  // The reactor's Enable: the pool goes on from `height` (its start height
  // stays).
  void SetHeight(int64_t height);

  p2p::conn::Clock* Clock() const { return clock_; }

 private:
  friend class bpRequester;

  void makeRequestersRoutine();
  void timerRoutine();
  void removeTimedoutPeers();
  void removePeer(const PeerID& peer);
  void banPeer(const PeerID& peer);
  bool isPeerBanned(const PeerID& peer);
  void updateMaxPeerHeight();
  void sortPeers();
  bpPeer* pickIncrAvailablePeer(int64_t height, const PeerID& exclude, PeerID* picked);
  void makeNextRequester(int64_t nextHeight);
  void sendError(Error err, const PeerID& peer);
  bool sendRequest(int64_t height, const PeerID& peer);
  // Sleeps on the pool's clock; false when the pool stopped meanwhile.
  bool sleep(Duration d);
  Time now();
  void incrPending(bpPeer& p);
  void decrPending(bpPeer& p, int64_t recvSize);
  void resetTimeout(bpPeer& p);

  p2p::conn::Clock* clock_;
  std::mutex mtx_;
  std::condition_variable sleepCv_;  // the creation loop's and requesters' pauses
  std::condition_variable timerCv_;
  // The deadline the timer task waits for, kNotWaiting while it runs.
  static constexpr int64_t kNotWaiting = std::numeric_limits<int64_t>::min();
  int64_t timerWaitingUntil_ = kNotWaiting;
  bool stopping_ = false;
  const int64_t startHeight_;
  int64_t startTime_ = 0;  // clock reading
  SyncTracker syncTracker_;
  std::map<int64_t, std::shared_ptr<bpRequester>> requesters_;
  int64_t height_;
  std::unordered_map<PeerID, std::unique_ptr<bpPeer>> peers_;
  std::unordered_map<PeerID, int64_t> bannedPeers_;  // clock reading of the ban
  std::vector<bpPeer*> sortedPeers_;
  int64_t maxPeerHeight_ = 0;
  std::atomic<int32_t> numPending_{0};
  framework::core::Queue<BlockRequest> requestsCh_{0};
  framework::core::Queue<peerError> errorsCh_{kErrorsChannelSize};

  // Background tasks; the destructor waits for all.
  TaskGroup tasks_;
};

}  // namespace engine::blocksync

#endif  // ENGINE_BLOCKSYNC_POOL_H_
