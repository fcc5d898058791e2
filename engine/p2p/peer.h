// The TCP peer: one connected remote node over a secret connection, with the
// multiplexed connection carrying the switch's channels, the node info of
// the handshake and the glue between message bytes and reactors.
//
// Receive path (the connection's receive routine, one per peer): the owning
// reactor, its optional FilterMsgBytes, decoding into the channel's message
// type, unwrapping, the byte counters, then the reactor's Receive. Any
// failure there (and any exception out of Receive) is thrown as a Panic,
// which the connection turns into "recovered from panic: <text>" and the
// error callback, so that only this peer is stopped.
//
// Send path (any thread): only while running and only on channels the
// remote node advertised; the message is wrapped into its channel's envelope,
// encoded and queued.
#ifndef ENGINE_P2P_PEER_H_
#define ENGINE_P2P_PEER_H_

#include <any>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/libs/cmap/cmap.h"
#include "engine/libs/net/ip.h"
#include "engine/libs/net/resolver.h"
#include "engine/libs/service/service.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/conn/stream.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/metrics.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/p2p.h"

namespace google::protobuf {
class Descriptor;
}  // namespace google::protobuf

namespace engine::p2p {

// The switch's routing tables, shared with every peer (not copied). They are
// written only while no peer is receiving (reactors are added before the
// switch starts).
using ReactorsByCh = std::unordered_map<uint8_t, ReactorPtr>;
using MsgTypeByChID = std::unordered_map<uint8_t, std::shared_ptr<const google::protobuf::Message>>;
// Called with the peer and the reason when its connection fails.
using PeerErrorFunc = std::function<void(const PeerPtr& peer, const std::any& reason)>;

// The raw connection of a peer.
struct peerConn {
  bool outbound = false;
  bool persistent = false;
  // Always the secret connection (over a fuzzed one under test fuzzing).
  std::shared_ptr<conn::NetConn> conn;
  std::shared_ptr<const NetAddress> socketAddr;
  engine::libs::net::IP ip;  // a known remote IP; the transport leaves it empty
  // The listen address the peer reported in its node info, resolved once
  // when the transport upgraded the connection (within its handshake time),
  // so that the switch and the peer exchange never look the name up again.
  std::shared_ptr<const NetAddress> selfReportedAddr;

  Error CloseConn() const { return conn->Close(); }
  // `ip` when set; otherwise the connection's remote host, resolved (an IP
  // text is itself). Empty when the lookup fails.
  std::string RemoteIP(const engine::libs::net::IPResolver& resolver = engine::libs::net::SystemResolver()) const;
  // The node ID of the secret connection's authenticated key; empty for any
  // other connection.
  p2p::ID ID() const;
};

// Connection callbacks still running, and connections of peers released
// inside their own callbacks that are still being closed on a thread of
// their own. The process's exit waits for none (a few seconds at most).
int PeerReleasesInFlight();

class peer;
// Replaces the peer's metrics (the transport passes the switch's).
using PeerOption = std::function<void(peer&)>;
PeerOption PeerMetrics(MetricsPtr metrics);

class peer final : public Peer, public libs::service::BaseService, public std::enable_shared_from_this<peer> {
 public:
  ~peer() override;
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  Error CloseConn() override { return peerConn_.CloseConn(); }
  void FlushStop() override { mconn_->FlushStop(); }
  std::any Get(const std::string& key) const override { return Data->Get(key); }
  bool GetRemovalFailed() const override { return removalAttemptFailed_; }
  p2p::ID ID() const override { return nodeInfo_->ID(); }
  bool IsOutbound() const override { return peerConn_.outbound; }
  bool IsPersistent() const override { return peerConn_.persistent; }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nodeInfo_; }
  std::string RemoteAddr() const override { return peerConn_.conn->RemoteAddr(); }
  std::string RemoteIP() const override { return peerConn_.RemoteIP(); }
  bool Send(const Envelope& e) override;
  void Set(const std::string& key, std::any value) override { Data->Set(key, std::move(value)); }
  void SetRemovalFailed() override { removalAttemptFailed_ = true; }
  std::shared_ptr<const NetAddress> SocketAddr() const override { return peerConn_.socketAddr; }
  // The self-reported listen address resolved at admission; null for a peer
  // the transport did not build.
  std::shared_ptr<const NetAddress> SelfReportedAddr() const { return peerConn_.selfReportedAddr; }
  std::shared_ptr<const ConnectionStatus> Status() const override;
  bool TrySend(const Envelope& e) override;

