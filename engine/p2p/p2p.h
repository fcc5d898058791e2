// What every switch, peer and reactor of the peer-to-peer layer shares:
// channel descriptors, envelopes, and the Peer, IPeerSet, Reactor and
// Switcher interfaces with their operations in slot order (alphabetical),
// plus BaseReactor, which reactors embed.
//
// Messages travel as protobuf messages. A reactor hands its inner message
// to Send; the switch wraps it into the channel's envelope before encoding
// and unwraps it after decoding, so Receive sees the inner message again.
#ifndef ENGINE_P2P_P2P_H_
#define ENGINE_P2P_P2P_H_

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/libs/service/service.h"
#include "framework/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace engine::p2p {

using framework::errors::Error;

// A node ID in text form; empty for the node's own messages.
using ID = std::string;

// Defined by the switches that have them (node info of the handshake,
// network addresses, connection statistics).
struct NodeInfo;
struct NetAddress;
struct ConnectionStatus;

struct ChannelDescriptor {
  uint8_t ID = 0;
  int Priority = 0;
  int SendQueueCapacity = 0;
  int RecvBufferCapacity = 0;
  int RecvMessageCapacity = 0;
  // A prototype of the channel's envelope; received bytes are decoded into
  // a fresh message of this type.
  std::shared_ptr<const google::protobuf::Message> MessageType;

  // Each capacity that is exactly 0 takes its default (1, 4096, 21 MiB).
  ChannelDescriptor FillDefaults() const;
};

inline constexpr int defaultSendQueueCapacity = 1;
inline constexpr int defaultRecvBufferCapacity = 4096;
inline constexpr int defaultRecvMessageCapacity = 22020096;

class Peer;
using PeerPtr = std::shared_ptr<Peer>;

struct Envelope {
  PeerPtr Src;  // set on receipt
  std::shared_ptr<const google::protobuf::Message> Message;
  uint8_t ChannelID = 0;
};

class Peer : public engine::libs::service::Service {
 public:
  virtual Error CloseConn() = 0;
  virtual void FlushStop() = 0;
  // Nothing (an empty value) when the key is absent.
  virtual std::any Get(const std::string& key) const = 0;
  virtual bool GetRemovalFailed() const = 0;
  virtual p2p::ID ID() const = 0;
  virtual bool IsOutbound() const = 0;
  virtual bool IsPersistent() const = 0;
  // IsRunning
  virtual std::shared_ptr<const p2p::NodeInfo> NodeInfo() const = 0;
  // OnReset, OnStart, OnStop, Quit
  virtual std::string RemoteAddr() const = 0;
  virtual std::string RemoteIP() const = 0;
  // Reset
  // Queues the message, waiting a bounded time for room; true when queued.
  virtual bool Send(const Envelope& e) = 0;
  virtual void Set(const std::string& key, std::any value) = 0;
  // SetLogger
  virtual void SetRemovalFailed() = 0;
  virtual std::shared_ptr<const NetAddress> SocketAddr() const = 0;
  // Start
  virtual std::shared_ptr<const ConnectionStatus> Status() const = 0;
  // Stop, String
  // Queues the message only if there is room at once.
  virtual bool TrySend(const Envelope& e) = 0;
};

class IPeerSet {
 public:
  virtual ~IPeerSet() = default;
  virtual std::vector<PeerPtr> Copy() const = 0;
  virtual void ForEach(const std::function<void(const PeerPtr&)>& fn) const = 0;
  virtual PeerPtr Get(const p2p::ID& id) const = 0;
  virtual bool Has(const p2p::ID& id) const = 0;
  virtual PeerPtr Random() const = 0;
  virtual int Size() const = 0;
};

class Switcher;

