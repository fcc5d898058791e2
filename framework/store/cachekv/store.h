// GStore: the cache store, a branch of one KV store.
//
// Reads go to the branch's buffer first and otherwise to the parent; a value
// read from the parent is remembered (clean) and never written back. Set and
// Delete touch only the buffer. Write applies the buffered writes to the
// parent in ascending key order (deletions as the parent's Delete) and empties
// the branch, which stays usable.
//
// Misuse panics (framework::errors::Panic): "key is nil or empty", "key is
// too large", "value is nil", the error "value is too large", and the error
// "key cannot be empty" for an empty but present iterator bound. Panics of the
// parent pass through unchanged.
//
// A Write whose parent panics part-way keeps the branch consistent: the
// entries already applied leave the branch, every entry not yet applied (the
// failing one included) stays in it as a buffered write, and the panic passes
// on to the caller. A later Write retries them.
//
// Thread safety: one mutex guards the branch; operations that reach the
// parent (Get misses, Write, iterator creation) hold it while calling the
// parent, so locks are taken child first, then parent. Iterators do not hold
// the lock: each reads a private constant-time copy of the sorted buffer, so
// later writes to the branch are not seen by it.
#ifndef FRAMEWORK_STORE_CACHEKV_STORE_H_
#define FRAMEWORK_STORE_CACHEKV_STORE_H_

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/btree.h"
#include "framework/store/cachekv/merge_iterator.h"
#include "framework/store/types/store.h"
#include "framework/store/types/validate.h"

namespace framework::store::cachekv {

// A branch holding more entries than this releases its maps on Write.
inline constexpr size_t kResetCachesMaxEntries = 100000;
// Below this many unsorted keys an iterator filters them; from it on, the
// keys are sorted once and at least this many plus one are moved.
inline constexpr size_t kMinSortSize = 1024;

template <typename V>
class GStore final : public types::GCacheKVStore<V>, public std::enable_shared_from_this<GStore<V>> {
 public:
  using Traits = types::ValueTraits<V>;
  using Stored = typename Traits::Stored;
  using View = typename Traits::View;

  explicit GStore(std::shared_ptr<types::GKVStore<V>> parent) : parent_(std::move(parent)) {}

  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }

  Stored Get(BytesView key) override {
    types::AssertValidKey(key);
    std::lock_guard lk(mtx_);
    return GetLocked(key).value;
  }

  bool Has(BytesView key) override {
    types::AssertValidKey(key);
    std::lock_guard lk(mtx_);
    return !Traits::IsZero(GetLocked(key).value);
  }

  void Set(BytesView key, View value) override {
    types::AssertValidKey(key);
    types::AssertValidValueGeneric<V>(value);
    std::lock_guard lk(mtx_);
    SetLocked(key, &value);
  }

  void Delete(BytesView key) override {
    types::AssertValidKey(key);
    std::lock_guard lk(mtx_);
    SetLocked(key, nullptr);
  }

  void Write() override {
    std::lock_guard lk(mtx_);
    if (cache_.empty() && unsortedCache_.empty()) {
      sortedCache_.reset();
      return;
    }
    std::vector<Entry*> dirty;
    dirty.reserve(cache_.size());
    for (auto& e : cache_) {
      if (e.second.dirty) dirty.push_back(&e);
    }
    std::sort(dirty.begin(), dirty.end(), KeyLess);
    size_t applied = 0;
    try {
      for (; applied < dirty.size(); ++applied) {
        const Entry& e = *dirty[applied];
        if (Traits::IsZero(e.second.value)) {
          parent_->Delete(e.first);
        } else {
          parent_->Set(e.first, Traits::ToView(e.second.value));
        }
      }
    } catch (...) {
      KeepUnapplied(dirty, applied);
      throw;
    }
    ResetCaches();
  }

  std::shared_ptr<types::CacheWrapStore> CacheWrap() override {
    return std::make_shared<GStore<V>>(this->shared_from_this());
  }

