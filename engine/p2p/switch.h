// Switch: the hub of the TCP peer-to-peer layer. It holds the reactors by
// name and by channel, hands the transport a peer configuration so that
// every accepted or dialled connection becomes a peer wired to them, admits
// peers (filters, start, reactor hooks, peer set), stops and removes them,
// broadcasts, dials, accepts within the inbound limit and reconnects lost
// persistent peers on a fixed schedule.
//
// Reactors, the node info, node key, address book and peer lists are set
// before Start; the routing tables are then read without a lock by every
// peer's receive path. The transport is closed by its owner after Stop and
// before the switch is destroyed: the accept routine ends only then, and
// the destructor waits for every routine the switch started.
//
// Broadcasts: each admitted peer has one sender task with a bounded queue.
// BroadcastAsync and TryBroadcast only queue (a full queue drops that
// peer's copy), so no caller waits on a slow peer and no thread is started
// per broadcast; a peer's copies leave in the order they were queued.
//
// Waits of the reconnect schedule, the dial jitter and the peer filters run
// on the switch's clock, so tests can drive them in virtual time.
#ifndef ENGINE_P2P_SWITCH_H_
#define ENGINE_P2P_SWITCH_H_

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/cmap/cmap.h"
#include "engine/libs/net/resolver.h"
#include "engine/libs/rand/rand.h"
#include "engine/libs/service/service.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/key.h"
#include "engine/p2p/metrics.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/p2p.h"
#include "engine/p2p/peer_set.h"
#include "engine/p2p/transport.h"

namespace engine::p2p {

// The switch's view of the address book.
class AddrBook {
 public:
  virtual ~AddrBook() = default;
  virtual Error AddAddress(const p2p::NetAddress& addr, const p2p::NetAddress& src) = 0;
  virtual void AddOurAddress(const p2p::NetAddress& addr) = 0;
  virtual void AddPrivateIDs(const std::vector<std::string>& ids) = 0;
  virtual bool HasAddress(const p2p::NetAddress& addr) = 0;
  virtual void MarkGood(const p2p::ID& id) = 0;
  virtual bool OurAddress(const p2p::NetAddress& addr) = 0;
  virtual void RemoveAddress(const p2p::NetAddress& addr) = 0;
  virtual void Save() = 0;
};

// Implemented by an address book's error that reports a private address;
// dialling logs those at debug level only.
class PrivateAddrError {
 public:
  virtual ~PrivateAddrError() = default;
  virtual bool PrivateAddr() const = 0;
};

// No error admits the peer.
using PeerFilterFunc = std::function<Error(const IPeerSet& peers, const PeerPtr& candidate)>;

// The results of Broadcast: at most one per peer of that moment, closed
// once every peer's copy has been sent or dropped (a dropped copy is false).
class BroadcastResults {
 public:
  explicit BroadcastResults(size_t capacity) : capacity_(capacity) {}
  // The next result; nothing once closed and drained.
  std::optional<bool> Recv();
  bool Closed() const;

 private:
  friend class Switch;
  void expect(int n);
  void offer(bool ok);  // never waits: a result that finds the queue full is dropped
  void done();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<bool> q_;
  const size_t capacity_;
  int pending_ = 1;  // the broadcaster's own hold until every copy is queued
};

class Switch;
using SwitchOption = std::function<void(Switch&)>;
SwitchOption SwitchPeerFilters(std::vector<PeerFilterFunc> filters);
SwitchOption WithMetrics(MetricsPtr metrics);
// The time source of the switch's waits (tests pass a virtual clock).
SwitchOption WithClock(conn::Clock* clock);

// "switch is not running": a peer admitted while the switch is not running
// is refused, so that its caller cleans the connection up.
extern const Error& ErrSwitchNotRunning;

class Switch final : public Switcher, public libs::service::BaseService, public std::enable_shared_from_this<Switch> {
 public:
  Switch(const config::P2PConfig& cfg, std::shared_ptr<Transport> transport);
  ~Switch() override;
  Switch(const Switch&) = delete;
  Switch& operator=(const Switch&) = delete;

