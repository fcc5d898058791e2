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

bool LRUTxCache::HasKey(const types::TxKey& key) {
  std::lock_guard l(mtx_);
  return cacheMap_.contains(key);
}

bool LRUTxCache::PushKey(const types::TxKey& key) {
  std::lock_guard l(mtx_);
  if (auto it = cacheMap_.find(key); it != cacheMap_.end()) {
    list_.splice(list_.end(), list_, it->second);
    return false;
  }
  if (list_.size() >= size_) {
    cacheMap_.erase(list_.front());
    list_.pop_front();
  }
  list_.push_back(key);
  cacheMap_.emplace(key, std::prev(list_.end()));
  return true;
}

void LRUTxCache::RemoveKey(const types::TxKey& key) {
  std::lock_guard l(mtx_);
  if (auto it = cacheMap_.find(key); it != cacheMap_.end()) {
    list_.erase(it->second);
    cacheMap_.erase(it);
  }
}

void LRUTxCache::Reset() {
  std::lock_guard l(mtx_);
  cacheMap_.clear();
  list_.clear();
}

std::list<types::TxKey> LRUTxCache::GetList() const {
  std::lock_guard l(mtx_);
  return list_;
}

}  // namespace engine::mempool
