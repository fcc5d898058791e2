/*
 * Puts an ARC cache in front of a committing store and keeps one such view per store name. Reads
 * fill the cache on a miss, writes go to both, and deletes drop the entry. The manager builds
 * views lazily under its lock.
 */
#include "framework/store/cache/cache.h"

#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/cachekv.h"
#include "framework/store/types/validate.h"

namespace framework::store::cache {

std::shared_ptr<CommitKVStoreCache> NewCommitKVStoreCache(std::shared_ptr<types::CommitKVStore> store, size_t size) {
  auto arc = ARCCache<OptBytes>::New(size);
  if (!arc) {
    throw errors::Panic(errors::WithCause("failed to create KVStore cache: " + arc.error().Message(), arc.error()));
  }
  return std::make_shared<CommitKVStoreCache>(std::move(store), std::move(*arc));
}

OptBytes CommitKVStoreCache::Get(BytesView key) {
  types::AssertValidKey(key);
  // The outer optional says whether the key is cached, the inner one whether the store had a
  // value, so a remembered miss returns here without a store read.
  if (auto hit = cache_->Get(key)) return std::move(*hit);
  OptBytes v = store_->Get(key);
  cache_->Add(key, v);
  return v;
}

void CommitKVStoreCache::Set(BytesView key, OptView value) {
  types::AssertValidKey(key);
  types::AssertValidValue(value);
  cache_->Add(key, OptBytes(Bytes(*value)));
  try {
    store_->Set(key, value);
  } catch (...) {
    // The store refused the write: the cache must not claim it happened.
    cache_->Remove(key);
    throw;
  }
}

void CommitKVStoreCache::Delete(BytesView key) {
  // Absence is not recorded here; the next Get reads the store and caches what it finds.
  cache_->Remove(key);
  store_->Delete(key);
}

// shared_from_this needs the view to be owned by a shared_ptr, as NewCommitKVStoreCache arranges.
std::shared_ptr<types::CacheWrapStore> CommitKVStoreCache::CacheWrap() { return cachekv::NewStore(shared_from_this()); }

std::shared_ptr<types::CommitKVStore> CommitKVStoreCacheManager::GetStoreCache(
    const types::StoreKeyRef& key, std::shared_ptr<types::CommitKVStore> store) {
  std::lock_guard lk(mu_);
  // operator[] inserts a null slot first. It stays if creation throws, which is why Unwrap also
  // tests for null.
  auto& view = caches_[key->Name()];
  if (!view) view = NewCommitKVStoreCache(std::move(store), cacheSize_);
  return view;
}

void CommitKVStoreCacheManager::Reset() {
  std::lock_guard lk(mu_);
  caches_.clear();
}

std::shared_ptr<types::CommitKVStore> CommitKVStoreCacheManager::Unwrap(const types::StoreKeyRef& key) {
  std::lock_guard lk(mu_);
  auto it = caches_.find(key->Name());
  if (it == caches_.end() || !it->second) return nullptr;
  return it->second->Parent();
}

std::shared_ptr<CommitKVStoreCacheManager> NewCommitKVStoreCacheManager(size_t size) {
  return std::make_shared<CommitKVStoreCacheManager>(size);
}

}  // namespace framework::store::cache
