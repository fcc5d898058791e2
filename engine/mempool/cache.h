// The seen-transaction cache of the list mempool: a bounded set of
// transaction keys (SHA-256 of the bytes; the bytes are never kept), so
// that a repeated transaction is refused before the application is asked.
//
// LRUTxCache is thread-safe (one mutex per call); NopTxCache remembers
// nothing, so every submission reaches the application.
#ifndef ENGINE_MEMPOOL_CACHE_H_
#define ENGINE_MEMPOOL_CACHE_H_

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/types/tx.h"
#include "framework/core/adaptive_mutex.h"

namespace engine::mempool {

// Hashes a key by its first bytes: the key is already a uniform digest.
struct TxKeyHash {
  size_t operator()(const types::TxKey& k) const noexcept;
};

// A map entry for `key` that belongs to no map yet, made in a map of this
// thread's that only hands them out: one inserts it under its lock without
// allocating there.
template <typename Map>
typename Map::node_type detachedNode(const typename Map::key_type& key) {
  thread_local Map nursery;
  return nursery.extract(nursery.try_emplace(key).first);
}

// A key in 64 upper-case hexadecimal characters, as logs show it.
std::string keyHex(const types::TxKey& k);

class TxCache {
 public:
  virtual ~TxCache() = default;
  bool Has(const types::Tx& tx) { return HasKey(tx.Key()); }
  // True when the key was not cached before.
  bool Push(const types::Tx& tx) { return PushKey(tx.Key()); }
  void Remove(const types::Tx& tx) { RemoveKey(tx.Key()); }
  virtual void Reset() = 0;
  // The same by a key computed already.
  virtual bool HasKey(const types::TxKey& key) = 0;
  virtual bool PushKey(const types::TxKey& key) = 0;
  virtual void RemoveKey(const types::TxKey& key) = 0;
};

class LRUTxCache final : public TxCache {
 public:
  // `size` > 0 keys.
  explicit LRUTxCache(size_t size);

  bool HasKey(const types::TxKey& key) override;   // recency unchanged
  bool PushKey(const types::TxKey& key) override;  // a cached key becomes the most recent
  void RemoveKey(const types::TxKey& key) override;
  void Reset() override;
  // The keys, least recently pushed first (a copy, for inspection).
  std::list<types::TxKey> GetList() const;

 private:
  // The recency order runs through the map's own entries (which never
  // move), so that a key costs one allocation and is stored once.
  struct links;
  using entry = std::pair<const types::TxKey, links>;
  struct links {
    entry* prev = nullptr;
    entry* next = nullptr;
  };
  using map = std::unordered_map<types::TxKey, links, TxKeyHash>;
  void unlink(entry& e);
  void pushBack(entry& e);

  mutable framework::core::AdaptiveMutex mtx_;
  size_t size_;
  map cacheMap_;
  entry* front_ = nullptr;  // least recent
  entry* back_ = nullptr;   // most recent
};

class NopTxCache final : public TxCache {
 public:
  bool HasKey(const types::TxKey&) override { return false; }
  bool PushKey(const types::TxKey&) override { return true; }
  void RemoveKey(const types::TxKey&) override {}
  void Reset() override {}
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_CACHE_H_
