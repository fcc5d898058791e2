// The tree-backed commit store: the committing KV store of one persistent
// store, keeping its state in a versioned AVL tree. Commit saves one tree
// version; Query answers "/key" (with an ICS-23 proof when asked) and
// "/subspace"; GetImmutable hands out a read-only store over one saved
// version.
//
// Failures: tree errors on Get, Has, Set, Delete, iteration and Commit panic
// with the tree's error (framework::errors::Panic carrying it) - a write the
// tree refused is never reported as done. Set and the cache branch check keys
// and values first ("key is nil or empty", "key is too large", "value is
// nil", the error "value is too large"). Writes and saves on a read-only
// store panic with the texts of its immutable tree. SetPruning and GetPruning
// always panic: pruning belongs to the root multistore.
//
// Thread safety: one thread writes, loads and commits (the commit thread) and
// may read without locking. Query may run on other threads meanwhile: every
// operation that changes the tree (Set, Delete, Commit, WorkingHash, which
// stores hashes in unsaved nodes, SetInitialVersion, DeleteVersionsTo,
// LoadVersionForOverwriting) holds the store's lock exclusively, and
// "/subspace" holds it shared for its whole walk, so it lists the current
// working state while no write or save can change or free what it reads
// (Set changes unsaved nodes in place; a save clears the unsaved-change maps
// and drops child links). "/key" takes the lock only to choose its height
// and take a read-only view of that saved version, then reads value and
// proof from the view, which a save cannot change. Imports are not guarded:
// a restore must not run beside queries.
#ifndef FRAMEWORK_STORE_VARNEL_STORE_H_
#define FRAMEWORK_STORE_VARNEL_STORE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "framework/core/logger.h"
#include "framework/core/writer_first_mutex.h"
#include "framework/store/types/multistore.h"
#include "framework/store/varnel/tree.h"

namespace framework::store::varnel {

namespace types = framework::store::types;

using core::WriterFirstMutex;

class Store final : public types::CommitKVStore,
                    public types::Queryable,
                    public types::StoreWithInitialVersion,
                    public std::enable_shared_from_this<Store> {
 public:
  Store(std::unique_ptr<Tree> tree, std::shared_ptr<core::Logger> logger)
      : tree_(std::move(tree)), logger_(std::move(logger)) {}

  // ---- KVStore
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;
  void Delete(BytesView key) override;
  OptBytes Get(BytesView key) override;
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeVARNEL; }
  bool Has(BytesView key) override;
  std::unique_ptr<types::Iterator> Iterator(OptView start, OptView end) override;
  std::unique_ptr<types::Iterator> ReverseIterator(OptView start, OptView end) override;
  void Set(BytesView key, OptView value) override;

  // ---- committing
  types::CommitID Commit() override;
  types::CommitID LastCommitID() const override;
  Bytes WorkingHash() override;
  // Both panic.
  pruning::PruningOptions GetPruning() const override;
  void SetPruning(const pruning::PruningOptions& opts) override;
  void SetInitialVersion(int64_t version) override;

  // ---- versions
  bool VersionExists(int64_t version) { return tree_->VersionExists(version); }
  std::vector<int64_t> GetAllVersions() { return tree_->AvailableVersions(); }
  Error DeleteVersionsTo(int64_t version);
  // Makes the target the latest version, deleting every later one.
  Error LoadVersionForOverwriting(int64_t targetVersion);
  // Whether LoadVersionForOverwriting(targetVersion) can succeed: the
  // version is saved and no exporter holds a later one.
  Error CheckOverwritable(int64_t targetVersion);
  // A read-only store over a saved version; an error when the version does
  // not exist (pruned, or not yet written).
  Result<std::shared_ptr<Store>> GetImmutable(int64_t version);
  // The largest saved version (0 for none); for a read-only store its own.
  Result<int64_t> LatestSavedVersion();
  Error TraverseStateChanges(int64_t startVersion, int64_t endVersion, const ::varnel::ChangeSetCallback& fn) {
    return tree_->TraverseStateChanges(startVersion, endVersion, fn);
  }

  // ---- snapshots
  // The exporter of a saved version. Errors: "varnel export failed for
  // version <v>: <cause>", "varnel export failed: unable to fetch tree for
  // version <v>".
  Result<std::unique_ptr<::varnel::Exporter>> Export(int64_t version);
  // The importer of a version into this (empty, loaded) store; a read-only
  // store fails with "varnel import failed: unable to find mutable tree".
  Result<std::unique_ptr<::varnel::Importer>> Import(int64_t version);

  // ---- queries
  // Errors: empty data ("query cannot be zero length: tx parse error"), a
  // path other than "/key" and "/subspace" ("unexpected query path: <path>:
  // unknown request"). A "/key" query at a missing version answers with the
  // Log "version does not exist" and no error; one whose version is pruned
  // while it is read (pruning runs beside queries) fails with
  // "version <v> does not exist: pruned while the query read it: invalid
  // request". Other read failures panic.
  Result<types::ResponseQuery> Query(const types::RequestQuery& req) override;

  Tree& tree() { return *tree_; }

 private:
  int64_t getHeight(const types::RequestQuery& req);

  std::unique_ptr<Tree> tree_;
  std::shared_ptr<core::Logger> logger_;  // null in read-only stores
  // Held exclusively by the tree's writers, shared by queries.
  mutable WriterFirstMutex mu_;
};

// Loads the store of `key` over `database` at id's version (0: the latest
// saved, or an empty tree). An initial version of 0 becomes 1; the option
// setting it is appended after `opts`. Errors of the fast-index check and of
// the load are returned unchanged.
Result<std::shared_ptr<Store>> LoadStoreWithOpts(std::shared_ptr<db::DB> database,
                                                 std::shared_ptr<core::Logger> logger,
                                                 const types::StoreKeyRef& key, const types::CommitID& id,
                                                 uint64_t initialVersion, int cacheSize, bool disableFastNode,
                                                 std::vector<::varnel::Option> opts);

// As above with the default node-cache size and no extra options.
Result<std::shared_ptr<Store>> LoadStore(std::shared_ptr<db::DB> database, std::shared_ptr<core::Logger> logger,
                                         const types::StoreKeyRef& key, const types::CommitID& id,
                                         uint64_t initialVersion);

inline constexpr int DefaultVarnelCacheSize = 500000;

}  // namespace framework::store::varnel

#endif  // FRAMEWORK_STORE_VARNEL_STORE_H_
