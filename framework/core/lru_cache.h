// LruCache: a map of bounded size that drops its least recently used entry.
//
// Get and Add mark an entry as the most recently used; Add into a full cache
// first evicts the least recently used entry. A capacity of 0 holds nothing.
// Peek looks without changing the order. The optional eviction callback
// runs for every entry that leaves by eviction or by Remove (not by Purge),
// inside the call that drops it.
// Not synchronised: callers that share a cache between threads hold their own
// lock around every call (Get changes the recency order, so even lookups
// write).
#ifndef FRAMEWORK_CORE_LRU_CACHE_H_
#define FRAMEWORK_CORE_LRU_CACHE_H_

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace framework::core {

template <typename K, typename V, typename Hash = std::hash<K>>
class LruCache {
 public:
  using EvictCallback = std::function<void(const K& key, const V& value)>;

  explicit LruCache(size_t capacity, EvictCallback on_evict = nullptr)
      : capacity_(capacity), onEvict_(std::move(on_evict)) {
    index_.reserve(capacity);
  }
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value under `key`, which becomes the most recently used; nullopt when absent.
  std::optional<V> Get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // The value under `key` in place, without changing the recency order;
  // null when absent. Valid until the entry leaves.
  V* Peek(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  // Whether `key` is held, without changing the recency order.
  bool Contains(const K& key) const { return index_.contains(key); }

  // Adds or replaces the value under `key`; returns true when an entry was evicted.
  bool Add(const K& key, V value) {
    if (capacity_ == 0) return false;
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return false;
    }
    bool evicted = false;
    if (order_.size() >= capacity_) {
      Entry old = std::move(order_.back());
      index_.erase(old.first);
      order_.pop_back();
      evicted = true;
      if (onEvict_) onEvict_(old.first, old.second);
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return evicted;
  }

  // Removes `key`; returns whether it was held.
  bool Remove(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    Entry old = std::move(*it->second);
    order_.erase(it->second);
    index_.erase(it);
    if (onEvict_) onEvict_(old.first, old.second);
    return true;
  }

  void Purge() {
    index_.clear();
    order_.clear();
  }

  size_t Len() const { return order_.size(); }
  size_t Capacity() const { return capacity_; }

 private:
  using Entry = std::pair<K, V>;
  size_t capacity_;
  EvictCallback onEvict_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_LRU_CACHE_H_
