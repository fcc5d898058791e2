// The listening store: records every write to one byte KV store in that
// store's MemoryListener, for state streaming.
//
// Set checks the key ("key is nil or empty", "key is too large"), writes the
// parent, then records {store name, set, key, value}; Delete writes the
// parent, then records {store name, delete, key, no value}. A write that
// panics in the parent is not recorded. Reads and iteration record nothing.
// A branch (CacheWrap) is a cache store over this store, so writing it back
// records each change, in ascending key order.
//
// No lock of its own: the listener is not synchronised, so the store and its
// branches are written by one thread at a time.
#ifndef FRAMEWORK_STORE_LISTENKV_STORE_H_
#define FRAMEWORK_STORE_LISTENKV_STORE_H_

#include <memory>

#include "framework/store/types/records.h"
#include "framework/store/types/store.h"

namespace framework::store::listenkv {

namespace types = framework::store::types;
using types::BytesView;
using types::OptBytes;
using types::OptView;

class Store final : public types::KVStore, public std::enable_shared_from_this<Store> {
 public:
  Store(std::shared_ptr<types::KVStore> parent, std::shared_ptr<const types::StoreKey> parentStoreKey,
        std::shared_ptr<types::MemoryListener> listener)
      : parent_(std::move(parent)), listener_(std::move(listener)), parentStoreKey_(std::move(parentStoreKey)) {}

  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;
  void Delete(BytesView key) override;
  OptBytes Get(BytesView key) override { return parent_->Get(key); }
  // The parent's store type.
  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }
  bool Has(BytesView key) override { return parent_->Has(key); }
  std::unique_ptr<types::Iterator> Iterator(OptView start, OptView end) override;
  std::unique_ptr<types::Iterator> ReverseIterator(OptView start, OptView end) override;
  void Set(BytesView key, OptView value) override;

 private:
  std::shared_ptr<types::KVStore> parent_;
  std::shared_ptr<types::MemoryListener> listener_;
  std::shared_ptr<const types::StoreKey> parentStoreKey_;
};

std::shared_ptr<Store> NewStore(std::shared_ptr<types::KVStore> parent,
                                std::shared_ptr<const types::StoreKey> parentStoreKey,
                                std::shared_ptr<types::MemoryListener> listener);

}  // namespace framework::store::listenkv

#endif  // FRAMEWORK_STORE_LISTENKV_STORE_H_
