// The seen-transaction cache of the list mempool: a bounded set of
// transaction keys (SHA-256 of the bytes; the bytes are never kept), so
// that a repeated transaction is refused before the application is asked.
//
// LRUTxCache is thread-safe (a lock per shard of keys); NopTxCache remembers
// nothing, so every submission reaches the application.
#ifndef ENGINE_MEMPOOL_CACHE_H_
#define ENGINE_MEMPOOL_CACHE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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

// The buckets one of `shards` maps that together hold at most `bound` keys
// reserves when made: enough for a few hundred keys each, so that a young
// pool does not rehash under its locks as it fills, and little enough that
// a large bound costs no large array to make and clear.
inline size_t firstBuckets(size_t bound, size_t shards) {
  constexpr size_t kMost = 512;
  return bound / shards + 1 < kMost ? bound / shards + 1 : kMost;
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

// The keys sit in shards by a digest byte, each with its own lock, so that
// submissions of different transactions seldom meet. Each shard keeps its
// keys in push order, stamped from one counter; when full, the key with the
// oldest stamp of all shards goes. Calls one after another therefore see
// one recency order over all keys; a push that meets an eviction running
// in another thread may see one more or one fewer key held for a moment.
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
  // A shard's order runs through its map's own entries (which never move),
  // so that a key costs one allocation and is stored once.
  struct links;
  using entry = std::pair<const types::TxKey, links>;
  struct links {
    entry* prev = nullptr;
    entry* next = nullptr;
    uint64_t stamp = 0;  // when last pushed
  };
  using map = std::unordered_map<types::TxKey, links, TxKeyHash>;
  static constexpr uint64_t kNoStamp = UINT64_MAX;
  struct alignas(64) shard {
    framework::core::AdaptiveMutex mu;
    map keys;
    entry* front = nullptr;  // least recent
    entry* back = nullptr;   // most recent
    // The front's stamp, read without the lock to find the oldest shard.
    std::atomic<uint64_t> frontStamp{kNoStamp};
  };
  static constexpr size_t kShards = 16;
  // The second digest byte: the list mempool's index shards by the first.
  shard& shardOf(const types::TxKey& key) { return shards_[key[1] % kShards]; }
  static void unlink(shard& s, entry& e);
  void pushBack(shard& s, entry& e);
  // Drops oldest keys while more than `size_` are held.
  void evict();

  const size_t size_;
  // Written by every new key: apart from the shards, and together.
  alignas(64) std::atomic<uint64_t> nextStamp_{0};
  std::atomic<size_t> count_{0};  // changed only under the lock of the shard that changes
  mutable std::array<shard, kShards> shards_;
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