class Reactor : public engine::libs::service::Service {
 public:
  virtual void AddPeer(const PeerPtr& peer) = 0;
  virtual std::vector<ChannelDescriptor> GetChannels() = 0;
  virtual PeerPtr InitPeer(PeerPtr peer) = 0;
  // IsRunning, OnReset, OnStart, OnStop, Quit
  virtual void Receive(const Envelope& e) = 0;
  // The reason is what StopPeerForError was given; empty otherwise.
  virtual void RemovePeer(const PeerPtr& peer, const std::any& reason) = 0;
  // Reset, SetLogger
  virtual void SetSwitch(Switcher* sw) = 0;
  // Start, Stop, String
};
using ReactorPtr = std::shared_ptr<Reactor>;

// The service base of a reactor and its switch, with do-nothing defaults.
class BaseReactor : public Reactor, public engine::libs::service::BaseService {
 public:
  // `impl` is the embedding reactor, whose hooks the service base calls.
  BaseReactor(std::string name, Reactor* impl)
      : engine::libs::service::BaseService(nullptr, std::move(name), impl) {}

  void AddPeer(const PeerPtr&) override {}
  std::vector<ChannelDescriptor> GetChannels() override { return {}; }
  PeerPtr InitPeer(PeerPtr peer) override { return peer; }
  void Receive(const Envelope&) override {}
  void RemovePeer(const PeerPtr&, const std::any&) override {}
  void SetSwitch(Switcher* sw) override { Switch = sw; }

  bool IsRunning() const override { return BaseService::IsRunning(); }
  Error OnReset() override { return BaseService::OnReset(); }
  Error OnStart() override { return BaseService::OnStart(); }
  void OnStop() override { BaseService::OnStop(); }
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  Error Reset() override { return BaseService::Reset(); }
  void SetLogger(engine::libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return BaseService::String(); }

  Switcher* Switch = nullptr;  // outlives the reactor's peers and tasks
};

class Switcher : public engine::libs::service::Service {
 public:
  virtual Error AddPersistentPeers(const std::vector<std::string>& addrs) = 0;
  virtual Error AddPrivatePeerIDs(const std::vector<std::string>& ids) = 0;
  virtual ReactorPtr AddReactor(const std::string& name, ReactorPtr reactor) = 0;
  virtual Error AddUnconditionalPeerIDs(const std::vector<std::string>& ids) = 0;
  // Sends to every connected peer with Send, without waiting for the results.
  virtual void BroadcastAsync(const Envelope& e) = 0;
  virtual Error DialPeerWithAddress(const NetAddress& addr) = 0;
  virtual Error DialPeersAsync(const std::vector<std::string>& addrs) = 0;
  virtual bool IsDialingOrExistingAddress(const NetAddress& addr) const = 0;
  virtual bool IsPeerPersistent(const NetAddress& addr) const = 0;
  virtual bool IsPeerUnconditional(const ID& id) const = 0;
  // IsRunning
  virtual engine::libs::log::LoggerRef Log() const = 0;
  virtual void MarkPeerAsGood(const PeerPtr& peer) = 0;
  virtual int MaxNumOutboundPeers() const = 0;
  virtual std::shared_ptr<const p2p::NodeInfo> NodeInfo() const = 0;
  // (outbound, inbound, dialing)
  virtual std::tuple<int, int, int> NumPeers() const = 0;
  // OnReset, OnStart, OnStop
  virtual const IPeerSet& Peers() const = 0;
  // Quit
  virtual std::pair<ReactorPtr, bool> Reactor(const std::string& name) const = 0;
  virtual void RemoveReactor(const std::string& name, const ReactorPtr& reactor) = 0;
  // Reset, SetLogger, Start, Stop
  virtual void StopPeerForError(const PeerPtr& peer, const std::any& reason) = 0;
  virtual void StopPeerGracefully(const PeerPtr& peer) = 0;
  // String
  // The same as BroadcastAsync with TrySend.
  virtual void TryBroadcast(const Envelope& e) = 0;
};

}  // namespace engine::p2p

#endif  // ENGINE_P2P_P2P_H_
