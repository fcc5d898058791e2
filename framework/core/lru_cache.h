// LruCache: a map of bounded size that drops its least recently used entry.
//
// Get and Add mark an entry as the most recently used; Add into a full cache
// first evicts the least recently used entry. A capacity of 0 holds nothing.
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
  explicit LruCache(size_t capacity) : capacity_(capacity) { index_.reserve(capacity); }
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value under `key`, which becomes the most recently used; nullopt when absent.
  std::optional<V> Get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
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
      index_.erase(order_.back().first);
      order_.pop_back();
      evicted = true;
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return evicted;
  }

  // Removes `key`; returns whether it was held.
  bool Remove(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    order_.erase(it->second);
    index_.erase(it);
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
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_LRU_CACHE_H_
