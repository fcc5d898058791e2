#include "engine/mempool/cache.h"

#include <cstring>

namespace engine::mempool {

size_t TxKeyHash::operator()(const types::TxKey& k) const noexcept {
  size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

std::string keyHex(const types::TxKey& k) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(k.size() * 2);
  for (unsigned char c : k) out += kHex[c >> 4], out += kHex[c & 15];
  return out;
}

// The map grows with its entries: reserving the whole capacity would hold
// and clear (at every construction and Reset) a bucket array sized for it,
// and spread the few keys of a young cache over memory no cache line keeps.
LRUTxCache::LRUTxCache(size_t size) : size_(size) {}

void LRUTxCache::unlink(entry& e) {
  (e.second.prev ? e.second.prev->second.next : front_) = e.second.next;
  (e.second.next ? e.second.next->second.prev : back_) = e.second.prev;
  e.second = links{};
}

void LRUTxCache::pushBack(entry& e) {
  e.second.prev = back_;
  (back_ ? back_->second.next : front_) = &e;
  back_ = &e;
}

bool LRUTxCache::HasKey(const types::TxKey& key) {
  std::lock_guard l(mtx_);
  return cacheMap_.contains(key);
}

bool LRUTxCache::PushKey(const types::TxKey& key) {
  // The new entry is allocated, and an evicted or unused one freed, while
  // the lock is not held: every submitting thread passes through here.
  map::node_type fresh = detachedNode<map>(key), spare;
  std::lock_guard l(mtx_);
  // One lookup: the insert finds a cached key, or places the new one.
  auto r = cacheMap_.insert(std::move(fresh));
  entry& e = *r.position;
  if (!r.inserted) {
    spare = std::move(r.node);
    unlink(e);
    pushBack(e);
    return false;
  }
  if (cacheMap_.size() > size_) {
    entry& oldest = *front_;
    unlink(oldest);
    spare = cacheMap_.extract(oldest.first);
  }
  pushBack(e);
  return true;
}

void LRUTxCache::RemoveKey(const types::TxKey& key) {
  std::lock_guard l(mtx_);
  if (auto it = cacheMap_.find(key); it != cacheMap_.end()) {
    unlink(*it);
    cacheMap_.erase(it);
  }
}

void LRUTxCache::Reset() {
  std::lock_guard l(mtx_);
  cacheMap_.clear();
  front_ = back_ = nullptr;
}

std::list<types::TxKey> LRUTxCache::GetList() const {
  std::lock_guard l(mtx_);
  std::list<types::TxKey> out;
  for (const entry* e = front_; e; e = e->second.next) out.push_back(e->first);
  return out;
}

}  // namespace engine::mempool
