// An in-memory network for tests: switches in one process joined by links
// that carry encoded messages, so reactors see the same bytes, size checks
// and decoding as over a real connection.
//
// Every peer has a bounded send queue per channel (the channel's send queue
// capacity): Send waits up to the network's send timeout for room, TrySend
// never waits. One delivery task per peer takes the queued messages in
// order, checks each against the receiving channel's message capacity and
// the owning reactor's message-bytes filter (if it has one), decodes it into the channel's envelope, passes it to the network's hook
// (which may rewrite or drop it), unwraps it and hands it to the owning
// reactor's Receive; that task is the peer's receive task.
//
// Links can be cut (both ends are stopped and removed, as a real
// disconnection does) and healed (connected anew, with fresh peers). The
// Switcher operations the consensus reactor uses work; the others fail
// with ErrNotSupported or answer nothing.
#ifndef ENGINE_P2P_MEMNET_MEMNET_H_
#define ENGINE_P2P_MEMNET_MEMNET_H_

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/p2p/p2p.h"

namespace engine::p2p::memnet {

// "not supported by the in-memory switch"
extern const Error ErrNotSupported;

// Sees every decoded envelope before it is unwrapped; may change it in
// place. False drops the message.
using DeliveryHook =
    std::function<bool(const ID& from, const ID& to, uint8_t channel, google::protobuf::Message& envelope)>;

class MemSwitch;
class MemPeer;

struct Options {
  std::chrono::milliseconds SendTimeout{10000};
};

class MemNetwork {
 public:
  explicit MemNetwork(Options opts = {});
  ~MemNetwork();
  MemNetwork(const MemNetwork&) = delete;
  MemNetwork& operator=(const MemNetwork&) = delete;

  // A new switch; add its reactors, then Start it.
  std::shared_ptr<MemSwitch> AddSwitch(const ID& id);
  std::shared_ptr<MemSwitch> Switch(const ID& id) const;
  // Joins two running switches: InitPeer on both sides, the peers start,
  // join the peer sets, then AddPeer on both sides.
  Error Connect(const ID& a, const ID& b);
  // Stops both ends of the link; RemovePeer on both sides.
  void Cut(const ID& a, const ID& b);
  // Cut links come back as new peers.
  Error Heal(const ID& a, const ID& b) { return Connect(a, b); }
  void SetHook(DeliveryHook hook);
  // Stops every switch and waits for every task the network started.
  void Stop();

 private:
  friend class MemSwitch;
  friend class MemPeer;
  DeliveryHook hook() const;

  Options opts_;
  mutable std::mutex mu_;
  std::map<ID, std::shared_ptr<MemSwitch>> switches_;
  std::vector<std::shared_ptr<MemPeer>> allPeers_;  // kept until Stop joins their tasks
  DeliveryHook hook_;
  bool stopped_ = false;
};

class MemPeerSet final : public IPeerSet {
 public:
  std::vector<PeerPtr> Copy() const override;
  void ForEach(const std::function<void(const PeerPtr&)>& fn) const override;
  PeerPtr Get(const ID& id) const override;
  bool Has(const ID& id) const override;
  PeerPtr Random() const override;
  int Size() const override;

  bool add(const std::shared_ptr<MemPeer>& p);
  bool remove(const MemPeer* p);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<MemPeer>> list_;
};

class MemSwitch final : public Switcher, public engine::libs::service::BaseService {
 public:
  MemSwitch(MemNetwork* net, ID id);
  ~MemSwitch() override;

  const ID& NodeID() const { return id_; }
  // The peers stopped for error, with the reason's text, in order.
  std::vector<std::pair<ID, std::string>> StoppedForError() const;
  // How often each peer was marked good.
  int MarkedGood(const ID& id) const;

