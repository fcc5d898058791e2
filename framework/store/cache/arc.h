// An adaptive replacement cache (ARC): a fixed number of entries split
// between recently used (T1) and frequently used (T2) entries, with ghost
// lists of recently evicted keys (B1, B2) steering the split. A hit in a
// ghost list grows the side that would have kept the key.
//
// Thread safety: every operation takes the cache's own lock, so one cache may
// be shared by several threads. Keys and values are copied in and out.
#ifndef FRAMEWORK_STORE_CACHE_ARC_H_
#define FRAMEWORK_STORE_CACHE_ARC_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "framework/errors/result.h"

namespace framework::store::cache {

template <typename V>
class ARCCache {
 public:
  // Fails for a size of 0: "must provide a positive size".
  static errors::Result<std::unique_ptr<ARCCache>> New(size_t size) {
    if (size == 0) return errors::Fail(errors::New("must provide a positive size"));
    return std::unique_ptr<ARCCache>(new ARCCache(size));
  }

  // The cached value; a hit promotes the entry to the frequent side.
  std::optional<V> Get(std::string_view key) {
    std::lock_guard lk(mu_);
    if (auto it = t1_.find(key); it != t1_.end()) {
      V v = it->second->second;
      t1_.erase(it);
      t2_.pushFront(std::string(key), v);
      return v;
    }
    if (auto it = t2_.find(key); it != t2_.end()) {
      t2_.touch(it);
      return it->second->second;
    }
    return std::nullopt;
  }

  void Add(std::string_view key, V value) {
    std::lock_guard lk(mu_);
    if (auto it = t1_.find(key); it != t1_.end()) {
      t1_.erase(it);
      t2_.pushFront(std::string(key), std::move(value));
      return;
    }
    if (auto it = t2_.find(key); it != t2_.end()) {
      it->second->second = std::move(value);
      t2_.touch(it);
      return;
    }
    if (b1_.find(key) != b1_.end()) {
      // T1 was too small for this key: grow its target.
      size_t delta = b1_.size() >= b2_.size() ? 1 : b2_.size() / b1_.size();
      p_ = std::min(size_, p_ + delta);
      if (t1_.size() + t2_.size() >= size_) replace(false);
      // The eviction above may have dropped the ghost already.
      if (auto g = b1_.find(key); g != b1_.end()) b1_.erase(g);
      t2_.pushFront(std::string(key), std::move(value));
      return;
    }
    if (b2_.find(key) != b2_.end()) {
      size_t delta = b2_.size() >= b1_.size() ? 1 : b1_.size() / b2_.size();
      p_ = delta >= p_ ? 0 : p_ - delta;
      if (t1_.size() + t2_.size() >= size_) replace(true);
      // The eviction above may have dropped the ghost already.
      if (auto g = b2_.find(key); g != b2_.end()) b2_.erase(g);
      t2_.pushFront(std::string(key), std::move(value));
      return;
    }
    if (t1_.size() + t2_.size() >= size_) replace(false);
    if (b1_.size() > size_ - p_) b1_.popBack();
    if (b2_.size() > p_) b2_.popBack();
    t1_.pushFront(std::string(key), std::move(value));
  }

  void Remove(std::string_view key) {
    std::lock_guard lk(mu_);
    for (List* l : {&t1_, &t2_, &b1_, &b2_}) {
      if (auto it = l->find(key); it != l->end()) l->erase(it);
    }
  }

  bool Contains(std::string_view key) {
    std::lock_guard lk(mu_);
    return t1_.find(key) != t1_.end() || t2_.find(key) != t2_.end();
  }

  // Cached entries (ghosts not counted).
  size_t Len() {
    std::lock_guard lk(mu_);
    return t1_.size() + t2_.size();
  }

  void Purge() {
    std::lock_guard lk(mu_);
    t1_.clear();
    t2_.clear();
    b1_.clear();
    b2_.clear();
    p_ = 0;
  }

 private:
  explicit ARCCache(size_t size) : size_(size) {}

  // An LRU list with a key index; ghost lists keep default values.
  class List {
   public:
    using Items = std::list<std::pair<std::string, V>>;
    struct Hash {
      using is_transparent = void;
      size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    };
    using Index = std::unordered_map<std::string, typename Items::iterator, Hash, std::equal_to<>>;

    typename Index::iterator find(std::string_view k) { return index_.find(k); }
    typename Index::iterator end() { return index_.end(); }
    size_t size() const { return index_.size(); }
    void pushFront(std::string k, V v) {
      items_.emplace_front(k, std::move(v));
      index_.emplace(std::move(k), items_.begin());
    }
    void touch(typename Index::iterator it) { items_.splice(items_.begin(), items_, it->second); }
    void erase(typename Index::iterator it) {
      items_.erase(it->second);
      index_.erase(it);
    }
    // Removes the least recently used entry; its key, if any.
    std::optional<std::string> popBack() {
      if (items_.empty()) return std::nullopt;
      std::string k = std::move(items_.back().first);
      index_.erase(k);
      items_.pop_back();
      return k;
    }
    void clear() {
      items_.clear();
      index_.clear();
    }

   private:
    Items items_;
    Index index_;
  };

  // Evicts one entry from T1 or T2 into its ghost list.
  void replace(bool inB2) {
    size_t t1 = t1_.size();
    if (t1 > 0 && (t1 > p_ || (t1 == p_ && inB2))) {
      if (auto k = t1_.popBack()) {
        b1_.pushFront(std::move(*k), V{});
        if (b1_.size() > size_) b1_.popBack();
      }
    } else if (auto k = t2_.popBack()) {
      b2_.pushFront(std::move(*k), V{});
      if (b2_.size() > size_) b2_.popBack();
    }
  }

  std::mutex mu_;
  const size_t size_;
  size_t p_ = 0;  // target size of T1
  List t1_, t2_, b1_, b2_;
};

}  // namespace framework::store::cache

#endif  // FRAMEWORK_STORE_CACHE_ARC_H_