  // Service: starts the multiplexed connection, then the metrics reporter.
  Error OnStart() override;
  // Stops the multiplexed connection (and the reporter).
  void OnStop() override;
  bool IsRunning() const override { return BaseService::IsRunning(); }
  Error OnReset() override { return BaseService::OnReset(); }
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  Error Reset() override { return BaseService::Reset(); }
  // The peer's, its connection's and so its channels' logger.
  void SetLogger(libs::log::LoggerRef l) override;
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  // "Peer{<MConn text> <ID> out}" or "... in}".
  std::string String() const override;

  // False when not running; else whether the channel has nothing queued.
  bool CanSend(uint8_t chID);

  // The per-peer key-value store, shared by the reactors.
  const std::unique_ptr<libs::cmap::CMap> Data = libs::cmap::NewCMap();

  // The receive path: the multiplexed connection's receive callback, which
  // runs it on its receive routine. A failure throws framework::errors::Panic.
  // Public for the fuzz target and the benchmark, which call it directly.
  void onReceive(uint8_t chID, std::string_view msgBytes);

 private:
  friend std::shared_ptr<peer> newPeer(peerConn pc, conn::MConnConfig mConfig,
                                       std::shared_ptr<const DefaultNodeInfo> nodeInfo,
                                       std::shared_ptr<const ReactorsByCh> reactorsByCh,
                                       std::shared_ptr<const MsgTypeByChID> msgTypeByChID,
                                       const std::vector<ChannelDescriptor>& chDescs, PeerErrorFunc onPeerError,
                                       std::shared_ptr<metricsLabelCache> mlc, std::vector<PeerOption> options);
  friend PeerOption PeerMetrics(MetricsPtr metrics);

  // What the receive path keeps per channel and per message type; touched
  // by the receive routine alone.
  struct recvChannel {
    const Reactor* reactor = nullptr;  // the owner this entry was made for
    MsgBytesFilter* filter = nullptr;
    Metrics::Counter peerBytes;
    std::string label;  // "%#x" of the channel ID
  };

  peer(peerConn pc, std::shared_ptr<const DefaultNodeInfo> nodeInfo, std::shared_ptr<const ReactorsByCh> reactorsByCh,
       std::shared_ptr<const MsgTypeByChID> msgTypeByChID, std::shared_ptr<metricsLabelCache> mlc);

  bool send(uint8_t chID, const std::shared_ptr<const google::protobuf::Message>& msg, bool wait);
  // The message-bytes counter bound to the message type's label; the send
  // side's cache under sendMtx_.
  Metrics::Counter messageCounter(const google::protobuf::Message& msg, bool receive);
  void metricsReporter();

  peerConn peerConn_;
  std::unique_ptr<conn::MConnection> mconn_;
  std::shared_ptr<const DefaultNodeInfo> nodeInfo_;
  std::array<bool, 256> channels_{};  // advertised by the remote node
  std::shared_ptr<const ReactorsByCh> reactorsByCh_;
  std::shared_ptr<const MsgTypeByChID> msgTypeByChID_;
  MetricsPtr metrics_;
  std::shared_ptr<metricsLabelCache> mlc_;
  bool removalAttemptFailed_ = false;  // under the peer set's lock

  std::array<recvChannel, 256> recv_{};
  std::unordered_map<const google::protobuf::Descriptor*, Metrics::Counter> recvMsgBytes_;
  std::array<Metrics::Counter, 256> sendPeerBytes_{};
  std::mutex sendMtx_;
  std::unordered_map<const google::protobuf::Descriptor*, Metrics::Counter> sendMsgBytes_;

  std::mutex reporterMtx_;
  std::condition_variable reporterCv_;
  bool reporterQuit_ = false;
  std::thread reporter_;
};

// Builds a peer that is not started. The multiplexed connection runs over
// the peer connection's conn with `chDescs` and `mConfig`; its error
// callback calls `onPeerError` with this peer. The node info's channels are
// the channels the peer may be sent on.
std::shared_ptr<peer> newPeer(peerConn pc, conn::MConnConfig mConfig, std::shared_ptr<const DefaultNodeInfo> nodeInfo,
                              std::shared_ptr<const ReactorsByCh> reactorsByCh,
                              std::shared_ptr<const MsgTypeByChID> msgTypeByChID,
                              const std::vector<ChannelDescriptor>& chDescs, PeerErrorFunc onPeerError,
                              std::shared_ptr<metricsLabelCache> mlc, std::vector<PeerOption> options = {});

// A peer's self-reported listen address: for a TCP peer the one resolved
// when it was admitted (no lookup now); for any other peer its node info's
// NetAddress. An error when the peer has no node info.
framework::errors::Result<NetAddress> SelfReportedAddress(const Peer& p);

// How often the reporter sets peer_send_queue_size.
inline constexpr std::chrono::seconds kMetricsTickerDuration{10};

}  // namespace engine::p2p

#endif  // ENGINE_P2P_PEER_H_
