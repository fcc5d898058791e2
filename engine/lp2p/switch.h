// The node's switch on the libp2p transport: one stream handler per reactor
// channel, each inbound frame turned into an envelope and handed to the
// owning reactor through that reactor's own priority queue and auto-scaling
// worker pool; bootstrap dialling, reconnection with exponential back-off,
// and broadcasts that fan out one task per peer. Outbound messages other
// than broadcasts go straight from the reactor to the peer.
//
// Kept as the transport defines it, and so said here: StopPeerForError
// bans nothing (a persistent peer, or one stopped for a transient error, is
// dialled again); the dialling and peer-list methods of the TCP switch are
// stubs that only log.
//
// A reactor's queue holds at most kMaxQueuedEnvelopes envelopes that it has
// not finished handling; beyond that an inbound message is dropped as a
// failed push, so a peer sending faster than the workers drain cannot make
// the node hold an unbounded backlog.
#ifndef ENGINE_LP2P_SWITCH_H_
#define ENGINE_LP2P_SWITCH_H_

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/internal/autopool/pool.h"
#include "engine/libs/service/service.h"
#include "engine/lp2p/host/host.h"
#include "engine/lp2p/peer.h"
#include "engine/p2p/metrics.h"
#include "engine/p2p/p2p.h"

namespace engine::lp2p {

// The pool buffer between a reactor's queue and its workers, and the bound
// on envelopes a reactor holds unhandled (16 x the buffer).
inline constexpr int kReactorPoolBuffer = 512;
inline constexpr int kMaxQueuedEnvelopes = 16 * kReactorPoolBuffer;

struct SwitchReactor {
  engine::p2p::ReactorPtr Reactor;
  std::string Name;
};

struct pendingEnvelope {
  engine::p2p::Envelope Envelope;
  std::string messageType;
  std::chrono::system_clock::time_point addedAt;
  std::chrono::steady_clock::time_point addedAtMono;
};

// The wait after `cur`: twice it, capped at `max` when max > 0.
std::chrono::nanoseconds nextBackoff(std::chrono::nanoseconds cur, std::chrono::nanoseconds max);
// Whether a message that waited `pending`, queued at `addedAtMs` ms since
// the Unix epoch, is logged as slow: above 10 s always, above 1 s for one
// enqueue millisecond in ten.
bool isSlowEnvelope(std::chrono::nanoseconds pending, int64_t addedAtMs);

// The reactors of a switch, their protocols and queues. Its lists and maps
// are written only before Start and only read afterwards, without a lock.
class reactorSet {
 public:
  reactorSet(engine::config::LibP2PScaler scaler, engine::p2p::MetricsPtr metrics,
             engine::libs::log::LoggerRef logger);
  ~reactorSet();

  // Errors: "reactor %q is already registered", "protocol %q is already
  // registered".
  framework::errors::Error Add(engine::p2p::ReactorPtr reactor, const std::string& name);
  // Each reactor gets `sw`, is started and its pool started; then `fn` runs
  // for every protocol ID. Error: "failed to start reactor %s: %w".
  framework::errors::Error Start(engine::p2p::Switcher* sw, const std::function<void(const std::string&)>& fn);
  void Stop();
  void InitPeer(const engine::p2p::PeerPtr& peer);
  void AddPeer(const engine::p2p::PeerPtr& peer);
  void RemovePeer(const engine::p2p::PeerPtr& peer, const std::any& reason);
  engine::p2p::ReactorPtr GetByName(const std::string& name) const;

  struct protocolEntry {
    size_t reactorID;
    engine::p2p::ChannelDescriptor descriptor;
  };
  // Error: "protocol not found".
  framework::errors::Result<std::pair<std::string, protocolEntry>> getReactorWithProtocol(
      const std::string& protocol) const;
  void Receive(const std::string& reactorName, const std::string& messageType, int priority,
               engine::p2p::Envelope e);

  // Envelopes of the reactor queued or being handled.
  int Queued(const std::string& reactorName) const;

 private:
  struct reactorItem {
    engine::p2p::ReactorPtr Reactor;
    std::string name;
    std::unique_ptr<engine::internal::autopool::Pool<pendingEnvelope>> consumerQueue;
    std::atomic<int> queued{0};
  };
  std::shared_ptr<engine::internal::autopool::ThroughputLatencyScaler> newReactorScaler(const std::string& name);
  void receiveQueued(size_t reactorID, pendingEnvelope e);

