/*
 * Keeps the same peers in two structures: a map from ID to peer and list position, and a vector
 * that a random draw can index. Add and Remove change both under one lock, so the two keep equal
 * size and each entry's index names its peer's slot. Lookups by ID use the map, while HasIP walks
 * the list.
 */
#include "engine/p2p/peer_set.h"

#include "engine/libs/rand/rand.h"
#include "engine/p2p/errors.h"

namespace engine::p2p {

namespace net = engine::libs::net;

// Room for a typical node's peers before the list first grows.
constexpr size_t kInitialCapacity = 256;

PeerSet::PeerSet() { list_.reserve(kInitialCapacity); }

std::shared_ptr<PeerSet> NewPeerSet() { return std::make_shared<PeerSet>(); }

Error PeerSet::Add(const PeerPtr& peer) {
  std::lock_guard lock(mtx_);
  const p2p::ID id = peer->ID();
  if (lookup_.contains(id)) return Error(std::make_shared<ErrSwitchDuplicatePeerID>(id));
  if (peer->GetRemovalFailed()) return Error(std::make_shared<ErrPeerRemoval>());
  // The size before the push is the new peer's slot: 0 for the first.
  lookup_.emplace(id, peerSetItem{peer, list_.size()});
  list_.push_back(peer);
  return {};
}

bool PeerSet::Has(const p2p::ID& id) const {
  std::lock_guard lock(mtx_);
  return lookup_.contains(id);
}

bool PeerSet::HasIP(const net::IP& ip) const {
  std::lock_guard lock(mtx_);
  for (const auto& p : list_) {
    // A peer whose remote IP does not parse is passed over.
    auto remote = net::IP::Parse(p->RemoteIP());
    if (remote && remote->Equal(ip)) return true;
  }
  return false;
}

PeerPtr PeerSet::Get(const p2p::ID& id) const {
  std::lock_guard lock(mtx_);
  auto it = lookup_.find(id);
  return it == lookup_.end() ? nullptr : it->second.peer;
}

bool PeerSet::Remove(const PeerPtr& peer) {
  std::lock_guard lock(mtx_);
  auto it = lookup_.find(peer->ID());
  if (it == lookup_.end() || list_.empty()) {
    peer->SetRemovalFailed();
    return false;
  }
  const size_t index = it->second.index;
  lookup_.erase(it);
  // Removing A from A, B, C moves C to slot 0 and its index from 2 to 0. A removed last peer needs
  // only the pop; its entry is already erased, so at() would throw.
  if (index != list_.size() - 1) {
    list_[index] = std::move(list_.back());
    lookup_.at(list_[index]->ID()).index = index;
  }
  list_.pop_back();
  return true;
}

int PeerSet::Size() const {
  std::lock_guard lock(mtx_);
  return static_cast<int>(list_.size());
}

std::vector<PeerPtr> PeerSet::Copy() const {
  std::lock_guard lock(mtx_);
  return list_;
}

void PeerSet::ForEach(const std::function<void(const PeerPtr&)>& fn) const {
  std::lock_guard lock(mtx_);
  // Walks the map, so the order is not the list's.
  for (const auto& [id, item] : lookup_) fn(item.peer);
}

PeerPtr PeerSet::Random() const {
  std::lock_guard lock(mtx_);
  if (list_.empty()) return nullptr;
  // Unsigned, so the remainder cannot be negative.
  const uint64_t r = static_cast<uint64_t>(engine::libs::rand::Int());
  return list_[r % list_.size()];
}

}  // namespace engine::p2p
