// The root multistore: the committing store at the bottom of the state
// machine. It owns the root database, mounts named stores of several kinds
// (tree-backed, database-backed, transient, memory, object), loads them all
// at one version (applying store upgrades), hands out branches, and commits
// them together into one version whose commit info hash is the app hash.
//
// Root database keys: "s/latest" (latest version, an Int64Value: 0x08 and
// a varint; empty for 0), "s/<version>" (the CommitInfo protobuf of that
// version), "s/earliest" (earliest kept version), "s/prunesnapshotheights"
// (the pruning manager's) and "s/k:<name>/" (the data of each store mounted
// without a database of its own; "s/_/" inside a store's own database).
//
// Durability: a commit saves every tree (each a synced write; the trees
// side by side on worker threads), then writes the commit info and
// "s/latest" in one synced batch. Loading the latest
// version discards whatever an unfinished commit or rollback left above it
// in any tree, so a process killed at any moment reopens at a complete
// version with every tree store at that same version. A rollback checks every
// tree holds the target before changing anything, and records the target
// first, so it either completes (now or at the next load) or changes nothing.
//
// Loading checks every tree store's root hash against the commit info of
// the version ("store <name> at version <v> has root hash <h>, but the
// commit info records <h>") and refuses a damaged "s/latest" with an error.
//
// Errors: loads, rollback, initial version, pruning and queries return errors
// (coded store errors for queries); programming errors (mounting, accessors
// on missing stores or wrong kinds, unknown store kinds) and database write
// failures panic (framework::errors::Panic) with fixed texts.
//
// Thread safety: loading, commit, pruning and rollback are called from one
// thread at a time. The commit info is swapped in one step, and the store
// tables are guarded, so LastCommitID, LatestVersion and Query may run on
// other threads meanwhile. Branches may be used on other threads; the stores
// below them lock for themselves. Restore is the exception: it imports into
// trees that queries read without a lock, so it must not run beside queries
// (the node holds queries off while state sync restores).
#ifndef FRAMEWORK_STORE_ROOTMULTI_STORE_H_
#define FRAMEWORK_STORE_ROOTMULTI_STORE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/logger.h"
#include "framework/store/commitinfo/commit_info.h"
#include "framework/store/db/db.h"
#include "framework/store/pruning/manager.h"
#include "framework/store/rootmulti/workers.h"
#include "framework/store/snapshots/types/snapshotter.h"
#include "framework/store/types/multistore.h"

namespace framework::store::rootmulti {

namespace types = framework::store::types;
namespace snaptypes = framework::store::snapshots::types;
using core::Bytes;
using core::BytesView;
using errors::Error;
using errors::Result;

// Root database keys.
inline constexpr std::string_view latestVersionKey = "s/latest";
inline constexpr std::string_view earliestVersionKey = "s/earliest";
inline constexpr std::string_view commitInfoKeyFmt = "s/{}";  // version in decimal

// The hash a database-backed store commits with.
inline constexpr std::string_view commithash = "FAKE_HASH";

// What commit reads of the block header being committed.
struct CommitHeader {
  int64_t Height = 0;
  commitinfo::Timestamp Time;
};

class Store final : public types::CommitMultiStore,
                    public types::Queryable,
                    public snaptypes::Snapshotter,
                    public snaptypes::SnapshotAnnouncer {
 public:
  Store(std::shared_ptr<db::DB> database, std::shared_ptr<core::Logger> logger);
  ~Store() override;

  // ---- options
  void SetPruning(const pruning::PruningOptions& opts) override;
  pruning::PruningOptions GetPruning() const override;
  void SetSnapshotInterval(uint64_t interval) override;
  void SetVARNELCacheSize(int size) override { varnelCacheSize_ = size; }
  void SetVARNELDisableFastNode(bool disabled) override { varnelDisableFastNode_ = disabled; }
  void SetVARNELSyncPruning(bool sync) override { varnelSyncPruning_ = sync; }
  void SetInterBlockCache(std::shared_ptr<types::MultiStorePersistentCache> cache) override;
  void SetCommitHeader(const CommitHeader& header) { commitHeader_ = header; }
  // Sets the first version to commit and hands it to every tree store.
  Error SetInitialVersion(int64_t version) override;
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeMulti; }
  // name -> key of every mounted store (a copy).
  std::map<std::string, types::StoreKeyRef> StoreKeysByName();

  // ---- mounting and loading
  // Panics: "MountVARNELStore() key cannot be nil", "store duplicate store key
  // <key>", "store duplicate store key name <key>".
  void MountStoreWithDB(const types::StoreKeyRef& key, types::StoreType typ, std::shared_ptr<db::DB> database) override;
  Error LoadLatestVersion() override;
  Error LoadLatestVersionAndUpgrade(const types::StoreUpgrades* upgrades) override;
  Error LoadVersion(int64_t version) override;
  Error LoadVersionAndUpgrade(int64_t version, const types::StoreUpgrades* upgrades) override;
  // The commit info stored for a version: "no commit info found" when absent.
  Result<commitinfo::CommitInfo> GetCommitInfo(int64_t version);
  // GetCommitInfo's timestamp, remembered: queries at an explicit height
  // ask for it every time. A version's record changes only when metadata is
  // flushed (a commit, a restore, a rollback), which forgets them all.
  Result<commitinfo::Timestamp> CommitTimestamp(int64_t version);
  // LastCommitID's version, without hashing the commit info.
  int64_t LatestVersion() override;
  int64_t EarliestVersion() override;
  // Makes `version` the latest one and reloads it. All tree stores are
  // rolled back, or (with an error) none is.
  Error RollbackToVersion(int64_t version) override;

