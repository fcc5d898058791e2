// Tree: the operations the tree-backed store needs of a versioned tree, with
// two implementations: the loaded, writable tree of a store and the
// read-only view of one saved version.
//
// The read-only view answers VersionExists only for its own version and
// panics (framework::errors::Panic) with "cannot call '<Op>' on an immutable
// VARNEL tree" for every write and version operation.
#ifndef FRAMEWORK_STORE_VARNEL_TREE_H_
#define FRAMEWORK_STORE_VARNEL_TREE_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/errors/result.h"
#include "varnel/export.h"
#include "varnel/immutable_tree.h"
#include "varnel/import.h"
#include "varnel/mutable_tree.h"

namespace framework::store::varnel {

using core::Bytes;
using core::BytesView;
using core::OptBytes;
using core::OptView;
using errors::Error;
using errors::Result;

// Lets the store work on either kind of tree through one pointer, so a view of an old version can
// stand wherever the live tree does. Methods that return a Result or an Error can report a failure
// to the caller. Those that return a plain value or nothing, such as WorkingHash and
// SetInitialVersion, have no such path, so an implementation that cannot serve them has to panic.
class Tree {
 public:
  virtual ~Tree() = default;
  virtual std::vector<int64_t> AvailableVersions() = 0;
  virtual Error DeleteVersionsTo(int64_t version) = 0;
  virtual Result<OptBytes> Get(BytesView key) = 0;
  virtual Result<::varnel::ImmutableTree> GetImmutable(int64_t version) = 0;
  // Reads one key at a saved version without first taking a view of that version.
  virtual Result<OptBytes> GetVersioned(BytesView key, int64_t version) = 0;
  virtual Result<bool> Has(BytesView key) = 0;
  // Root hash of the last saved version.
  virtual Bytes Hash() = 0;
  // An end of the range given as an empty optional is distinct from an empty key, which is why
  // both take OptView and not BytesView.
  virtual Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end, bool ascending) = 0;
  virtual Error LoadVersionForOverwriting(int64_t version) = 0;
  virtual Result<std::pair<OptBytes, bool>> Remove(BytesView key) = 0;
  virtual Result<std::pair<Bytes, int64_t>> SaveVersion() = 0;
  // The value is a BytesView, so a missing value cannot be expressed here. The store has to refuse
  // nullopt before it calls this, while an empty value is valid.
  virtual Result<bool> Set(BytesView key, BytesView value) = 0;
  virtual void SetInitialVersion(uint64_t version) = 0;
  virtual Error TraverseStateChanges(int64_t startVersion, int64_t endVersion,
                                     const ::varnel::ChangeSetCallback& fn) = 0;
  virtual int64_t Version() = 0;
  virtual bool VersionExists(int64_t version) = 0;
  virtual Bytes WorkingHash() = 0;
};

// The loaded tree of a store.
class MutableTreeAdapter final : public Tree {
 public:
  // Takes over sole ownership of the tree. The pointer must not be null, since the methods below
  // use it without a check.
  explicit MutableTreeAdapter(std::unique_ptr<::varnel::MutableTree> tree) : tree_(std::move(tree)) {}

  std::vector<int64_t> AvailableVersions() override { return tree_->AvailableVersions(); }
  Error DeleteVersionsTo(int64_t version) override { return tree_->DeleteVersionsTo(version); }
  Result<OptBytes> Get(BytesView key) override { return tree_->Get(key); }
  // The result is a separate tree object held by value, the type that immutableTree below wraps.
  Result<::varnel::ImmutableTree> GetImmutable(int64_t version) override { return tree_->GetImmutable(version); }
  Result<OptBytes> GetVersioned(BytesView key, int64_t version) override {
    return tree_->GetVersioned(key, version);
  }
  Result<bool> Has(BytesView key) override { return tree_->Has(key); }
  Bytes Hash() override { return tree_->Hash(); }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end, bool ascending) override {
    return tree_->Iterator(start, end, ascending);
  }
  Error LoadVersionForOverwriting(int64_t version) override { return tree_->LoadVersionForOverwriting(version); }
  Result<std::pair<OptBytes, bool>> Remove(BytesView key) override { return tree_->Remove(key); }
  Result<std::pair<Bytes, int64_t>> SaveVersion() override { return tree_->SaveVersion(); }
  Result<bool> Set(BytesView key, BytesView value) override { return tree_->Set(key, value); }
  void SetInitialVersion(uint64_t version) override { tree_->SetInitialVersion(version); }
  Error TraverseStateChanges(int64_t startVersion, int64_t endVersion,
                             const ::varnel::ChangeSetCallback& fn) override {
    return tree_->TraverseStateChanges(startVersion, endVersion, fn);
  }
  int64_t Version() override { return tree_->Version(); }
  bool VersionExists(int64_t version) override { return tree_->VersionExists(version); }
  Bytes WorkingHash() override { return tree_->WorkingHash(); }

  ::varnel::MutableTree& tree() { return *tree_; }

 private:
  // Destroyed together with the adapter, so a reference obtained from tree() must not be kept
  // longer than the adapter.
  std::unique_ptr<::varnel::MutableTree> tree_;
};

// The read-only view of one saved version.
class immutableTree final : public Tree {
 public:
  explicit immutableTree(::varnel::ImmutableTree tree) : tree_(std::move(tree)) {}

  // Empty even though the view has one version of its own; callers that want that version use
  // Version().
  std::vector<int64_t> AvailableVersions() override { return {}; }
  Error DeleteVersionsTo(int64_t version) override;
  Result<OptBytes> Get(BytesView key) override { return tree_.Get(key); }
  // Asking for a version other than the view's own gives an error that names both numbers, not a
  // panic: a view of version 1 asked for 2 reports "got: 2, expected: 1".
  Result<::varnel::ImmutableTree> GetImmutable(int64_t version) override;
  Result<OptBytes> GetVersioned(BytesView key, int64_t version) override;
  Result<bool> Has(BytesView key) override { return tree_.Has(key); }
  Bytes Hash() override { return tree_.Hash(); }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end, bool ascending) override {
    return tree_.Iterator(start, end, ascending);
  }
  Error LoadVersionForOverwriting(int64_t version) override;
  Result<std::pair<OptBytes, bool>> Remove(BytesView key) override;
  Result<std::pair<Bytes, int64_t>> SaveVersion() override;
  Result<bool> Set(BytesView key, BytesView value) override;
  void SetInitialVersion(uint64_t version) override;
  // Forwarded to the wrapped tree like the reads, since it changes nothing in the view.
  Error TraverseStateChanges(int64_t startVersion, int64_t endVersion,
                             const ::varnel::ChangeSetCallback& fn) override {
    return tree_.TraverseStateChanges(startVersion, endVersion, fn);
  }
  int64_t Version() override { return tree_.Version(); }
  // An equality test, not a search: a view of version 1 answers false for 2 even when the store
  // has saved version 2.
  bool VersionExists(int64_t version) override { return version == tree_.Version(); }
  // Panics instead of falling back to Hash(), as a view has no pending changes to hash.
  Bytes WorkingHash() override;

  // Read access only, in contrast to the adapter above, which hands out a tree that can be
  // changed.
  const ::varnel::ImmutableTree& tree() const { return tree_; }

 private:
  Error versionMismatch(int64_t version) const;
  ::varnel::ImmutableTree tree_;
};

}  // namespace framework::store::varnel

#endif  // FRAMEWORK_STORE_VARNEL_TREE_H_