  void SetNodeInfo(std::shared_ptr<const p2p::NodeInfo> ni) { nodeInfo_ = std::move(ni); }
  void SetNodeKey(std::shared_ptr<const NodeKey> key) { nodeKey_ = std::move(key); }
  void SetAddrBook(std::shared_ptr<AddrBook> book) { addrBook_ = std::move(book); }
  // The resolver of host names in configured addresses (tests).
  void SetResolver(const libs::net::IPResolver* r) { resolver_ = r; }
  // A copy of the transport's listen address.
  p2p::NetAddress NetAddress() const { return transport_->NetAddress(); }
  const std::map<std::string, ReactorPtr>& Reactors() const { return reactors_; }
  // The switch's own random source (tests seed it).
  libs::rand::Rand& Rng() { return rng_; }
  // How many routines wait on the switch's clock: lets a test move virtual
  // time once the routine it drives has gone to sleep.
  int Sleepers() const;

  // Switcher.
  Error AddPersistentPeers(const std::vector<std::string>& addrs) override;
  Error AddPrivatePeerIDs(const std::vector<std::string>& ids) override;
  // Panics "Channel %X has multiple reactors %v & %v" on a channel taken.
  ReactorPtr AddReactor(const std::string& name, ReactorPtr reactor) override;
  Error AddUnconditionalPeerIDs(const std::vector<std::string>& ids) override;
  void BroadcastAsync(const Envelope& e) override;
  Error DialPeerWithAddress(const p2p::NetAddress& addr) override;
  Error DialPeersAsync(const std::vector<std::string>& addrs) override;
  bool IsDialingOrExistingAddress(const p2p::NetAddress& addr) const override;
  bool IsPeerPersistent(const p2p::NetAddress& addr) const override;
  bool IsPeerUnconditional(const p2p::ID& id) const override;
  bool IsRunning() const override { return BaseService::IsRunning(); }
  libs::log::LoggerRef Log() const override { return Logger; }
  void MarkPeerAsGood(const PeerPtr& peer) override;
  int MaxNumOutboundPeers() const override { return static_cast<int>(config_.MaxNumOutboundPeers); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nodeInfo_; }
  std::tuple<int, int, int> NumPeers() const override;
  Error OnReset() override { return BaseService::OnReset(); }
  Error OnStart() override;
  void OnStop() override;
  const IPeerSet& Peers() const override { return *peers_; }
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::pair<ReactorPtr, bool> Reactor(const std::string& name) const override;
  void RemoveReactor(const std::string& name, const ReactorPtr& reactor) override;
  Error Reset() override { return BaseService::Reset(); }
  void SetLogger(libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  void StopPeerForError(const PeerPtr& peer, const std::any& reason) override;
  void StopPeerGracefully(const PeerPtr& peer) override;
  std::string String() const override { return BaseService::String(); }
  void TryBroadcast(const Envelope& e) override;

  // Send to every peer of this moment; the results arrive on the returned
  // queue, which is handed back at once.
  std::shared_ptr<BroadcastResults> Broadcast(const Envelope& e);

  // How many copies a peer's sender may hold before broadcasts drop them.
  static constexpr size_t kBroadcastQueueCapacity = 1024;
  // The reconnect schedule: 20 tries 5 s (+ up to 3 s) apart, then 10 more
  // after 3^1 ... 3^10 s (+ up to 3 s) each.
  static constexpr int kReconnectAttempts = 20;
  static constexpr std::chrono::seconds kReconnectInterval{5};
  static constexpr int kReconnectBackOffAttempts = 10;
  static constexpr int64_t kReconnectBackOffBaseSeconds = 3;

 private:
  friend SwitchOption SwitchPeerFilters(std::vector<PeerFilterFunc> filters);
  friend SwitchOption WithMetrics(MetricsPtr metrics);
  friend SwitchOption WithClock(conn::Clock* clock);
  struct sender;
  struct routines;

  peerConfig peerCfg();
  // Runs `fn` on a task of its own that the destructor waits for.
  void spawn(std::function<void()> fn);
  // Runs `reconnectToPeer(addr)` on a task of its own that the stop waits
  // for; none starts once the stop began.
  void spawnReconnect(const p2p::NetAddress& addr);
  // Sleeps `d` on the clock; false when the switch stopped first.
  bool sleep(std::chrono::nanoseconds d);
  bool randomSleep(std::chrono::nanoseconds base);

  Error addPeer(PeerPtr p);
  Error filterPeer(const PeerPtr& p);
  void stopAndRemovePeer(const PeerPtr& p, const std::any& reason);
  // Closes the peer's sender (all of them); it drops what it still holds.
  void dropSender(const PeerPtr& p);
  void dropAllSenders();
  void broadcast(const Envelope& e, bool wait, const std::shared_ptr<BroadcastResults>& results);
  void acceptRoutine();
  // `reconnecting`: a dial of the reconnect routine, which starts no other.
  Error dialPeerWithAddress(const p2p::NetAddress& addr, bool reconnecting);
  // Sets `reconnect` when a reconnect routine is due for the address.
  Error addOutboundPeerWithConfig(const p2p::NetAddress& addr, const config::P2PConfig& cfg, bool* reconnect);
  void dialPeersAsync(std::vector<p2p::NetAddress> addrs);
  void reconnectToPeer(p2p::NetAddress addr);
  // Parses and logs as DialPeersAsync and AddPersistentPeers do.
  framework::errors::Result<std::vector<p2p::NetAddress>> parseAddrs(const std::vector<std::string>& addrs);
  void forgetSelf(const p2p::NetAddress& addr);
  std::shared_ptr<const std::vector<p2p::NetAddress>> persistent() const;
  std::shared_ptr<const std::set<p2p::ID>> unconditional() const;

  const config::P2PConfig config_;
  std::map<std::string, ReactorPtr> reactors_;
  std::vector<ChannelDescriptor> chDescs_;
  std::shared_ptr<ReactorsByCh> reactorsByCh_ = std::make_shared<ReactorsByCh>();
  std::shared_ptr<MsgTypeByChID> msgTypeByChID_ = std::make_shared<MsgTypeByChID>();
  std::shared_ptr<PeerSet> peers_ = NewPeerSet();
  // ID -> NetAddress being dialled or reconnected.
  std::unique_ptr<libs::cmap::CMap> dialing_ = libs::cmap::NewCMap();
  std::unique_ptr<libs::cmap::CMap> reconnecting_ = libs::cmap::NewCMap();
  std::shared_ptr<const p2p::NodeInfo> nodeInfo_;
  std::shared_ptr<const NodeKey> nodeKey_;
  std::shared_ptr<AddrBook> addrBook_;
  // Replaced as a whole (the RPC server may change them while the switch
  // runs); readers take a copy of the pointer.
  mutable std::mutex listsMu_;
  std::shared_ptr<const std::vector<p2p::NetAddress>> persistentPeersAddrs_;
  std::shared_ptr<const std::set<p2p::ID>> unconditionalPeerIDs_;
  std::shared_ptr<Transport> transport_;
  std::chrono::nanoseconds filterTimeout_ = std::chrono::seconds(5);
  std::vector<PeerFilterFunc> peerFilters_;
  libs::rand::Rand rng_;
  MetricsPtr metrics_ = NopMetrics();
  std::shared_ptr<metricsLabelCache> mlc_ = std::make_shared<metricsLabelCache>();
  conn::Clock* clock_ = conn::SystemClock();
  const libs::net::IPResolver* resolver_ = &libs::net::SystemResolver();

  mutable std::mutex sleepMu_;
  std::condition_variable sleepCv_;
  bool stopping_ = false;
  int sleepers_ = 0;

  std::mutex sendersMu_;
  std::unordered_map<const Peer*, std::shared_ptr<sender>> senders_;
  std::shared_ptr<routines> routines_;
};

std::shared_ptr<Switch> NewSwitch(const config::P2PConfig& cfg, std::shared_ptr<Transport> transport,
                                  std::vector<SwitchOption> options = {});

}  // namespace engine::p2p

#endif  // ENGINE_P2P_SWITCH_H_