  std::unique_ptr<types::GIterator<V>> Iterator(OptView start, OptView end) override {
    return NewIterator(start, end, true);
  }
  std::unique_ptr<types::GIterator<V>> ReverseIterator(OptView start, OptView end) override {
    return NewIterator(start, end, false);
  }

  // Introspection for tests: the keys of the sorted buffer, ascending, and
  // the number of keys not moved there yet.
  std::vector<Bytes> SortedKeysForTesting() {
    std::lock_guard lk(mtx_);
    std::vector<Bytes> keys;
    if (!sortedCache_) return keys;
    auto it = sortedCache_->Iterator(std::nullopt, std::nullopt);
    for (; (*it)->Valid(); (*it)->Next()) keys.emplace_back((*it)->Key());
    (*it)->Close();
    return keys;
  }
  size_t UnsortedCountForTesting() {
    std::lock_guard lk(mtx_);
    return unsortedCache_.size();
  }

 private:
  struct cValue {
    Stored value;
    bool dirty = false;
    bool unsorted = false;  // listed in unsortedCache_
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  using Cache = std::unordered_map<Bytes, cValue, KeyHash, std::equal_to<>>;
  using Entry = typename Cache::value_type;

  static bool KeyLess(const Entry* a, const Entry* b) { return a->first < b->first; }

  cValue& GetLocked(BytesView key) {
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    Stored v = parent_->Get(key);
    return cache_.emplace(Bytes(key), cValue{std::move(v), false, false}).first->second;
  }

  // `value` null is a deletion.
  void SetLocked(BytesView key, const View* value) {
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      it = cache_.emplace(Bytes(key), cValue{value ? Traits::ToStored(*value) : Stored{}, true, false}).first;
    } else {
      Assign(it->second.value, value);
      it->second.dirty = true;
    }
    if (!it->second.unsorted) {
      it->second.unsorted = true;
      unsortedCache_.push_back(&*it);
    }
  }

  static void Assign(Stored& dst, const View* value) {
    if (!value) {
      dst = Stored{};
    } else if constexpr (std::is_same_v<V, Bytes>) {
      // Reuses the buffer of the old value.
      if (dst) {
        dst->assign(**value);
      } else {
        dst.emplace(**value);
      }
    } else {
      dst = Traits::ToStored(*value);
    }
  }

  std::unique_ptr<types::GIterator<V>> NewIterator(OptView start, OptView end, bool ascending) {
    std::lock_guard lk(mtx_);
    DirtyItems(start, end);
    std::shared_ptr<BTree<V>> copy = sortedCache_ ? sortedCache_->Copy() : NewBTree<V>();
    auto cacheIt = ascending ? copy->Iterator(start, end) : copy->ReverseIterator(start, end);
    // The bounds are checked before the parent is asked, so every parent
    // kind gives the same panic.
    if (!cacheIt) throw errors::Panic(cacheIt.error());
    std::unique_ptr<types::GIterator<V>> parentIt =
        ascending ? parent_->Iterator(start, end) : parent_->ReverseIterator(start, end);
    return NewCacheMergeIterator<V>(std::move(parentIt), std::move(*cacheIt), ascending);
  }

