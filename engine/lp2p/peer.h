// A remote node on the libp2p transport, and the switch's set of them.
//
// A Peer owns no connection and no queue: each message goes out on a new
// stream of its channel's protocol as one frame, and the stream is closed.
// Kept as the transport defines it, and so said here: libp2p peers are
// never checked for chain ID, versions or channels (NodeInfo holds only
// the ID and listen address), so another network's peer is admitted and
// fails where signatures and chain IDs are checked; TrySend blocks like
// Send; a stream has no deadline once open.
#ifndef ENGINE_LP2P_PEER_H_
#define ENGINE_LP2P_PEER_H_

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/libs/service/service.h"
#include "engine/lp2p/host/host.h"
#include "engine/p2p/metrics.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/p2p.h"

namespace engine::lp2p {

const framework::errors::Error& ErrPeerExists();           // "peer already exists"
const framework::errors::Error& ErrSelfPeer();             // "peer is self"
const framework::errors::Error& ErrUnsupportedPeerFormat();  // "unsupported peer format"

class Peer final : public engine::p2p::Peer, public engine::libs::service::BaseService {
 public:
  // Error: "unable to parse net address: %w".
  static framework::errors::Result<std::shared_ptr<Peer>> NewPeer(std::shared_ptr<host::Host> host,
                                                                  host::AddrInfo addrInfo,
                                                                  engine::p2p::MetricsPtr metrics, bool isPrivate,
                                                                  bool isPersistent, bool isUnconditional);

  Error CloseConn() override;
  void FlushStop() override {}
  std::any Get(const std::string& key) const override;
  bool GetRemovalFailed() const override { return false; }
  engine::p2p::ID ID() const override { return id_; }
  bool IsOutbound() const override { return true; }
  bool IsPersistent() const override { return isPersistent_; }
  std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const override { return nodeInfo_; }
  std::string RemoteAddr() const override { return netAddr_->DialString(); }
  std::string RemoteIP() const override;
  bool Send(const engine::p2p::Envelope& e) override { return send(e, "Send"); }
  void Set(const std::string& key, std::any value) override;
  void SetRemovalFailed() override {}
  std::shared_ptr<const engine::p2p::NetAddress> SocketAddr() const override { return netAddr_; }
  std::shared_ptr<const engine::p2p::ConnectionStatus> Status() const override;
  bool TrySend(const engine::p2p::Envelope& e) override { return send(e, "TrySend"); }

  bool IsRunning() const override { return BaseService::IsRunning(); }
  Error OnReset() override { return BaseService::OnReset(); }
  Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  Error Reset() override { return BaseService::Reset(); }
  void SetLogger(engine::libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  // "Peer{<base58 ID>}"
  std::string String() const override { return "Peer{" + id_ + "}"; }

  const host::AddrInfo& AddrInfo() const { return addrInfo_; }
  bool IsPrivate() const { return isPrivate_; }
  bool IsUnconditional() const { return isUnconditional_; }

  // Sends an already encoded payload (a broadcast encodes once); the
  // message is only named in the metrics.
  bool SendPayload(uint8_t channel, const std::string& payload, const std::string& typeName, const char* method);

 private:
  Peer(std::shared_ptr<host::Host> host, host::AddrInfo info, std::shared_ptr<engine::p2p::NetAddress> netAddr,
       engine::p2p::MetricsPtr metrics, bool isPrivate, bool isPersistent, bool isUnconditional);
  bool send(const engine::p2p::Envelope& e, const char* method);
  void handleSendErr(const framework::errors::Error& err);

  std::shared_ptr<host::Host> host_;
  host::AddrInfo addrInfo_;
  std::string id_;
  std::shared_ptr<const engine::p2p::NetAddress> netAddr_;
  std::shared_ptr<const engine::p2p::NodeInfo> nodeInfo_;
  bool isPrivate_, isPersistent_, isUnconditional_;
  engine::p2p::MetricsPtr metrics_;
};

struct PeerAddOptions {
  bool Private = false;
  bool Persistent = false;
  bool Unconditional = false;
  std::function<void(const std::shared_ptr<Peer>&)> OnBeforeStart;
  std::function<void(const std::shared_ptr<Peer>&)> OnAfterStart;
  std::function<void(const std::shared_ptr<Peer>&, const std::any&)> OnStartFailed;
};

struct PeerRemovalOptions {
  std::any Reason;
  std::function<void(const std::shared_ptr<Peer>&, const std::any&)> OnAfterStop;
};

class PeerSet final : public engine::p2p::IPeerSet {
 public:
  PeerSet(std::shared_ptr<host::Host> host, engine::p2p::MetricsPtr metrics, engine::libs::log::LoggerRef logger);

  // Sorted by ID text.
  std::vector<engine::p2p::PeerPtr> Copy() const override;
  // Under the read lock: `fn` must not add or remove peers of this set.
  void ForEach(const std::function<void(const engine::p2p::PeerPtr&)>& fn) const override;
  engine::p2p::PeerPtr Get(const engine::p2p::ID& id) const override;
  bool Has(const engine::p2p::ID& id) const override;
  engine::p2p::PeerPtr Random() const override;
  int Size() const override;

  // Errors: ErrSelfPeer, "peer has no addresses", "failed to create peer:
  // %w", ErrPeerExists, "unable to start peer: %w".
  framework::errors::Result<std::shared_ptr<Peer>> Add(const host::AddrInfo& info, const PeerAddOptions& opts);
  // Errors: "invalid peer key", ErrSelfPeer, "peer not found", "failed to
  // stop peer: %w".
  framework::errors::Error Remove(const engine::p2p::ID& id, const PeerRemovalOptions& opts);
  void RemoveAll(const PeerRemovalOptions& opts);

 private:
  PeerID keyToPeerID(const std::string& key) const;

  std::shared_ptr<host::Host> host_;
  std::map<PeerID, std::shared_ptr<Peer>> peers_;
  mutable std::shared_mutex mu_;
  engine::p2p::MetricsPtr metrics_;
  engine::libs::log::LoggerRef logger_;
};

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_PEER_H_
