// BTreeStore: a KV store held entirely in a BTree, the storage of the
// transient and object stores.
//
// No key or value checks are made here (any key, even an empty one, and any
// value, even the absent one, is stored as given); the branch in front of the
// store makes them. An empty but present iterator bound panics with the error
// "key cannot be empty".
//
// Thread safety: safe from several threads through the tree's reader/writer
// lock. An open iterator holds the tree's read hold until closed, and Set,
// Delete and Clear wait for it: close iterators before writing to the store.
#ifndef FRAMEWORK_STORE_TRANSIENT_BTREE_STORE_H_
#define FRAMEWORK_STORE_TRANSIENT_BTREE_STORE_H_

#include <memory>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/btree.h"
#include "framework/store/cachekv/cachekv.h"
#include "framework/store/types/store.h"

namespace framework::store::transient {

namespace types = framework::store::types;
using types::BytesView;
using types::OptView;

template <typename V>
class BTreeStore : public types::GKVStore<V>, public std::enable_shared_from_this<BTreeStore<V>> {
 public:
  using Traits = types::ValueTraits<V>;
  using Stored = typename Traits::Stored;
  using View = typename Traits::View;

  explicit BTreeStore(std::shared_ptr<cachekv::BTree<V>> tree) : tree_(std::move(tree)) {}

  Stored Get(BytesView key) override { return tree_->Get(key); }
  bool Has(BytesView key) override { return !Traits::IsZero(tree_->Get(key)); }
  void Set(BytesView key, View value) override { tree_->Set(key, Traits::ToStored(value)); }
  void Delete(BytesView key) override { tree_->Delete(key); }

  std::unique_ptr<types::GIterator<V>> Iterator(OptView start, OptView end) override {
    auto it = tree_->Iterator(start, end);
    if (!it) throw errors::Panic(it.error());
    return std::move(*it);
  }
  std::unique_ptr<types::GIterator<V>> ReverseIterator(OptView start, OptView end) override {
    auto it = tree_->ReverseIterator(start, end);
    if (!it) throw errors::Panic(it.error());
    return std::move(*it);
  }

  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeDB; }

  // A branch over this adaptor; it reports StoreTypeDB.
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override {
    return cachekv::NewGStore<V>(this->shared_from_this());
  }

  // The tree itself.
  const std::shared_ptr<cachekv::BTree<V>>& Tree() const { return tree_; }

 private:
  std::shared_ptr<cachekv::BTree<V>> tree_;
};

template <typename V>
std::shared_ptr<BTreeStore<V>> NewBTreeStore(std::shared_ptr<cachekv::BTree<V>> tree) {
  return std::make_shared<BTreeStore<V>>(std::move(tree));
}

}  // namespace framework::store::transient

#endif  // FRAMEWORK_STORE_TRANSIENT_BTREE_STORE_H_
