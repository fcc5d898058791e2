// A read-only view of one tree version: a saved version (from
// MutableTree::GetImmutable) or the working tree inside a MutableTree.
//
// Thread safety: an ImmutableTree of a saved version never changes and may
// be read by several threads at once (reads go through the node database,
// which locks its caches). Errors are node read failures.
#ifndef VARNEL_IMMUTABLE_TREE_H_
#define VARNEL_IMMUTABLE_TREE_H_

#include <functional>
#include <memory>
#include <vector>

#include "framework/core/logger.h"
#include "varnel/iterator.h"
#include "varnel/node.h"
#include "varnel/nodedb.h"
#include "varnel/proof.h"

namespace varnel {

class Exporter;
class ChangeSet;  // the protobuf record of varnel/changeset.proto

// Called with each version and its change set; an error stops the walk.
using ChangeSetCallback = std::function<Error(int64_t version, const ChangeSet& changeSet)>;

class ImmutableTree {
 public:
  ImmutableTree() = default;
  ImmutableTree(NodePtr root, std::shared_ptr<NodeDB> ndb, int64_t version, bool skipFastStorageUpgrade,
                std::shared_ptr<framework::core::Logger> logger = nullptr)
      : logger_(std::move(logger)),
        root_(std::move(root)),
        ndb_(std::move(ndb)),
        version_(version),
        skipFastStorageUpgrade_(skipFastStorageUpgrade) {}

  int64_t Size() const { return root_ ? root_->size : 0; }
  int64_t Version() const { return version_; }
  int8_t Height() const { return root_ ? root_->subtreeHeight : 0; }
  // Root hash computed with version + 1 for nodes without a hash; for an
  // empty tree the SHA-256 of empty input.
  Bytes Hash() const;

  Result<bool> Has(BytesView key) const;
  // Answers from the fast index where it can, otherwise walks the tree.
  Result<OptBytes> Get(BytesView key) const;
  Result<std::pair<int64_t, OptBytes>> GetWithIndex(BytesView key) const;
  Result<std::pair<OptBytes, OptBytes>> GetByIndex(int64_t index) const;
  Result<bool> IsFastCacheEnabled() const;

  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end, bool ascending) const;
  // Calls fn with each key and value ascending; answers whether fn stopped.
  Result<bool> Iterate(const std::function<bool(BytesView, BytesView)>& fn) const;
  // Tree walks (never the fast index). A node read failure is returned.
  Result<bool> IterateRange(OptView start, OptView end, bool ascending,
                            const std::function<bool(BytesView, BytesView)>& fn) const;
  Result<bool> IterateRangeInclusive(OptView start, OptView end, bool ascending,
                                     const std::function<bool(BytesView, BytesView, int64_t)>& fn) const;

  // ---- proofs (proof.cc): ICS-23 commitment proofs against Hash().
  // Existence proof; "key does not exist" for an absent key.
  Result<ics23::CommitmentProof> GetMembershipProof(BytesView key) const;
  // Non-existence proof from the neighbours of an absent key; "cannot
  // create NonExistanceProof when Key in State" for a present one.
  Result<ics23::CommitmentProof> GetNonMembershipProof(BytesView key) const;
  // One of the two, by whether the key is present; "cannot generate the
  // proof with nil root" for an empty tree.
  Result<ics23::CommitmentProof> GetProof(BytesView key) const;
  // Whether the proof shows the key's current value (read errors returned).
  Result<bool> VerifyMembership(const ics23::CommitmentProof& proof, BytesView key) const;
  // Whether the proof shows the key absent; never an error.
  Result<bool> VerifyNonMembership(const ics23::CommitmentProof& proof, BytesView key) const;
  // Membership for an existence proof, otherwise non-membership.
  Result<bool> VerifyProof(const ics23::CommitmentProof& proof, BytesView key) const;

  // ---- export (export.cc): a post-order stream of this saved version.
  Result<std::unique_ptr<Exporter>> Export() const;

  // ---- change sets (diff.cc): the changes of every saved version in
  // [startVersion, endVersion] (clamped to the stored versions) in order.
  Error TraverseStateChanges(int64_t startVersion, int64_t endVersion, const ChangeSetCallback& fn) const;

  Result<std::string> String() const;
  using NodeEncoder = std::function<std::string(BytesView id, int depth, bool isLeaf)>;
  Result<std::vector<std::string>> RenderShape(std::string_view indent, NodeEncoder encoder = nullptr) const;

  const NodePtr& root() const { return root_; }
  const std::shared_ptr<NodeDB>& ndb() const { return ndb_; }
  bool skipFastStorageUpgrade() const { return skipFastStorageUpgrade_; }
  // A copy carrying root, node database, version and the fast-index flag.
  ImmutableTree clone() const { return ImmutableTree(root_, ndb_, version_, skipFastStorageUpgrade_, logger_); }

 private:
  friend class MutableTree;
  Result<OptBytes> getWalk(BytesView key) const;

  std::shared_ptr<framework::core::Logger> logger_;
  NodePtr root_;
  std::shared_ptr<NodeDB> ndb_;
  int64_t version_ = 0;
  bool skipFastStorageUpgrade_ = false;
};

}  // namespace varnel

#endif  // VARNEL_IMMUTABLE_TREE_H_
