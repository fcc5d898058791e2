// The list mempool's reactor on channel 0x30: feeds every transaction a
// peer sends into CheckTx with the peer recorded as its sender, and runs
// one gossip task per peer that walks the mempool's list in order and sends
// each transaction (one per message) to the peer once, unless the peer sent
// it, holding back while the peer lags more than one block behind it.
//
// It implements the peer-to-peer layer's reactor contract and its
// message-bytes filter. Built with waitSync, it drops incoming transactions
// and withholds gossip until EnableInOutTxs. Gossip slots per peer group
// are bounded when configured (0: no bound); unconditional peers bypass
// the bound.
//
// A peer's transactions are checked in the order they came on a thread of
// that peer's own, fed by Receive through a bounded inbox: the connection
// goes on delivering the other channels (votes, block parts) while the
// checks wait for the application, and a full inbox holds the connection
// back until there is room again.
//
// Threads: one gossip thread and one check thread per peer, ending when the
// peer or the reactor stops; RemovePeer joins the peer's check thread and
// OnStop joins them all.
#ifndef ENGINE_MEMPOOL_REACTOR_H_
#define ENGINE_MEMPOOL_REACTOR_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/config/config.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/filter.h"
#include "engine/mempool/ids.h"
#include "engine/mempool/weighted_semaphore.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/p2p.h"
#include "framework/core/notification.h"

namespace engine::mempool {

inline constexpr int PeerCatchupSleepIntervalMS = 100;

class Reactor final : public p2p::BaseReactor, public p2p::MsgBytesFilter {
 public:
  Reactor(const config::MempoolConfig& cfg, std::shared_ptr<CListMempool> mempool, bool wait_sync);
  ~Reactor() override;

  void SetLogger(libs::log::LoggerRef logger) override;
  framework::errors::Error OnStart() override;
  void OnStop() override;
  std::vector<p2p::ChannelDescriptor> GetChannels() override;
  p2p::PeerPtr InitPeer(p2p::PeerPtr peer) override;
  void AddPeer(const p2p::PeerPtr& peer) override;
  void RemovePeer(const p2p::PeerPtr& peer, const std::any& reason) override;
  void Receive(const p2p::Envelope& e) override;
  framework::errors::Error FilterMsgBytes(uint8_t chID, const p2p::PeerPtr& peer, std::string_view msgBytes) override;

  void EnableInOutTxs();
  bool WaitSync() const { return waitSync_.load(); }
  const mempoolIDs& ids() const { return ids_; }

 private:
  // At most this many of a peer's transactions wait for their checks.
  static constexpr size_t kInboxTxs = 5000;
  struct inbox {
    std::mutex mu;
    std::condition_variable cv;  // work to do, room made, closed
    std::deque<std::pair<std::shared_ptr<const google::protobuf::Message>, TxInfo>> queue;
    size_t txs = 0;
    std::atomic<bool> closed{false};  // set under mu; read without it between checks
    std::thread worker;
  };
  std::shared_ptr<inbox> inboxOf(const p2p::ID& id);
  void checkAll(const google::protobuf::Message& txs, const TxInfo& info, const inbox* from);
  void drain(std::shared_ptr<inbox> in);
  static void close(inbox& in);

  void gossipTask(p2p::PeerPtr peer);
  void broadcastTxRoutine(const p2p::PeerPtr& peer);
  // Sleeps unless the peer or the reactor stops first; whether both still run.
  bool pause(const p2p::PeerPtr& peer, std::chrono::milliseconds d) const;

  const config::MempoolConfig config_;
  std::shared_ptr<CListMempool> mempool_;
  mempoolIDs ids_;
  WeightedSemaphore activePersistentPeersSemaphore_;
  WeightedSemaphore activeNonPersistentPeersSemaphore_;
  std::atomic<bool> waitSync_{false};
  framework::core::NotificationRef waitSyncCh_;  // only when built with waitSync

  // Notified when the reactor stops, before its gossip tasks are joined;
  // they wait on it.
  framework::core::NotificationRef stopNote_ = std::make_shared<framework::core::Notification>();

  std::mutex tasksMu_;
  struct task {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<task> tasks_;

  std::mutex inboxesMu_;
  bool inboxesClosed_ = false;  // guarded by inboxesMu_; from OnStop on
  std::map<p2p::ID, std::shared_ptr<inbox>> inboxes_;  // guarded by inboxesMu_
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_REACTOR_H_
