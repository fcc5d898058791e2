/*
 * Decides whether one more connection may be made by comparing the host's current connection count
 * with a fixed limit. The accept and dial calls all end in allowMorePeers, which refuses until
 * SetHost has supplied a host to ask; the later secured and upgraded stages let everything pass.
 */
#include "engine/lp2p/host/conn_gater.h"

#include <string>
#include <utility>

namespace engine::lp2p::host {

// A null logger becomes a no-op one, so allowMorePeers can log without a check.
ConnGater::ConnGater(int64_t maxPeers, engine::libs::log::LoggerRef logger)
    : maxPeers_(maxPeers), logger_(logger ? std::move(logger) : engine::libs::log::NewNopLogger()) {}

bool ConnGater::InterceptAccept() { return allowMorePeers("InterceptAccept", nullptr); }

bool ConnGater::InterceptAddrDial(const PeerID& peer, const Multiaddr&) {
  return allowMorePeers("InterceptAddrDial", &peer);
}

bool ConnGater::InterceptPeerDial(const PeerID& peer) { return allowMorePeers("InterceptPeerDial", &peer); }

bool ConnGater::InterceptSecured(bool, const PeerID&) const { return true; }

std::pair<bool, int> ConnGater::InterceptUpgraded() const { return {true, 0}; }

bool ConnGater::allowMorePeers(std::string_view caller, const PeerID* peer) {
  // The acquire load pairs with the release store in SetHost, so a thread that sees the pointer
  // also sees the host as it was built before that store.
  const ConnectedPeerCounter* host = host_.load(std::memory_order_acquire);
  if (host == nullptr) return false;
  const int64_t current = host->ConnectedPeers();
  // The limit itself is the first refused count: with maxPeers_ 3, a count of 2 passes and 3 is
  // refused.
  if (current < maxPeers_) return true;
  if (peer != nullptr) {
    const std::string id = peer->String();
    logger_->Info("Rejecting peer due to max peers limit",
                  {"caller", caller, "peer_id", id, "current_peers", current, "max_peers", maxPeers_});
  } else {
    logger_->Info("Rejecting peer due to max peers limit",
                  {"caller", caller, "current_peers", current, "max_peers", maxPeers_});
  }
  return false;
}

std::unique_ptr<ConnGater> ConnGaterFromConfig(const engine::config::LibP2PLimits& limits,
                                               engine::libs::log::LoggerRef logger) {
  // The match is exact, and null tells the caller to run without a gater.
  if (limits.Mode != "custom") return nullptr;
  return std::make_unique<ConnGater>(limits.MaxPeers, std::move(logger));
}

}  // namespace engine::lp2p::host
