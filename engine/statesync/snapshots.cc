/*
 * Tracks which peer advertises which snapshot and ranks the candidates for a restore. Snapshots
 * are identified by a digest of their fields, and the maps by key, format and peer ID mirror one
 * another: Add fills them together, and removals go through removeSnapshot or removePeer to keep
 * them in step. The reject lists only grow, and Add consults them first. The private helpers
 * expect mu_ to be held already and must not call a public method, since the mutex is not
 * recursive.
 */
#include "engine/statesync/snapshots.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"

namespace engine::statesync {

snapshotKey snapshot::Key() const {
  // The colons keep the numbers apart: height 1 with format 11 and height 11 with format 1 would
  // otherwise start with the same digits.
  std::string in = fmt::format("{}:{}:{}", Height, Format, Chunks);
  in += Hash;
  in += Metadata;
  const std::string digest = crypto::Sha256(in);
  snapshotKey k{};
  std::memcpy(k.data(), digest.data(), k.size());
  return k;
}

snapshotPool::snapshotPool() : rng_(std::random_device{}()) {}

bool snapshotPool::Add(const p2p::PeerPtr& peer, const snapshot& s) {
  const snapshotKey key = s.Key();
  const p2p::ID id = peer->ID();
  std::lock_guard lk(mu_);
  if (formatRejectlist_.contains(s.Format) || peerRejectlist_.contains(id) || snapshotRejectlist_.contains(key))
    return false;
  // The cap is tested before asking whether the snapshot is known, so a peer with ten entries is
  // refused even as an extra source. Repeating an advertisement does not raise the count, because
  // the entries form a set.
  if (auto it = peerIndex_.find(id); it != peerIndex_.end() && it->second.size() >= kMaxSnapshotsPerPeer) return false;
  snapshotPeers_[key][id] = peer;
  peerIndex_[id].insert(key);
  if (snapshots_.contains(key)) return false;
  snapshots_[key] = std::make_shared<snapshot>(s);
  formatIndex_[s.Format].insert(key);
  return true;
}

snapshotPtr snapshotPool::Best() {
  auto ranked = Ranked();
  return ranked.empty() ? nullptr : ranked.front();
}

std::vector<snapshotPtr> snapshotPool::Ranked() {
  std::lock_guard lk(mu_);
  std::vector<std::pair<snapshotPtr, size_t>> all;
  all.reserve(snapshots_.size());
  for (const auto& [key, s] : snapshots_) {
    auto it = snapshotPeers_.find(key);
    all.emplace_back(s, it == snapshotPeers_.end() ? 0 : it->second.size());
  }
  // Height 7 from one peer goes before height 5 from three. Candidates equal in height, format and
  // advertiser count come out in no defined order.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.first->Height != b.first->Height) return a.first->Height > b.first->Height;
    if (a.first->Format != b.first->Format) return a.first->Format > b.first->Format;
    return a.second > b.second;
  });
  std::vector<snapshotPtr> out;
  out.reserve(all.size());
  for (auto& [s, n] : all) out.push_back(std::move(s));
  return out;
}

std::vector<p2p::PeerPtr> snapshotPool::peersLocked(const snapshotKey& key) const {
  std::vector<p2p::PeerPtr> out;
  if (auto it = snapshotPeers_.find(key); it != snapshotPeers_.end())
    for (const auto& [id, p] : it->second) out.push_back(p);  // the map keeps IDs ascending
  return out;
}

std::vector<p2p::PeerPtr> snapshotPool::GetPeers(const snapshot& s) {
  const snapshotKey key = s.Key();
  std::lock_guard lk(mu_);
  return peersLocked(key);
}

p2p::PeerPtr snapshotPool::GetPeer(const snapshot& s) {
  const snapshotKey key = s.Key();
  std::lock_guard lk(mu_);
  auto peers = peersLocked(key);
  if (peers.empty()) return nullptr;
  // Both bounds are inclusive, hence the minus one, which would wrap around for an empty list.
  // Drawing changes rng_, so it has to happen under mu_.
  return peers[std::uniform_int_distribution<size_t>(0, peers.size() - 1)(rng_)];
}

bool snapshotPool::HasPeer(const snapshot& s, const p2p::ID& id) {
  const snapshotKey key = s.Key();
  std::lock_guard lk(mu_);
  auto it = snapshotPeers_.find(key);
  return it != snapshotPeers_.end() && it->second.contains(id);
}

void snapshotPool::Reject(const snapshot& s) {
  const snapshotKey key = s.Key();
  std::lock_guard lk(mu_);
  // The key is listed even when the pool does not hold the snapshot, so a later first
  // advertisement is refused too.
  snapshotRejectlist_.insert(key);
  removeSnapshot(key);
}

void snapshotPool::RejectFormat(uint32_t format) {
  std::lock_guard lk(mu_);
  formatRejectlist_.insert(format);
  auto it = formatIndex_.find(format);
  if (it == formatIndex_.end()) return;
  const std::set<snapshotKey> keys = it->second;  // removeSnapshot edits the index
  for (const auto& k : keys) removeSnapshot(k);
}

void snapshotPool::RejectPeer(const p2p::ID& id) {
  if (id.empty()) return;
  std::lock_guard lk(mu_);
  removePeer(id);
  peerRejectlist_.insert(id);
}

void snapshotPool::RemovePeer(const p2p::ID& id) {
  std::lock_guard lk(mu_);
  removePeer(id);
}

void snapshotPool::removeSnapshot(const snapshotKey& key) {
  auto it = snapshots_.find(key);
  if (it == snapshots_.end()) return;
  // The format is read through the iterator, so this has to come before the erase that invalidates
  // it.
  if (auto f = formatIndex_.find(it->second->Format); f != formatIndex_.end()) f->second.erase(key);
  snapshots_.erase(it);
  if (auto p = snapshotPeers_.find(key); p != snapshotPeers_.end()) {
    for (const auto& [id, peer] : p->second)
      if (auto pi = peerIndex_.find(id); pi != peerIndex_.end()) pi->second.erase(key);
    snapshotPeers_.erase(p);
  }
}

void snapshotPool::removePeer(const p2p::ID& id) {
  auto pi = peerIndex_.find(id);
  if (pi == peerIndex_.end()) return;
  const std::set<snapshotKey> keys = pi->second;  // removeSnapshot edits the set
  for (const auto& key : keys) {
    auto sp = snapshotPeers_.find(key);
    if (sp == snapshotPeers_.end()) continue;
    sp->second.erase(id);
    // A snapshot with no advertiser left is dropped but not put on the reject list, so a later Add
    // can bring it back.
    if (sp->second.empty()) removeSnapshot(key);
  }
  peerIndex_.erase(id);
}

}  // namespace engine::statesync
