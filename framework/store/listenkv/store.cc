/*
 * Hands reads, writes and iteration to the parent store and reports a Set or Delete to the
 * listener once the parent call has returned; an exception from the parent therefore skips the
 * report. Iterators are wrapped in a pass-through layer that holds the same listener without
 * calling it. A branch sits on top of this store, so its changes come back through Set and Delete.
 */
#include "framework/store/listenkv/store.h"

#include <utility>

#include "framework/store/cachekv/cachekv.h"
#include "framework/store/types/validate.h"

namespace framework::store::listenkv {

namespace {

// The parent's iterator; iteration records nothing. Kept as its own layer so
// that the listening store is visible in the chain of iterators.
class listenIterator final : public types::Iterator {
 public:
  listenIterator(std::unique_ptr<types::Iterator> parent, std::shared_ptr<types::MemoryListener> listener)
      : parent_(std::move(parent)), listener_(std::move(listener)) {}
  errors::Error Close() override { return parent_->Close(); }
  std::pair<OptView, OptView> Domain() const override { return parent_->Domain(); }
  errors::Error Error() override { return parent_->Error(); }
  BytesView Key() override { return parent_->Key(); }
  void Next() override { parent_->Next(); }
  bool Valid() override { return parent_->Valid(); }
  OptView Value() override { return parent_->Value(); }

 private:
  std::unique_ptr<types::Iterator> parent_;
  std::shared_ptr<types::MemoryListener> listener_;
};

}  // namespace

std::shared_ptr<Store> NewStore(std::shared_ptr<types::KVStore> parent,
                                std::shared_ptr<const types::StoreKey> parentStoreKey,
                                std::shared_ptr<types::MemoryListener> listener) {
  return std::make_shared<Store>(std::move(parent), std::move(parentStoreKey), std::move(listener));
}

// shared_from_this needs a store owned by a shared_ptr, as NewStore arranges; otherwise it throws
// std::bad_weak_ptr.
std::shared_ptr<types::CacheWrapStore> Store::CacheWrap() { return cachekv::NewStore(shared_from_this()); }

void Store::Set(BytesView key, OptView value) {
  types::AssertValidKey(key);
  parent_->Set(key, value);
  // The key is copied into owned bytes, so the record does not depend on the caller's buffer.
  listener_->OnWrite(*parentStoreKey_, types::Bytes(key), types::ValueTraits<types::Bytes>::ToStored(value), false);
}

void Store::Delete(BytesView key) {
  // No key check and no lookup first: a bad key is left to the parent to refuse, and deleting an
  // absent key is still recorded if the parent accepts it.
  parent_->Delete(key);
  listener_->OnWrite(*parentStoreKey_, types::Bytes(key), std::nullopt, true);
}

std::unique_ptr<types::Iterator> Store::Iterator(OptView start, OptView end) {
  return std::make_unique<listenIterator>(parent_->Iterator(start, end), listener_);
}

std::unique_ptr<types::Iterator> Store::ReverseIterator(OptView start, OptView end) {
  return std::make_unique<listenIterator>(parent_->ReverseIterator(start, end), listener_);
}

}  // namespace framework::store::listenkv