  engine::config::LibP2PScaler scaler_;
  engine::p2p::MetricsPtr metrics_;
  engine::libs::log::LoggerRef logger_;
  std::vector<std::unique_ptr<reactorItem>> reactors_;
  std::map<std::string, size_t> reactorNames_;
  std::map<std::string, protocolEntry> protocols_;
};

class Switch final : public engine::p2p::Switcher, public engine::libs::service::BaseService {
 public:
  // Error: "failed to add %q reactor: %w".
  static framework::errors::Result<std::shared_ptr<Switch>> NewSwitch(
      std::shared_ptr<const engine::p2p::NodeInfo> nodeInfo, std::shared_ptr<host::Host> host,
      const std::vector<SwitchReactor>& reactors, engine::p2p::MetricsPtr metrics,
      engine::libs::log::LoggerRef logger);
  ~Switch() override;

  Error AddPersistentPeers(const std::vector<std::string>&) override { return ErrUnsupportedPeerFormat(); }
  Error AddPrivatePeerIDs(const std::vector<std::string>&) override { return ErrUnsupportedPeerFormat(); }
  engine::p2p::ReactorPtr AddReactor(const std::string& name, engine::p2p::ReactorPtr reactor) override;
  Error AddUnconditionalPeerIDs(const std::vector<std::string>&) override { return ErrUnsupportedPeerFormat(); }
  void BroadcastAsync(const engine::p2p::Envelope& e) override { broadcast(e, "BroadcastAsync"); }
  Error DialPeerWithAddress(const engine::p2p::NetAddress& addr) override;
  Error DialPeersAsync(const std::vector<std::string>& addrs) override;
  bool IsDialingOrExistingAddress(const engine::p2p::NetAddress& addr) const override;
  bool IsPeerPersistent(const engine::p2p::NetAddress& addr) const override;
  bool IsPeerUnconditional(const engine::p2p::ID& id) const override;
  engine::libs::log::LoggerRef Log() const override { return Logger; }
  void MarkPeerAsGood(const engine::p2p::PeerPtr& peer) override;
  int MaxNumOutboundPeers() const override;
  std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const override { return nodeInfo_; }
  // Connections, not peers: one peer connected both ways counts once each.
  std::tuple<int, int, int> NumPeers() const override;
  const engine::p2p::IPeerSet& Peers() const override { return peerSet_; }
  std::pair<engine::p2p::ReactorPtr, bool> Reactor(const std::string& name) const override;
  void RemoveReactor(const std::string& name, const engine::p2p::ReactorPtr& reactor) override;
  void StopPeerForError(const engine::p2p::PeerPtr& peer, const std::any& reason) override;
  void StopPeerGracefully(const engine::p2p::PeerPtr& peer) override;
  void TryBroadcast(const engine::p2p::Envelope& e) override { broadcast(e, "TryBroadcast"); }

  bool IsRunning() const override { return BaseService::IsRunning(); }
  Error OnReset() override { return BaseService::OnReset(); }
  Error OnStart() override;
  void OnStop() override;
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  Error Reset() override { return BaseService::Reset(); }
  void SetLogger(engine::libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return BaseService::String(); }

  PeerSet& PeerSetRef() { return peerSet_; }
  int QueuedEnvelopes(const std::string& reactorName) const { return reactors_.Queued(reactorName); }

 private:
  Switch(std::shared_ptr<const engine::p2p::NodeInfo> nodeInfo, std::shared_ptr<host::Host> host,
         engine::p2p::MetricsPtr metrics, engine::libs::log::LoggerRef logger);

  PeerAddOptions addOptions(bool isPrivate, bool persistent, bool unconditional);
  framework::errors::Error bootstrapPeer(const host::AddrInfo& info, const PeerAddOptions& opts,
                                         host::Deadline deadline);
  void pingPeer(const host::AddrInfo& info);
  void reconnectPeer(const host::AddrInfo& info, std::chrono::nanoseconds maxBackoff, const PeerAddOptions& opts);
  void handleStream(const host::StreamPtr& s);
  framework::errors::Result<std::shared_ptr<Peer>> resolvePeer(const PeerID& id, const host::Multiaddr& remote);
  void broadcast(const engine::p2p::Envelope& e, const char* method);
  void stub(const char* method) const;

  // A task on a thread of its own, joined at stop (or when a later task
  // starts after it ended).
  void go(std::function<void()> fn);
  // Sleeps `d`, cut short once the switch stops; false when cut short.
  bool sleepFor(std::chrono::nanoseconds d);

  std::shared_ptr<const engine::p2p::NodeInfo> nodeInfo_;
  std::shared_ptr<host::Host> host_;
  PeerSet peerSet_;
  reactorSet reactors_;
  engine::p2p::MetricsPtr metrics_;
  std::atomic<bool> active_{false};

  struct task {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex tasksMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<task>> tasks_;
};

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_SWITCH_H_