  // ---- accessors (panic on a missing store or a wrong kind)
  // The store underneath any inter-block cache view.
  std::shared_ptr<types::Store> GetStore(const types::StoreKeyRef& key) override;
  // The store as handed out for writing (behind its cache view, wrapped for
  // listening when the key has a listener).
  std::shared_ptr<types::KVStore> GetKVStore(const types::StoreKeyRef& key) override;
  std::shared_ptr<types::ObjKVStore> GetObjKVStore(const types::StoreKeyRef& key) override;
  // The store of a mounted name underneath its cache view, or null.
  std::shared_ptr<types::Store> GetStoreByName(std::string_view name);

  // ---- branching
  std::shared_ptr<types::CacheMultiStore> CacheMultiStore() override;
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override;
  // Tree stores show the committed version; a store that did not exist at
  // that version reads as empty.
  Result<std::shared_ptr<types::CacheMultiStore>> CacheMultiStoreWithVersion(int64_t version) override;

  // ---- listeners
  void AddListeners(const std::vector<types::StoreKeyRef>& keys) override;
  bool ListeningEnabled(const types::StoreKeyRef& key) override;
  // Every listener's changes since the last call, ordered by store name,
  // each store's in write order.
  std::vector<types::StoreKVPair> PopStateCache() override;

  // ---- snapshots
  // Keeps the height (and what it needs) from pruning until
  // PruneSnapshotHeight hands it back.
  void AnnounceSnapshotHeight(int64_t height) override;
  void PruneSnapshotHeight(int64_t height) override;
  // Writes a store item and the tree nodes of `height` for every tree store,
  // in name order; transient, memory and object stores are left out.
  // Errors (ErrLogic): "cannot snapshot height 0", "cannot snapshot future
  // height <h>" (above "s/latest"), "don't know how to snapshot store
  // \"<name>\" of type <type>" (a database-backed or unloaded store); the
  // exporter's and the writer's errors as they are. May run on another
  // thread beside commits: it reads an old, immutable version.
  Error Snapshot(uint64_t height, snaptypes::ItemWriter& writer) override;
  // Imports store and node items (into empty tree stores) until the first
  // item of another kind, which is returned (empty at the end of the
  // stream). Besides the import errors: "snapshot format <f>: unknown
  // snapshot format", "cannot restore snapshot at height 0", and a tree
  // store left out of the snapshot: "store \"<name>\" is not in the
  // snapshot". Nothing is recorded: the import stays pending until
  // CompleteRestore writes the commit info of `height` and "s/latest" and
  // loads it, or AbandonRestore (or a failure here) wipes the trees this
  // restore wrote into and loads the previous latest version again, so the
  // target is as before. A crash while pending leaves no version record;
  // the next load discards the imported trees.
  Result<snaptypes::SnapshotItem> Restore(uint64_t height, uint32_t format, snaptypes::ItemReader& reader) override;
  // "no restore pending at height <h>: internal logic error" without a
  // pending import of that height.
  Error CompleteRestore(uint64_t height) override;
  void AbandonRestore() override;

  // ---- commit
  types::CommitID Commit() override;
  types::CommitID LastCommitID() const override;
  Bytes WorkingHash() override;
  // Deletes every tree version up to and including the height and records
  // the earliest remaining version; a tree missing a version stops it with
  // the tree's "version does not exist" error.
  Error PruneStores(int64_t pruningHeight);

  // ---- queries: "/<store>[/<sub-path>]"; a proven "/key" query chains the
  // store's proof with the proof of the store hash in the app hash.
  Result<types::ResponseQuery> Query(const types::RequestQuery& req) override;

 private:
  struct storeParams {
    types::StoreKeyRef key;
    std::shared_ptr<db::DB> db;
    types::StoreType typ = types::StoreType::StoreTypeMulti;
    uint64_t initialVersion = 0;
  };
  struct loadedStore {
    types::StoreKeyRef key;
    types::StoreType typ = types::StoreType::StoreTypeMulti;
    std::shared_ptr<types::CommitStore> store;  // as handed out (the cache view when there is one)
    std::shared_ptr<types::CommitStore> base;   // underneath the inter-block cache
  };
  using StoreTable = std::map<const types::StoreKey*, loadedStore>;

