// The connection gater of the "custom" limits mode: it refuses new inbound
// connections and dials while the host is connected to max_peers peers or
// more, and lets everything else through.
//
// The gating calls arrive on the host's threads, concurrently; the gater
// holds only the fixed limit and the host, which is set once, right after
// the host is built (before that, everything is refused).
#ifndef ENGINE_LP2P_HOST_CONN_GATER_H_
#define ENGINE_LP2P_HOST_CONN_GATER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "engine/lp2p/host/multiaddr.h"
#include "engine/lp2p/host/peer_id.h"

namespace engine::lp2p::host {

// What the gater asks of the host: the number of peers its network is
// connected to now. Safe to call from any thread.
class ConnectedPeerCounter {
 public:
  virtual ~ConnectedPeerCounter() = default;
  virtual int64_t ConnectedPeers() const = 0;
};

class ConnGater {
 public:
  ConnGater(int64_t maxPeers, engine::libs::log::LoggerRef logger);

  // The host; it must outlive the gater's use.
  void SetHost(const ConnectedPeerCounter* host) { host_.store(host, std::memory_order_release); }

  // In the order of the gating contract; true allows.
  bool InterceptAccept();
  bool InterceptAddrDial(const PeerID& peer, const Multiaddr& addr);
  bool InterceptPeerDial(const PeerID& peer);
  bool InterceptSecured(bool inbound, const PeerID& peer) const;
  // Allows, with no disconnect reason (0).
  std::pair<bool, int> InterceptUpgraded() const;

  int64_t MaxPeers() const { return maxPeers_; }

 private:
  bool allowMorePeers(std::string_view caller, const PeerID* peer);

  std::atomic<const ConnectedPeerCounter*> host_{nullptr};
  const int64_t maxPeers_;
  engine::libs::log::LoggerRef logger_;
};

// A gater with `max_peers` when the limits mode is exactly "custom";
// nothing in the other modes, which do not cap the number of peers.
std::unique_ptr<ConnGater> ConnGaterFromConfig(const engine::config::LibP2PLimits& limits,
                                               engine::libs::log::LoggerRef logger);

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_CONN_GATER_H_
