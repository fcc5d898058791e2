// The inter-block cache: per persistent store, an adaptive replacement cache
// of recently read and written values kept across blocks, in front of the
// store.
//
// CommitKVStoreCache is the cached view of one committing KV store: Get,
// Set and Delete go through the cache (misses are remembered too), while
// Has, iteration, commits and everything else are the wrapped store's. The
// view's branch (CacheWrap) is a cache store over the view, so branch reads
// and write-backs go through the cache. All writes to the store must go
// through its view, or the cache serves stale values.
//
// CommitKVStoreCacheManager hands out one view per store name. Reset drops
// every view; the root multistore resets it whenever it (re)loads its stores,
// so that no view outlives the store it was made over.
//
// Thread safety: the ARC cache locks internally; the manager locks its map.
// Misuse panics: invalid keys and values with the texts of the store layers,
// before the cache or the store is touched; a size of 0 with the error
// "failed to create KVStore cache: must provide a positive size".
#ifndef FRAMEWORK_STORE_CACHE_CACHE_H_
#define FRAMEWORK_STORE_CACHE_CACHE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/store/cache/arc.h"
#include "framework/store/types/multistore.h"

namespace framework::store::cache {

namespace types = framework::store::types;
using core::Bytes;
using core::BytesView;
using core::OptBytes;
using core::OptView;

inline constexpr size_t DefaultCommitKVStoreCacheSize = 1000;

class CommitKVStoreCache final : public types::CommitKVStore,
                                 public std::enable_shared_from_this<CommitKVStoreCache> {
 public:
  CommitKVStoreCache(std::shared_ptr<types::CommitKVStore> store, std::unique_ptr<ARCCache<OptBytes>> cache)
      : store_(std::move(store)), cache_(std::move(cache)) {}

  // Through the cache.
  OptBytes Get(BytesView key) override;
  void Set(BytesView key, OptView value) override;
  void Delete(BytesView key) override;
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;

  // The wrapped store's.
  bool Has(BytesView key) override { return store_->Has(key); }
  std::unique_ptr<types::Iterator> Iterator(OptView start, OptView end) override {
    return store_->Iterator(start, end);
  }
  std::unique_ptr<types::Iterator> ReverseIterator(OptView start, OptView end) override {
    return store_->ReverseIterator(start, end);
  }
  types::StoreType GetStoreType() const override { return store_->GetStoreType(); }
  types::CommitID Commit() override { return store_->Commit(); }
  types::CommitID LastCommitID() const override { return store_->LastCommitID(); }
  Bytes WorkingHash() override { return store_->WorkingHash(); }
  pruning::PruningOptions GetPruning() const override { return store_->GetPruning(); }
  void SetPruning(const pruning::PruningOptions& opts) override { store_->SetPruning(opts); }

  const std::shared_ptr<types::CommitKVStore>& Parent() const { return store_; }
  ARCCache<OptBytes>& Cache() { return *cache_; }

 private:
  std::shared_ptr<types::CommitKVStore> store_;
  std::unique_ptr<ARCCache<OptBytes>> cache_;
};

// A view over `store` holding at most `size` entries; size 0 panics.
std::shared_ptr<CommitKVStoreCache> NewCommitKVStoreCache(std::shared_ptr<types::CommitKVStore> store, size_t size);

class CommitKVStoreCacheManager final : public types::MultiStorePersistentCache {
 public:
  explicit CommitKVStoreCacheManager(size_t size) : cacheSize_(size) {}

  // The view recorded under the key's name; created over `store` on first
  // use. A view recorded earlier is returned even for a different store.
  std::shared_ptr<types::CommitKVStore> GetStoreCache(const types::StoreKeyRef& key,
                                                      std::shared_ptr<types::CommitKVStore> store) override;
  void Reset() override;
  std::shared_ptr<types::CommitKVStore> Unwrap(const types::StoreKeyRef& key) override;

 private:
  const size_t cacheSize_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<CommitKVStoreCache>> caches_;
};

std::shared_ptr<CommitKVStoreCacheManager> NewCommitKVStoreCacheManager(size_t size);

}  // namespace framework::store::cache

#endif  // FRAMEWORK_STORE_CACHE_CACHE_H_
