// The writable, versioned tree of one store.
//
// Between saves it holds a working tree whose root may reach unsaved nodes;
// Set and Remove copy the path they change (saved nodes are never modified)
// and keep AVL balance. SaveVersion writes the new nodes, the root entry and
// the fast-index changes in one synced batch: once it returns the version is
// durable, and a crash before that leaves the previous version intact.
//
// Calling order: NewMutableTree, LoadVersion (or Load), then Set/Remove and
// SaveVersion, repeated; Close last.
// Thread safety: one caller at a time changes the tree (Set, Remove, Save,
// Load, Rollback); immutable trees obtained from GetImmutable may be read
// from other threads meanwhile, and background pruning runs beside it.
// Errors are values; a failed SaveVersion is not undone and is to be treated
// as fatal by the caller.
#ifndef VARNEL_MUTABLE_TREE_H_
#define VARNEL_MUTABLE_TREE_H_

#include <memory>
#include <mutex>
#include <vector>

#include "varnel/immutable_tree.h"

namespace varnel {

class Importer;

class MutableTree {
 public:
  static Result<std::unique_ptr<MutableTree>> NewMutableTree(std::shared_ptr<db::DB> database, int cacheSize,
                                                             bool skipFastStorageUpgrade,
                                                             std::shared_ptr<framework::core::Logger> logger,
                                                             std::vector<Option> options = {});
  ~MutableTree();

  // ---- working tree
  // Answers whether the key existed. An absent value is refused.
  Result<bool> Set(BytesView key, OptView value);
  // (removed value, removed).
  Result<std::pair<OptBytes, bool>> Remove(BytesView key);
  Result<OptBytes> Get(BytesView key);
  Result<bool> Has(BytesView key);
  bool IsEmpty() const;
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end, bool ascending);
  Result<bool> Iterate(const std::function<bool(BytesView, BytesView)>& fn);
  int64_t Size() const { return tree_.Size(); }
  int8_t Height() const { return tree_.Height(); }
  const ImmutableTree& working() const { return tree_; }

  // ---- versions
  int64_t WorkingVersion() const;
  Bytes WorkingHash();
  Bytes Hash();
  int64_t Version() const { return tree_.Version(); }
  Result<int64_t> GetLatestVersion();
  bool VersionExists(int64_t version);
  std::vector<int64_t> AvailableVersions();
  // (root hash, saved version).
  Result<std::pair<Bytes, int64_t>> SaveVersion();
  Result<int64_t> Load() { return LoadVersion(0); }
  // Target 0 or negative: the latest. Answers the latest version.
  Result<int64_t> LoadVersion(int64_t targetVersion);
  Error LoadVersionForOverwriting(int64_t targetVersion);
  Result<ImmutableTree> GetImmutable(int64_t version);
  Result<OptBytes> GetVersioned(BytesView key, int64_t version);
  void Rollback();
  void SetInitialVersion(uint64_t version) { ndb_->opts().InitialVersion = version; }
  Error DeleteVersionsTo(int64_t toVersion);
  void SetCommitting() { ndb_->SetCommitting(); }
  void UnsetCommitting() { ndb_->UnsetCommitting(); }
  Result<bool> IsUpgradeable();
  Error Close();
  Result<std::string> String() { return ndb_->String(); }

  // ---- proofs over the working tree (proof.cc), as on ImmutableTree,
  // hashed with the working version.
  Result<ics23::CommitmentProof> GetMembershipProof(BytesView key);
  Result<ics23::CommitmentProof> GetNonMembershipProof(BytesView key);
  Result<ics23::CommitmentProof> GetProof(BytesView key);
  Result<bool> VerifyMembership(const ics23::CommitmentProof& proof, BytesView key);
  Result<bool> VerifyNonMembership(const ics23::CommitmentProof& proof, BytesView key);
  Result<bool> VerifyProof(const ics23::CommitmentProof& proof, BytesView key);
  // The proof of a saved version; "version does not exist" when it is not.
  Result<ics23::CommitmentProof> GetVersionedProof(BytesView key, int64_t version);

  // ---- export and import (export.cc, import.cc)
  // Exports the working tree (take it right after a save or load).
  Result<std::unique_ptr<Exporter>> Export();
  // Starts importing a version into this empty tree; the tree must outlive
  // the importer.
  Result<std::unique_ptr<Importer>> Import(int64_t version);

  // ---- change sets (diff.cc)
  Error TraverseStateChanges(int64_t startVersion, int64_t endVersion, const ChangeSetCallback& fn);
  // Applies the pairs to the saved working tree and saves the next version.
  Result<int64_t> SaveChangeSet(const ChangeSet& cs);

  NodeDB& ndb() { return *ndb_; }
  const FastNodeAdditions& unsavedFastNodeAdditions() const { return unsavedFastNodeAdditions_; }
  const FastNodeRemovals& unsavedFastNodeRemovals() const { return unsavedFastNodeRemovals_; }

 private:
  MutableTree() = default;
  struct RemoveResult {
    NodePtr node;
    OptBytes newKey;
    OptBytes value;
    bool removed = false;
  };
  Result<NodePtr> recursiveSet(const NodePtr& node, BytesView key, BytesView value, bool* updated);
  Result<RemoveResult> recursiveRemove(const NodePtr& node, BytesView key);
  // inPlace: unsaved nodes are changed instead of copied (Set only; see
  // writable in the .cc).
  Result<NodePtr> writable(const NodePtr& node, bool inPlace);
  Result<NodePtr> balance(const NodePtr& node, bool inPlace);
  Result<NodePtr> rotateLeft(const NodePtr& node, bool inPlace);
  Result<NodePtr> rotateRight(const NodePtr& node, bool inPlace);
  void addUnsavedAddition(BytesView key, FastNodePtr node);
  void addUnsavedRemoval(BytesView key);
  Result<bool> versionExists(int64_t version);
  Error saveFastNodeVersion(int64_t version);
  Error saveNewNodes(int64_t version);
  Result<bool> enableFastStorageAndCommitIfNotEnabled();
  Error enableFastStorageAndCommit();

  std::shared_ptr<framework::core::Logger> logger_;
  ImmutableTree tree_;
  ImmutableTree lastSaved_;
  FastNodeAdditions unsavedFastNodeAdditions_;
  FastNodeRemovals unsavedFastNodeRemovals_;
  std::shared_ptr<NodeDB> ndb_;
  bool skipFastStorageUpgrade_ = false;
  std::mutex mtx_;
};

}  // namespace varnel

#endif  // VARNEL_MUTABLE_TREE_H_
