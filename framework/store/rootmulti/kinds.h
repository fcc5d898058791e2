// The committing forms of the non-tree store kinds the root multistore
// mounts: database-backed, memory, transient and object stores. Internal to
// the root multistore.
#ifndef FRAMEWORK_STORE_ROOTMULTI_KINDS_H_
#define FRAMEWORK_STORE_ROOTMULTI_KINDS_H_

#include <memory>
#include <string>
#include <utility>

#include "framework/store/dbadapter/store.h"
#include "framework/store/types/multistore.h"

namespace framework::store::rootmulti {

namespace types = framework::store::types;

// A store seen as a committing KV store, every operation the inner store's.
// `Name` is the kind's type name in texts.
template <typename V, typename Inner>
class commitForwarder final : public types::GCommitKVStore<V> {
 public:
  using Stored = typename types::ValueTraits<V>::Stored;
  using View = typename types::ValueTraits<V>::View;

  commitForwarder(std::shared_ptr<Inner> inner, std::string name) : in_(std::move(inner)), name_(std::move(name)) {}

  std::shared_ptr<types::CacheWrapStore> CacheWrap() override { return in_->CacheWrap(); }
  void Delete(types::BytesView key) override { in_->Delete(key); }
  Stored Get(types::BytesView key) override { return in_->Get(key); }
  types::StoreType GetStoreType() const override { return in_->GetStoreType(); }
  bool Has(types::BytesView key) override { return in_->Has(key); }
  std::unique_ptr<types::GIterator<V>> Iterator(types::OptView start, types::OptView end) override {
    return in_->Iterator(start, end);
  }
  std::unique_ptr<types::GIterator<V>> ReverseIterator(types::OptView start, types::OptView end) override {
    return in_->ReverseIterator(start, end);
  }
  void Set(types::BytesView key, View value) override { in_->Set(key, value); }

  types::CommitID Commit() override { return in_->Commit(); }
  types::CommitID LastCommitID() const override { return in_->LastCommitID(); }
  types::Bytes WorkingHash() override { return in_->WorkingHash(); }
  pruning::PruningOptions GetPruning() const override { return in_->GetPruning(); }
  void SetPruning(const pruning::PruningOptions& opts) override { in_->SetPruning(opts); }

  const std::string& Name() const { return name_; }

 private:
  std::shared_ptr<Inner> in_;
  std::string name_;
};

// A database-backed store: commits nothing, with version -1 and the hash
// "FAKE_HASH".
class commitDBStoreAdapter final : public dbadapter::Store {
 public:
  using dbadapter::Store::Store;
  types::CommitID Commit() { return LastCommitID(); }
  types::CommitID LastCommitID() const { return types::CommitID{-1, types::Bytes("FAKE_HASH")}; }
  types::Bytes WorkingHash() const { return types::Bytes("FAKE_HASH"); }
  pruning::PruningOptions GetPruning() const {
    return pruning::PruningOptions{0, 0, pruning::PruningStrategy::PruningCustom};
  }
  void SetPruning(const pruning::PruningOptions&) {}
};

// The type name of a store as the root multistore's texts show it.
std::string storeTypeName(const types::CommitStore* store);

}  // namespace framework::store::rootmulti

#endif  // FRAMEWORK_STORE_ROOTMULTI_KINDS_H_