  Error AddPersistentPeers(const std::vector<std::string>&) override { return ErrNotSupported; }
  Error AddPrivatePeerIDs(const std::vector<std::string>&) override { return ErrNotSupported; }
  ReactorPtr AddReactor(const std::string& name, ReactorPtr reactor) override;
  Error AddUnconditionalPeerIDs(const std::vector<std::string>&) override { return ErrNotSupported; }
  void BroadcastAsync(const Envelope& e) override;
  Error DialPeerWithAddress(const NetAddress&) override { return ErrNotSupported; }
  Error DialPeersAsync(const std::vector<std::string>&) override { return ErrNotSupported; }
  bool IsDialingOrExistingAddress(const NetAddress&) const override { return false; }
  bool IsPeerPersistent(const NetAddress&) const override { return false; }
  bool IsPeerUnconditional(const ID&) const override { return false; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  engine::libs::log::LoggerRef Log() const override { return Logger; }
  void MarkPeerAsGood(const PeerPtr& peer) override;
  int MaxNumOutboundPeers() const override { return 0; }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nullptr; }
  std::tuple<int, int, int> NumPeers() const override;
  Error OnReset() override { return ErrNotSupported; }
  Error OnStart() override;
  void OnStop() override;
  const IPeerSet& Peers() const override { return peers_; }
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::pair<ReactorPtr, bool> Reactor(const std::string& name) const override;
  void RemoveReactor(const std::string&, const ReactorPtr&) override {}
  Error Reset() override { return ErrNotSupported; }
  void SetLogger(engine::libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  void StopPeerForError(const PeerPtr& peer, const std::any& reason) override;
  void StopPeerGracefully(const PeerPtr& peer) override;
  std::string String() const override { return "MemSwitch{" + id_ + "}"; }
  void TryBroadcast(const Envelope& e) override;

 private:
  friend class MemNetwork;
  friend class MemPeer;
  struct broadcaster;

  // The channel's descriptor; false for a channel no reactor owns.
  bool channel(uint8_t id, ChannelDescriptor* desc, ReactorPtr* owner) const;
  void deliver(const std::shared_ptr<MemPeer>& src, uint8_t channel, const std::string& bytes);
  void removePeer(const std::shared_ptr<MemPeer>& peer, const std::any& reason);
  std::shared_ptr<MemPeer> find(const Peer* p) const;
  std::vector<ReactorPtr> reactors() const;

  MemNetwork* net_;
  ID id_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, ReactorPtr>> reactors_;
  std::map<uint8_t, std::pair<ChannelDescriptor, ReactorPtr>> channels_;
  std::vector<std::pair<ID, std::string>> stopped_;
  std::map<ID, int> good_;
  MemPeerSet peers_;
  std::unique_ptr<broadcaster> bcast_;
};

class MemPeer final : public Peer, public engine::libs::service::BaseService {
 public:
  MemPeer(MemSwitch* local, p2p::ID remote_id, bool outbound);
  ~MemPeer() override;

  Error CloseConn() override { return BaseService::Stop(); }
  void FlushStop() override { (void)BaseService::Stop(); }
  std::any Get(const std::string& key) const override;
  bool GetRemovalFailed() const override { return false; }
  p2p::ID ID() const override { return remote_; }
  bool IsOutbound() const override { return outbound_; }
  bool IsPersistent() const override { return false; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nullptr; }
  Error OnReset() override { return ErrNotSupported; }
  Error OnStart() override;
  void OnStop() override;
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::string RemoteAddr() const override { return "memnet:" + remote_; }
  std::string RemoteIP() const override { return ""; }
  Error Reset() override { return ErrNotSupported; }
  bool Send(const Envelope& e) override;
  void Set(const std::string& key, std::any value) override;
  void SetLogger(engine::libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  void SetRemovalFailed() override {}
  std::shared_ptr<const NetAddress> SocketAddr() const override { return nullptr; }
  Error Start() override { return BaseService::Start(); }
  std::shared_ptr<const ConnectionStatus> Status() const override { return nullptr; }
  Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return "Peer{" + remote_ + "}"; }
  bool TrySend(const Envelope& e) override;

 private:
  friend class MemNetwork;
  friend class MemSwitch;
  bool enqueue(const Envelope& e, bool wait);
  void deliveryLoop();
  void join();

  MemSwitch* local_;
  p2p::ID remote_;
  bool outbound_;
  std::weak_ptr<MemPeer> other_;  // the other end, on the remote switch
  MemSwitch* remoteSwitch_ = nullptr;

  mutable std::mutex dataMu_;
  std::map<std::string, std::any> data_;

  std::mutex mu_;
  std::condition_variable cv_;
  struct item {
    uint8_t channel;
    std::string bytes;
  };
  std::deque<item> queue_;
  std::map<uint8_t, int> queued_;
  bool closed_ = false;
  std::thread task_;
};

}  // namespace engine::p2p::memnet

#endif  // ENGINE_P2P_MEMNET_MEMNET_H_
