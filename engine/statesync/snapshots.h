// The snapshots peers advertise during one state-sync run: who advertised
// what, the candidates ranked best first, and the snapshots, formats and
// peers refused for the rest of the run.
//
// Thread-safe: one mutex guards every field and is held for each whole
// operation; nothing here calls out while holding it.
#ifndef ENGINE_STATESYNC_SNAPSHOTS_H_
#define ENGINE_STATESYNC_SNAPSHOTS_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/p2p/p2p.h"

namespace engine::statesync {

// SHA-256 of "<height>:<format>:<chunks>" ‖ hash ‖ metadata.
using snapshotKey = std::array<uint8_t, 32>;

struct snapshot {
  uint64_t Height = 0;
  uint32_t Format = 0;
  uint32_t Chunks = 0;
  std::string Hash;
  std::string Metadata;
  std::string trustedAppHash;  // set by the syncer before the offer; not part of the key

  snapshotKey Key() const;
};
using snapshotPtr = std::shared_ptr<snapshot>;

// At most this many snapshots are taken from one peer per run.
inline constexpr size_t kMaxSnapshotsPerPeer = 10;

class snapshotPool {
 public:
  snapshotPool();

  // Records that `peer` advertises `s`; true only for a snapshot new to the
  // pool. A second advertiser of a known snapshot is recorded as a source.
  bool Add(const p2p::PeerPtr& peer, const snapshot& s);
  snapshotPtr Best();
  // Greater height, then greater format, then more advertisers first.
  std::vector<snapshotPtr> Ranked();
  // Ascending by peer ID.
  std::vector<p2p::PeerPtr> GetPeers(const snapshot& s);
  // One advertiser at random; null when there is none.
  p2p::PeerPtr GetPeer(const snapshot& s);
  void Reject(const snapshot& s);
  void RejectFormat(uint32_t format);
  void RejectPeer(const p2p::ID& id);
  // Forgets the peer's advertisements; it may advertise again.
  void RemovePeer(const p2p::ID& id);

  // Whether `id` advertised `s` (the chunk queue's sender check).
  bool HasPeer(const snapshot& s, const p2p::ID& id);

 private:
  void removeSnapshot(const snapshotKey& key);
  void removePeer(const p2p::ID& id);
  std::vector<p2p::PeerPtr> peersLocked(const snapshotKey& key) const;

  std::mutex mu_;
  std::map<snapshotKey, snapshotPtr> snapshots_;
  std::map<snapshotKey, std::map<p2p::ID, p2p::PeerPtr>> snapshotPeers_;
  std::map<uint32_t, std::set<snapshotKey>> formatIndex_;
  std::map<p2p::ID, std::set<snapshotKey>> peerIndex_;
  std::set<uint32_t> formatRejectlist_;
  std::set<p2p::ID> peerRejectlist_;
  std::set<snapshotKey> snapshotRejectlist_;
  std::minstd_rand rng_;
};

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_SNAPSHOTS_H_
