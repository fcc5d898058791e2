// The node's libp2p host: the QUIC host with the node's settings, its
// bootstrap peers, the ping protocol, a per-peer key-value store and the
// handlers that hear of a peer's send failure.
//
// Connections and streams are counted against the resource manager of the
// configured limits mode (resource_manager.h).
#ifndef ENGINE_LP2P_HOST_HOST_H_
#define ENGINE_LP2P_HOST_HOST_H_

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/crypto/crypto.h"
#include "engine/libs/log/logger.h"
#include "engine/lp2p/host/addr_info.h"
#include "engine/lp2p/host/conn_gater.h"
#include "engine/lp2p/host/quic_host.h"
#include "engine/lp2p/host/resource_manager.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

inline constexpr size_t kPingSize = 32;

using PeerFailureHandler = std::function<void(const PeerID&, const framework::errors::Error&)>;

// ResourceManagerFromConfig for NewHost. Error: "failed to create resource
// manager: %w".
framework::errors::Result<ResourceManagerAndLimiter> newResourceManager(const engine::config::LibP2PConfig& cfg);

class Host final : public ConnectedPeerCounter {
 public:
  // Errors, in this order: "libp2p is disabled", "invalid libp2p config:
  // %w", "failed to convert private key to libp2p: %w", "failed to convert
  // %q to multiaddr: %w" (the listen address), "failed to decode bootstrap
  // peers: %w", "failed to create resource manager: %w", "failed to
  // convert %q to multiaddr: %w" (the external address), "failed to create
  // libp2p host: %w".
  static framework::errors::Result<std::shared_ptr<Host>> NewHost(const engine::config::P2PConfig& cfg,
                                                                  engine::crypto::PrivKeyPtr key,
                                                                  engine::libs::log::LoggerRef logger);
  ~Host() override;

  // The host operations: ID, streams, handlers, connections.
  QuicHost& Net() { return *quic_; }
  const PeerID& ID() const { return quic_->ID(); }

  // Our ID and the addresses we announce: the external address when one is
  // configured, else the listen address.
  host::AddrInfo AddrInfo() const;
  const std::map<PeerID, host::BootstrapPeer>& BootstrapPeers() const { return bootstrapPeers_; }
  std::optional<host::BootstrapPeer> BootstrapPeer(const PeerID& id) const;
  engine::libs::log::LoggerRef Logger() const { return logger_; }
  const engine::config::LibP2PConfig& Config() const { return config_; }

  // One ping of the peer (its ID only): the round-trip time.
  framework::errors::Result<std::chrono::nanoseconds> Ping(const host::AddrInfo& peer, Deadline deadline);

  // Appends; called while the switch starts, before any peer exists.
  void AddPeerFailureHandler(PeerFailureHandler handler);
  // Every handler on a thread of its own; the caller never waits.
  void EmitPeerFailure(const PeerID& peer, const framework::errors::Error& err);

  // The per-peer key-value store. Get's error: "item not found".
  framework::errors::Result<std::any> PeerStoreGet(const PeerID& peer, const std::string& key) const;
  void PeerStorePut(const PeerID& peer, const std::string& key, std::any value);

  // The resource manager and its fixed limits (none in mode "disabled").
  const ResourceManagerAndLimiter& Resources() const { return resources_; }

  // Counts connections: two to one peer (both dialled at once) count twice.
  int64_t ConnectedPeers() const override { return quic_->ConnectionCount(); }

  // Closes the network and waits for the failure handlers.
  void Close();

 private:
  Host() = default;
  std::unique_ptr<QuicHost> quic_;
  engine::config::LibP2PConfig config_;
  std::map<PeerID, host::BootstrapPeer> bootstrapPeers_;
  engine::libs::log::LoggerRef logger_;
  std::vector<PeerFailureHandler> peerFailureHandlers_;
  std::unique_ptr<ConnGater> gater_;
  ResourceManagerAndLimiter resources_;
  std::optional<Multiaddr> external_;

  mutable std::mutex mu_;
  std::map<PeerID, std::map<std::string, std::any>> peerStore_;
  int handlersRunning_ = 0;
  std::condition_variable handlersDone_;
};

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_HOST_H_
