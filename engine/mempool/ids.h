// Short peer IDs of the list mempool's reactor: every connected peer gets a
// 16-bit ID, so that each pooled transaction records its senders cheaply.
// IDs are handed out in increasing order, skipping those in use; a released
// ID comes back only after the counter has passed all other values. 0
// (UnknownPeerID, local submissions) is never given to a peer.
//
// A peer reserved again under the same node ID (a duplicate connection
// racing the first) gives up its earlier ID first, so repeated
// reservations never pile up unreclaimable IDs.
//
// Thread-safe: readers share the lock, reservations and reclaims take it
// exclusively.
#ifndef ENGINE_MEMPOOL_IDS_H_
#define ENGINE_MEMPOOL_IDS_H_

#include <cstdint>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>

#include "engine/mempool/mempool.h"
#include "engine/p2p/p2p.h"

namespace engine::mempool {

inline constexpr int MaxActiveIDs = 65535;

class mempoolIDs {
 public:
  mempoolIDs();

  // Throws framework::errors::Panic "node has maximum 65535 active IDs and
  // wanted to get one more" when no ID is free.
  void ReserveForPeer(const p2p::Peer& peer);
  void Reclaim(const p2p::Peer& peer);
  // 0 for a peer without an ID.
  uint16_t GetForPeer(const p2p::Peer& peer) const;

  size_t activeCount() const;

 private:
  uint16_t nextPeerID();  // under mtx_

  mutable std::shared_mutex mtx_;
  std::map<p2p::ID, uint16_t> peerMap_;
  uint16_t nextID_ = 1;
  std::set<uint16_t> activeIDs_;
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_IDS_H_
