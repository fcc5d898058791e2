// The prefix store: the keys of a parent store that begin with a fixed prefix,
// presented as a store of their own. Keys passed in are prefixed before they
// reach the parent; keys coming back from iteration have the prefix removed.
//
// Get, Has and Delete check nothing themselves: an empty key reaches the
// parent as the prefix itself. Set validates the key and value first
// ("key is nil or empty", "key is too large", "value is nil", the error
// "value is too large"). The parent's panics pass through. No locking of its
// own; the store keeps its parent alive.
//
// With an empty prefix an open start reaches the parent as an empty bound,
// which a cache store refuses ("key cannot be empty").
#ifndef FRAMEWORK_STORE_PREFIX_PREFIX_H_
#define FRAMEWORK_STORE_PREFIX_PREFIX_H_

#include <memory>

#include "framework/store/types/store.h"

namespace framework::store::prefix {

namespace types = framework::store::types;
using types::Bytes;
using types::BytesView;
using types::OptBytes;
using types::OptView;

// Instantiated for types::Bytes and types::Object.
template <typename V>
class GStore final : public types::GKVStore<V>, public std::enable_shared_from_this<GStore<V>> {
 public:
  using Stored = typename types::ValueTraits<V>::Stored;
  using View = typename types::ValueTraits<V>::View;

  GStore(std::shared_ptr<types::GKVStore<V>> parent, Bytes prefix)
      : parent_(std::move(parent)), prefix_(std::move(prefix)) {}

  // A cache store over this prefix store.
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;
  void Delete(BytesView key) override;
  Stored Get(BytesView key) override;
  // The parent's store type.
  types::StoreType GetStoreType() const override { return parent_->GetStoreType(); }
  bool Has(BytesView key) override;
  std::unique_ptr<types::GIterator<V>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<types::GIterator<V>> ReverseIterator(OptView start, OptView end) override;
  void Set(BytesView key, View value) override;

  const Bytes& prefix() const { return prefix_; }

 private:
  Bytes key(BytesView k) const;
  std::unique_ptr<types::GIterator<V>> newIterator(OptView start, OptView end, bool reverse);

  std::shared_ptr<types::GKVStore<V>> parent_;
  Bytes prefix_;
};

template <typename V>
std::shared_ptr<GStore<V>> NewGStore(std::shared_ptr<types::GKVStore<V>> parent, Bytes prefix) {
  return std::make_shared<GStore<V>>(std::move(parent), std::move(prefix));
}

// The byte-valued prefix store.
std::shared_ptr<GStore<Bytes>> NewStore(std::shared_ptr<types::KVStore> parent, Bytes prefix);

extern template class GStore<types::Bytes>;
extern template class GStore<types::Object>;

}  // namespace framework::store::prefix

#endif  // FRAMEWORK_STORE_PREFIX_PREFIX_H_
