// The transient stores: KV stores held in memory only, emptied by every
// Commit and never hashed. Store holds byte values, ObjStore values of any
// type (never encoded; Get returns the very object that was set).
//
// Writes made directly are not checked (see BTreeStore); a branch
// (CacheWrap) checks keys and values, and is a cache store over the store's
// BTreeStore adaptor, so it reports StoreTypeDB.
//
// Thread safety: as BTreeStore. Commit clears under the tree's write lock and
// so waits for open iterators of the store.
#ifndef FRAMEWORK_STORE_TRANSIENT_STORE_H_
#define FRAMEWORK_STORE_TRANSIENT_STORE_H_

#include <memory>

#include "framework/store/pruning/options.h"
#include "framework/store/transient/btree_store.h"
#include "framework/store/types/commit_id.h"
#include "framework/store/types/store.h"

namespace framework::store::transient {

// The shared implementation over a value kind.
template <typename V>
class GStore : public types::GKVStore<V> {
 public:
  using Stored = typename types::ValueTraits<V>::Stored;
  using View = typename types::ValueTraits<V>::View;

  GStore() : adaptor_(NewBTreeStore<V>(cachekv::NewBTree<V>())) {}

  Stored Get(BytesView key) override { return adaptor_->Get(key); }
  bool Has(BytesView key) override { return adaptor_->Has(key); }
  void Set(BytesView key, View value) override { adaptor_->Set(key, value); }
  void Delete(BytesView key) override { adaptor_->Delete(key); }
  std::unique_ptr<types::GIterator<V>> Iterator(OptView start, OptView end) override {
    return adaptor_->Iterator(start, end);
  }
  std::unique_ptr<types::GIterator<V>> ReverseIterator(OptView start, OptView end) override {
    return adaptor_->ReverseIterator(start, end);
  }
  types::StoreType GetStoreType() const override { return adaptor_->GetStoreType(); }
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override { return adaptor_->CacheWrap(); }

  // Removes every entry; the commit id is always empty (version 0, no hash).
  types::CommitID Commit() {
    adaptor_->Tree()->Clear();
    return types::CommitID{};
  }
  types::CommitID LastCommitID() const { return types::CommitID{}; }
  types::Bytes WorkingHash() const { return types::Bytes(); }
  // Keep-recent 0, interval 0, strategy custom; SetPruning changes nothing.
  pruning::PruningOptions GetPruning() const {
    return pruning::PruningOptions{0, 0, pruning::PruningStrategy::PruningCustom};
  }
  void SetPruning(const pruning::PruningOptions&) {}

 private:
  std::shared_ptr<BTreeStore<V>> adaptor_;
};

// The transient byte store (StoreTypeTransient).
class Store final : public GStore<types::Bytes> {
 public:
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeTransient; }
};

// The object store (StoreTypeObject); every value counts 16 bytes.
class ObjStore final : public GStore<types::Object> {
 public:
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeObject; }
};

std::shared_ptr<Store> NewStore();
std::shared_ptr<ObjStore> NewObjStore();

}  // namespace framework::store::transient

#endif  // FRAMEWORK_STORE_TRANSIENT_STORE_H_
