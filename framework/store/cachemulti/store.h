// The cache multistore: the branch of a whole multistore, one branch per
// store key, written back to the parent stores on Write.
//
// Made from a set of stores (NewStore / NewFromKVStore) it branches every
// store at once; made from another cache multistore (CacheMultiStore,
// CacheWrap) it starts empty and branches a store on its first use through
// the parent's branch of that key, so a nested chain branches each store once
// per level, lazily. Write moves the changes one level up.
//
// Misuse panics (framework::errors::Panic): "kv store with key <key> has not
// been registered in stores" for an unknown or null key; "store with key
// <key> is not Store|KVStore|ObjKVStore" for the wrong kind; LatestVersion
// and CacheMultiStoreWithVersion always panic - a branch has no version.
//
// Thread safety: a branch belongs to one thread at a time; the map of lazily
// created branches is locked so that first uses from nested branches on
// other threads cannot tear it.
#ifndef FRAMEWORK_STORE_CACHEMULTI_STORE_H_
#define FRAMEWORK_STORE_CACHEMULTI_STORE_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/store/types/multistore.h"

namespace framework::store::cachemulti {

namespace types = framework::store::types;

// The parent's store for a key (a branchable store), or null when it has none.
using ParentStoreFn = std::function<std::shared_ptr<types::CacheWrapper>(const types::StoreKeyRef&)>;

// The stores a cache multistore is made over.
using StoreMap = std::vector<std::pair<types::StoreKeyRef, std::shared_ptr<types::CacheWrapper>>>;

class Store final : public types::CacheMultiStore, public std::enable_shared_from_this<Store> {
 public:
  explicit Store(ParentStoreFn parent) : parentStore_(std::move(parent)) {}

  std::shared_ptr<::framework::store::types::CacheMultiStore> CacheMultiStore() override;
  // Panics: "cannot branch cached multi-store with a version".
  errors::Result<std::shared_ptr<::framework::store::types::CacheMultiStore>> CacheMultiStoreWithVersion(
      int64_t version) override;
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;
  std::shared_ptr<types::KVStore> GetKVStore(const types::StoreKeyRef& key) override;
  std::shared_ptr<types::ObjKVStore> GetObjKVStore(const types::StoreKeyRef& key) override;
  std::shared_ptr<types::Store> GetStore(const types::StoreKeyRef& key) override;
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeMulti; }
  // Panics: "cannot get latest version from branch cached multi-store".
  int64_t LatestVersion() override;
  // Writes every branch back to its parent store.
  void Write() override;

  // The branch of the key, created on first use in a lazy store.
  std::shared_ptr<types::CacheWrapStore> getCacheWrapper(const types::StoreKeyRef& key);

 private:
  friend std::shared_ptr<Store> NewFromKVStore(const StoreMap& stores);
  struct Entry {
    types::StoreKeyRef key;
    std::shared_ptr<types::CacheWrapStore> branch;
    // The branch as a KV store, cast once on its first GetKVStore.
    std::shared_ptr<types::KVStore> kv;
  };

  std::mutex mu_;
  std::map<const types::StoreKey*, Entry> stores_;
  ParentStoreFn parentStore_;
};

// Branches every store of the map now.
std::shared_ptr<Store> NewFromKVStore(const StoreMap& stores);
inline std::shared_ptr<Store> NewStore(const StoreMap& stores) { return NewFromKVStore(stores); }
// An empty, lazy cache multistore over a parent.
std::shared_ptr<Store> NewFromParent(ParentStoreFn parent);

}  // namespace framework::store::cachemulti

#endif  // FRAMEWORK_STORE_CACHEMULTI_STORE_H_