  Error loadVersion(int64_t ver, const types::StoreUpgrades* upgrades);
  Result<loadedStore> loadCommitStoreFromParams(const types::StoreKeyRef& key, const types::CommitID& id,
                                                const storeParams& params, int64_t repairVersion);
  std::shared_ptr<types::CommitStore> getCommitStore(const types::StoreKey* key);
  std::vector<const loadedStore*> sortedStores() const;
  commitinfo::CommitInfo commitStores(int64_t version);
  Error handlePruning(int64_t version);
  std::shared_ptr<const commitinfo::CommitInfo> commitInfo() const { return lastCommitInfo_.load(); }
  std::shared_ptr<types::CacheMultiStore> branchOf(const StoreTable& table);
  // The database a store's data lives in (its own, or a prefix of the root's).
  std::shared_ptr<db::DB> storeDB(const storeParams& params) const;
  // Drops the loaded trees of the names, wipes their data and loads the
  // latest recorded version again.
  Error discardRestoredTrees(const std::set<std::string>& names);

  // An import that Restore finished and nobody completed or abandoned yet.
  struct pendingRestore {
    int64_t version = 0;
    commitinfo::CommitInfo info;
    std::set<std::string> touched;  // trees the import wrote into
  };

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<core::Logger> logger_;
  std::optional<pendingRestore> pendingRestore_;
  // The commit info reference, replaced in one step. A mutex rather than
  // std::atomic<std::shared_ptr>: libstdc++ 12 releases that one's internal
  // lock with relaxed order after a load, which is not a happens-before edge.
  class commitInfoRef {
   public:
    std::shared_ptr<const commitinfo::CommitInfo> load() const {
      std::lock_guard lk(mu_);
      return p_;
    }
    // The previous record is released after the lock.
    void store(std::shared_ptr<const commitinfo::CommitInfo> p) {
      std::lock_guard lk(mu_);
      p_.swap(p);
    }

   private:
    mutable std::mutex mu_;
    std::shared_ptr<const commitinfo::CommitInfo> p_;
  };
  commitInfoRef lastCommitInfo_;
  // Flushes metadata for `version` and forgets the remembered commit times.
  void flushMetadataAndForget(int64_t version, const commitinfo::CommitInfo* info);
  std::mutex commitTimesMu_;
  std::map<int64_t, commitinfo::Timestamp> commitTimes_;
  // Bumped after each flush: a time read before it is not remembered.
  uint64_t commitTimesGen_ = 0;
  std::unique_ptr<pruning::Manager> pruningManager_;
  int varnelCacheSize_ = 500000;
  bool varnelDisableFastNode_ = false;
  bool varnelSyncPruning_ = false;
  std::map<const types::StoreKey*, storeParams> storesParams_;
  mutable std::shared_mutex storesMu_;  // guards stores_ and keysByName_ against query threads
  StoreTable stores_;
  std::map<std::string, types::StoreKeyRef, std::less<>> keysByName_;
  int64_t initialVersion_ = 0;
  std::set<const types::StoreKey*> removalMap_;
  std::shared_ptr<types::MultiStorePersistentCache> interBlockCache_;
  std::map<const types::StoreKey*, std::pair<types::StoreKeyRef, std::shared_ptr<types::MemoryListener>>> listeners_;
  CommitHeader commitHeader_;
  // The threads that save the tree stores of a commit (started at the
  // first commit with more than one tree store).
  static constexpr size_t kMaxCommitWorkers = 16;
  std::unique_ptr<Workers> commitWorkers_;
};

std::shared_ptr<Store> NewStore(std::shared_ptr<db::DB> database, std::shared_ptr<core::Logger> logger);

// "s/latest" (absent: 0) and "s/earliest" (absent: 1). A read or decode
// failure panics: it means a damaged database.
int64_t GetLatestVersion(db::DB& database);
int64_t GetEarliestVersion(db::DB& database);
// "s/latest" as a result: a damaged record is an error ("failed to read the
// latest version: ..."). The loads use this one.
Result<int64_t> ReadLatestVersion(db::DB& database);

// The Int64Value form of the version records: empty for 0, else 0x08 and
// the varint (11 bytes for a negative number).
Bytes EncodeInt64Value(int64_t v);
Result<int64_t> DecodeInt64Value(BytesView b);

// Writes the commit info (when present) and the latest version in one
// synced batch; a failed write panics with "error on batch write <err>".
void flushMetadata(db::DB& database, std::shared_ptr<core::Logger> logger, int64_t version,
                   const commitinfo::CommitInfo* info);
Error flushCommitInfo(db::Batch& batch, int64_t version, const commitinfo::CommitInfo& info);
Error flushLatestVersion(db::Batch& batch, int64_t version);
Error flushEarliestVersion(db::Batch& batch, int64_t version);

// "/<store>[/<sub-path>]" into (store name, sub-path with its leading "/").
// Error: ErrUnknownRequest wrapped with "invalid path: <path>".
Result<std::pair<std::string, std::string>> parsePath(std::string_view path);
// Only "/key" asks for a proof of one key.
bool RequireProof(std::string_view subpath);

}  // namespace framework::store::rootmulti

#endif  // FRAMEWORK_STORE_ROOTMULTI_STORE_H_
