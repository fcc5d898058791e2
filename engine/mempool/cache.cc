/*
 * Keeps a bounded set of transaction keys in recency order, spread over separately locked shards.
 * A push locks the key's shard, inserts or refreshes the entry at the back of that shard's list,
 * and evicts once the shared count passes the bound. Eviction compares the shards' published front
 * stamps without locks, then locks the chosen shard alone. Reset and GetList hold all the shard
 * locks at once, so they see one consistent state.
 */
#include "engine/mempool/cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
  // The unsigned type keeps bytes from 0x80 up from giving a negative index; 0xAF becomes "AF",
  // high half first.
  for (unsigned char c : k) out += kHex[c >> 4], out += kHex[c & 15];
  return out;
}

LRUTxCache::LRUTxCache(size_t size) : size_(size) {
  // A bound of 1000 reserves 63 buckets a shard (1000 / 16 + 1); 10000 would give 626 and is cut
  // to 512.
  for (shard& s : shards_) s.keys.reserve(firstBuckets(size_, kShards));
}

void LRUTxCache::unlink(shard& s, entry& e) {
  (e.second.prev ? e.second.prev->second.next : s.front) = e.second.next;
  (e.second.next ? e.second.next->second.prev : s.back) = e.second.prev;
  e.second.prev = e.second.next = nullptr;
  // evict() picks its shard by this value, so it must follow each change of front; an emptied
  // shard shows kNoStamp and is passed over.
  s.frontStamp.store(s.front ? s.front->second.stamp : kNoStamp, std::memory_order_relaxed);
}

// Stamped under the shard's lock, so that each shard's order is its stamps'.
void LRUTxCache::pushBack(shard& s, entry& e) {
  e.second.stamp = nextStamp_.fetch_add(1, std::memory_order_relaxed);
  e.second.prev = s.back;
  (s.back ? s.back->second.next : s.front) = &e;
  s.back = &e;
  if (s.front == &e) s.frontStamp.store(e.second.stamp, std::memory_order_relaxed);
}

bool LRUTxCache::HasKey(const types::TxKey& key) {
  shard& s = shardOf(key);
  std::lock_guard l(s.mu);
  return s.keys.contains(key);
}

bool LRUTxCache::PushKey(const types::TxKey& key) {
  // The new entry is allocated, and an unused one freed, while the lock is
  // not held: every submitting thread passes through here.
  map::node_type fresh = detachedNode<map>(key), spare;
  shard& s = shardOf(key);
  {
    std::lock_guard l(s.mu);
    // One lookup: the insert finds a cached key, or places the new one.
    auto r = s.keys.insert(std::move(fresh));
    entry& e = *r.position;
    if (!r.inserted) {
      spare = std::move(r.node);
      // Moving a cached key to the back leaves count_ alone, so a repeated push never evicts.
      unlink(s, e);
      pushBack(s, e);
      return false;
    }
    pushBack(s, e);
    // fetch_add gives the count before this key: with size_ 2 the second key reads 1 and returns,
    // the third reads 2 and goes on to evict. The lock ends first, because evict() may need this
    // same shard.
    if (count_.fetch_add(1, std::memory_order_relaxed) < size_) return true;
  }
  evict();
  return true;
}

void LRUTxCache::evict() {
  while (count_.load(std::memory_order_relaxed) > size_) {
    shard* oldest = nullptr;
    uint64_t stamp = kNoStamp;
    for (shard& s : shards_) {
      const uint64_t f = s.frontStamp.load(std::memory_order_relaxed);
      if (f < stamp) stamp = f, oldest = &s;
    }
    // Every shard looked empty in this scan, so there is nothing to drop.
    if (!oldest) return;
    map::node_type gone;  // freed after the lock
    std::lock_guard l(oldest->mu);
    // Another eviction, a removal or a reset may have come first.
    if (!oldest->front || count_.load(std::memory_order_relaxed) <= size_) continue;
    entry& e = *oldest->front;
    unlink(*oldest, e);
    gone = oldest->keys.extract(e.first);
    count_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void LRUTxCache::RemoveKey(const types::TxKey& key) {
  shard& s = shardOf(key);
  // Declared before the guard, so destroyed after it: the node is freed with the shard unlocked.
  map::node_type gone;
  std::lock_guard l(s.mu);
  if (auto it = s.keys.find(key); it != s.keys.end()) {
    unlink(s, *it);
    gone = s.keys.extract(it);
    count_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void LRUTxCache::Reset() {
  std::array<std::unique_lock<framework::core::AdaptiveMutex>, kShards> locks;
  // Both users of all the locks take them in index order, and the other methods hold one at a
  // time, so they cannot deadlock.
  for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].mu);
  for (shard& s : shards_) {
    s.keys.clear();
    s.front = s.back = nullptr;
    s.frontStamp.store(kNoStamp, std::memory_order_relaxed);
  }
  count_.store(0, std::memory_order_relaxed);
}

std::list<types::TxKey> LRUTxCache::GetList() const {
  std::array<std::unique_lock<framework::core::AdaptiveMutex>, kShards> locks;
  for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].mu);
  std::vector<const entry*> all;
  for (const shard& s : shards_) {
    for (const entry* e = s.front; e; e = e->second.next) all.push_back(e);
  }
  // Stamps come from one counter and are unique, so sorting by them merges the shards into one
  // push order.
  std::sort(all.begin(), all.end(), [](const entry* a, const entry* b) { return a->second.stamp < b->second.stamp; });
  std::list<types::TxKey> out;
  for (const entry* e : all) out.push_back(e->first);
  return out;
}

}  // namespace engine::mempool
