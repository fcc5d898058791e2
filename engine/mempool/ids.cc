/*
 * Keeps a map from node ID to short ID for lookups and a set of the values in use, both under one
 * lock. Reserving and reclaiming change them together, so the set holds the map's values plus 0.
 */
#include "engine/mempool/ids.h"

#include <mutex>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::mempool {

// With 0 in the set from the start, the search skips it when the counter wraps.
mempoolIDs::mempoolIDs() { activeIDs_.insert(UnknownPeerID); }

void mempoolIDs::ReserveForPeer(const p2p::Peer& peer) {
  std::unique_lock l(mtx_);
  const p2p::ID id = peer.ID();
  // The earlier ID of this node goes first: otherwise every duplicate
  // connection would leak one for good.
  if (auto it = peerMap_.find(id); it != peerMap_.end()) {
    activeIDs_.erase(it->second);
    peerMap_.erase(it);
  }
  const uint16_t cur = nextPeerID();
  peerMap_[id] = cur;
  activeIDs_.insert(cur);
}

uint16_t mempoolIDs::nextPeerID() {
  // The set includes 0, so at most 65534 peers hold IDs. Below this size some 16-bit value is
  // free, so the loop that follows ends.
  if (activeIDs_.size() == static_cast<size_t>(MaxActiveIDs)) {
    throw framework::errors::Panic(
        fmt::format("node has maximum {} active IDs and wanted to get one more", MaxActiveIDs));
  }
  while (activeIDs_.contains(nextID_)) ++nextID_;  // wraps at 65535 to 0
  const uint16_t cur = nextID_;
  ++nextID_;
  return cur;
}

void mempoolIDs::Reclaim(const p2p::Peer& peer) {
  std::unique_lock l(mtx_);
  if (auto it = peerMap_.find(peer.ID()); it != peerMap_.end()) {
    activeIDs_.erase(it->second);
    peerMap_.erase(it);
  }
}

uint16_t mempoolIDs::GetForPeer(const p2p::Peer& peer) const {
  std::shared_lock l(mtx_);
  auto it = peerMap_.find(peer.ID());
  return it == peerMap_.end() ? UnknownPeerID : it->second;
}

size_t mempoolIDs::activeCount() const {
  std::shared_lock l(mtx_);
  return activeIDs_.size();
}

}  // namespace engine::mempool