  // Moves the buffered writes of [start, end), and with many unsorted keys
  // a window of at least kMinSortSize + 1 around them, into the sorted
  // buffer.
  void DirtyItems(OptView start, OptView end) {
    if (start && end && *start > *end) return;
    const size_t n = unsortedCache_.size();
    if (n == 0) return;
    std::vector<Entry*> moved;
    if (n < kMinSortSize) {
      auto inDomain = [&](const Entry* e) {
        const BytesView k = e->first;
        return (!start || k >= *start) && (!end || k < *end);
      };
      size_t kept = 0;
      for (Entry* e : unsortedCache_) {
        if (inDomain(e)) {
          moved.push_back(e);
        } else {
          unsortedCache_[kept++] = e;
        }
      }
      unsortedCache_.resize(kept);
      sortedPrefix_ = 0;
      std::sort(moved.begin(), moved.end(), KeyLess);
    } else {
      // What an earlier pass sorted is still in order: only the keys written
      // since are sorted (often they came in order already), then merged
      // with the part of the old run they reach into. Keys are distinct, so
      // the result is the one a full sort gives.
      {
        const auto first = unsortedCache_.begin();
        const auto mid = first + static_cast<ptrdiff_t>(std::min(sortedPrefix_, n));
        const auto end = unsortedCache_.end();
        if (!std::is_sorted(mid, end, KeyLess)) std::sort(mid, end, KeyLess);
        if (mid != first && mid != end && KeyLess(*mid, *(mid - 1))) {
          std::inplace_merge(std::upper_bound(first, mid, *mid, KeyLess), mid, end, KeyLess);
        }
      }
      auto lower = [&](BytesView k) {
        return static_cast<ptrdiff_t>(
            std::lower_bound(unsortedCache_.begin(), unsortedCache_.end(), k,
                             [](const Entry* e, BytesView key) { return BytesView(e->first) < key; }) -
            unsortedCache_.begin());
      };
      const ptrdiff_t last = static_cast<ptrdiff_t>(n) - 1;
      ptrdiff_t startIndex = 0;
      if (start) {
        startIndex = lower(*start);
        if (startIndex > last) startIndex = 0;  // no key at or after start
      }
      ptrdiff_t endIndex = last;
      if (end) {
        const ptrdiff_t i = lower(*end);
        endIndex = (i <= last && BytesView(unsortedCache_[i]->first) == *end) ? i : i - 1;
        if (endIndex < 0) endIndex = last;  // no key at or below end
      }
      const ptrdiff_t window = static_cast<ptrdiff_t>(kMinSortSize);
      if (endIndex - startIndex < window) {
        endIndex = std::min(startIndex + window, last);
        if (endIndex - startIndex < window) startIndex = std::max<ptrdiff_t>(endIndex - window, 0);
      }
      moved.assign(unsortedCache_.begin() + startIndex, unsortedCache_.begin() + endIndex + 1);
      unsortedCache_.erase(unsortedCache_.begin() + startIndex, unsortedCache_.begin() + endIndex + 1);
      sortedPrefix_ = unsortedCache_.size();
    }
    if (!moved.empty() && !sortedCache_) sortedCache_ = NewBTree<V>();
    for (Entry* e : moved) {
      e->second.unsorted = false;
      sortedCache_->Set(e->first, e->second.value);
    }
  }

  void ResetCaches() {
    if (cache_.size() > kResetCachesMaxEntries) {
      Cache().swap(cache_);
      std::vector<Entry*>().swap(unsortedCache_);
    } else {
      cache_.clear();
      unsortedCache_.clear();
    }
    sortedPrefix_ = 0;
    sortedCache_.reset();
  }

  // After a failed write-back: drops the `applied` entries, which the parent
  // now holds, and keeps every other dirty entry as an unsorted write.
  void KeepUnapplied(const std::vector<Entry*>& dirty, size_t applied) {
    for (size_t i = 0; i < applied; ++i) cache_.erase(cache_.find(dirty[i]->first));
    unsortedCache_.clear();
    sortedPrefix_ = 0;
    for (auto& e : cache_) {
      e.second.unsorted = e.second.dirty;
      if (e.second.dirty) unsortedCache_.push_back(&e);
    }
    sortedCache_.reset();
  }

  std::mutex mtx_;
  Cache cache_;
  // The entries of cache_ written since they were last moved to
  // sortedCache_; node pointers of an unordered_map stay valid on rehash.
  std::vector<Entry*> unsortedCache_;
  // unsortedCache_'s first sortedPrefix_ entries are in key order (left so
  // by the last large move); writes since are appended after them.
  size_t sortedPrefix_ = 0;
  // Made on the first move into it: most branches are never iterated, and
  // an empty tree costs an allocation per branch and per Write.
  std::shared_ptr<BTree<V>> sortedCache_;
  std::shared_ptr<types::GKVStore<V>> parent_;
};

}  // namespace framework::store::cachekv

#endif  // FRAMEWORK_STORE_CACHEKV_STORE_H_
