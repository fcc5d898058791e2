// The storage layer of one versioned tree: every record under a one-byte
// prefix in the tree's database, a node cache and a fast-node cache, one
// self-flushing write batch written on Commit, the cached first/latest
// versions, version readers, the fast-index storage version, and the
// deletion of versions (with an optional background pruning task).
//
// Thread safety: all methods may be called from several threads; one
// readers-writer lock guards the caches and cached state (node reads take it
// exclusively, since a cache hit reorders the LRU list). Writes only enter
// the batch: nothing reaches the database before Commit or a flush.
// Errors: database failures are returned (wrapped where a text is fixed);
// a missing node is an error, a missing fast node is not.
#ifndef VARNEL_NODEDB_H_
#define VARNEL_NODEDB_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/logger.h"
#include "framework/store/db/db.h"
#include "varnel/batch.h"
#include "varnel/cache.h"
#include "varnel/fastnode.h"
#include "varnel/node.h"

namespace varnel {

extern const Error ErrNodeMissingNodeKey;   // "node does not have a nodeKey"
extern const Error ErrVersionDoesNotExist;  // "version does not exist"

inline constexpr std::string_view kDefaultStorageVersion = "1.0.0";
inline constexpr std::string_view kFastStorageVersion = "1.1.0";

// Cache hit and miss counters; safe to update and read from any thread.
class Statistics {
 public:
  void IncCacheHitCnt() { cacheHitCnt_++; }
  void IncCacheMissCnt() { cacheMissCnt_++; }
  void IncFastCacheHitCnt() { fastCacheHitCnt_++; }
  void IncFastCacheMissCnt() { fastCacheMissCnt_++; }
  uint64_t GetCacheHitCnt() const { return cacheHitCnt_; }
  uint64_t GetCacheMissCnt() const { return cacheMissCnt_; }
  uint64_t GetFastCacheHitCnt() const { return fastCacheHitCnt_; }
  uint64_t GetFastCacheMissCnt() const { return fastCacheMissCnt_; }
  void Reset() {
    cacheHitCnt_ = 0;
    cacheMissCnt_ = 0;
    fastCacheHitCnt_ = 0;
    fastCacheMissCnt_ = 0;
  }

 private:
  std::atomic<uint64_t> cacheHitCnt_{0}, cacheMissCnt_{0}, fastCacheHitCnt_{0}, fastCacheMissCnt_{0};
};

struct Options {
  bool Sync = false;            // every batch write is synchronous (a saved version always is)
  uint64_t InitialVersion = 0;  // version of the first save of an empty tree; 0 means 1
  std::shared_ptr<Statistics> Stat;
  int FlushThreshold = 100000;  // bytes
  bool AsyncPruning = false;    // DeleteVersionsTo only records the request for the background task
  // Sleeps of the background task: with nothing to do, and after a failure.
  std::chrono::milliseconds PruningIdleSleep{100};
  std::chrono::milliseconds PruningRetrySleep{1000};
};
using Option = std::function<void(Options*)>;

Option SyncOption(bool sync);
Option InitialVersionOption(uint64_t v);
Option StatOption(std::shared_ptr<Statistics> stat);
Option FlushThresholdOption(int bytes);
Option AsyncPruningOption(bool on);
Option PruningSleepsOption(std::chrono::milliseconds idle, std::chrono::milliseconds retry);

class NodeDB {
 public:
  // Fails when the storage version record cannot be read.
  static Result<std::shared_ptr<NodeDB>> newNodeDB(std::shared_ptr<db::DB> database, int cacheSize, Options opts,
                                                   std::shared_ptr<framework::core::Logger> logger);
  ~NodeDB();
  NodeDB(const NodeDB&) = delete;
  NodeDB& operator=(const NodeDB&) = delete;

  // ---- reads
  // The node under a 12-byte node key or a 32-byte legacy hash.
  Result<NodePtr> GetNode(BytesView nk);
  // The key's fast node, or null when absent. Fails unless the fast index
  // is built.
  Result<FastNodePtr> GetFastNode(BytesView key);
  // The storage key of a version's root; absent for an empty tree.
  // ErrVersionDoesNotExist when the version has no root entry.
  Result<OptBytes> GetRoot(int64_t version);
  Result<bool> hasVersion(int64_t version);
  Result<bool> hasLegacyVersion(int64_t version);
  Result<bool> Has(BytesView nk);

  Result<int64_t> getLatestVersion();
  int64_t getCachedLatestVersion();
  // Whether the fast index holds exactly `version`'s live state: it is the
  // latest version and no commit is writing the next one.
  bool fastIndexIsOf(int64_t version);
  Result<int64_t> getLegacyLatestVersion();  // -1: none
  Result<int64_t> getFirstVersion();         // 0: empty database
  Result<int64_t> getFirstNonLegacyVersion();
  void resetFirstVersion(int64_t v);
  void resetLatestVersion(int64_t v);
  void resetLegacyLatestVersion(int64_t v);

  std::string getStorageVersion();
  void setStorageVersion(std::string v);
  bool hasUpgradedToFastStorage();
  Result<bool> shouldForceFastStorageUpgrade();

  // Database iterators; fast-index keys keep their prefix byte.
  Result<std::unique_ptr<db::Iterator>> getFastIterator(OptView start, OptView end, bool ascending);
  // The fast-index iterator of a saved version when it is the latest
  // version and the index is built, or null when the tree must be walked.
  // The check and the database iterator are taken in one step, so a save
  // in between cannot hand the version the index of the next one.
  Result<std::unique_ptr<db::Iterator>> getFastIteratorAt(int64_t version, OptView start, OptView end,
                                                          bool ascending);
  Result<std::unique_ptr<db::Iterator>> getPrefixIterator(BytesView prefix);
  Error traverseRange(OptView start, OptView end, const std::function<Error(BytesView, BytesView)>& cb);
  Error traversePrefix(BytesView prefix, const std::function<Error(BytesView, BytesView)>& cb);
  int64_t size();
  Result<std::string> String();

  // ---- writes (into the batch)
  Error SaveNode(const NodePtr& node);
  // As SaveNode for nodes whose records are already encoded: record i is
  // records[ends[i-1], ends[i]) (from 0 for the first).
  Error SaveNodeRecords(const std::vector<NodePtr>& nodes, BytesView records, const std::vector<uint32_t>& ends);
  Error SaveFastNode(const FastNodePtr& node);
  Error SaveFastNodeNoCache(const FastNodePtr& node);
  Error DeleteFastNode(BytesView key);
  Error SaveRoot(int64_t version, const NodeKey& nk);
  Error SaveEmptyRoot(int64_t version);
  Error SetFastStorageVersionToBatch(int64_t latestVersion);
  // Writes the batch (synchronously when sync or opts.Sync), then applies
  // the queued fast-node cache changes. A positive latestVersion (a saved
  // version) becomes the latest version in the same step, so that readers
  // never see the fast index of one version beside the number of another.
  Error Commit(bool sync = false, int64_t latestVersion = 0);
  // Stops the background task, discards uncommitted writes.
  Error Close();

  // Destroys the item off this thread (with the items the caches drop).
  static void Release(std::shared_ptr<const void> item);

  BatchWithFlusher& batch() { return *batch_; }
  // The underlying database (the importer writes its own batches there).
  const std::shared_ptr<db::DB>& database() const { return db_; }
  Options& opts() { return opts_; }

  void incrVersionReaders(int64_t version);
  void decrVersionReaders(int64_t version);

  void SetCommitting();
  void UnsetCommitting();
  bool IsCommitting();

  // ---- version deletion
  // Deletes versions from the first up to and including toVersion (with
  // asynchronous pruning: records the request; a failure of an earlier
  // background run is answered here).
  Error DeleteVersionsTo(int64_t toVersion);
  Error deleteVersionsTo(int64_t toVersion);
  // The highest version whose deletion has begun (0 for none). Readers take
  // such a version as gone at once: its records may vanish under them.
  int64_t deletingTo();
  // Deletes every version from fromVersion to the latest.
  Error DeleteVersionsFrom(int64_t fromVersion);
  // DeleteVersionsFrom's refusal, checked alone: "unable to delete version
  // <v> with <n> active readers" when an exporter holds a version from
  // `fromVersion` on.
  Error checkNoReadersFrom(int64_t fromVersion);
  // Calls cb with every node of version earlier that version later lacks.
  Error traverseOrphans(int64_t earlier, int64_t later, const std::function<Error(const NodePtr&)>& cb);

 private:
  struct RootkeyCache;
  NodeDB(std::shared_ptr<db::DB> database, int cacheSize, Options opts, std::shared_ptr<framework::core::Logger> logger);

  Result<OptBytes> dbGet(BytesView key);
  Error saveFastNode(const FastNodePtr& node, bool cache);
  Error deleteVersion(int64_t version, RootkeyCache& cache);
  Error traverseOrphansWithRootkeyCache(RootkeyCache& cache, int64_t earlier, int64_t later,
                                        const std::function<Error(const NodePtr&)>& cb);
  Error deleteLegacyVersions(int64_t legacyLatestVersion);
  Error deleteLegacyNodes(int64_t version, BytesView nk);
  Error deleteFromPruning(BytesView dbKey);
  Error saveNodeFromPruning(const NodePtr& node);
  void waitCommitting();
  void startPruning();
  bool sleepOrCancel(std::chrono::milliseconds d);

  std::shared_ptr<framework::core::Logger> logger_;
  std::shared_mutex mtx_;
  std::shared_ptr<db::DB> db_;
  std::unique_ptr<BatchWithFlusher> batch_;
  Options opts_;
  std::map<int64_t, uint32_t> versionReaders_;
  std::string storageVersion_;
  int64_t firstVersion_ = 0;
  int64_t latestVersion_ = 0;
  int64_t pruneVersion_ = 0;
  int64_t deletingTo_ = 0;
  int64_t legacyLatestVersion_ = 0;
  // Taken before mtx_ by the saves and the commit; the batch has its own lock.
  std::mutex writeMtx_;
  std::string encodeBuf_;  // record scratch of the saves (under writeMtx_)
  std::string keyBuf_;     // fast-node key scratch (under writeMtx_)
  bool writing_ = false;   // a commit's batch is being written (under mtx_)
  // Items dropped from the caches, destroyed off the save path (under mtx_).
  std::vector<std::shared_ptr<const void>> released_;
  void keep(std::shared_ptr<const void> item) {
    if (item) released_.push_back(std::move(item));
  }
  // Hands the kept items to the releaser; called with mtx_ held by l, which
  // it releases.
  void handOff(std::unique_lock<std::shared_mutex>& l);
  LRUCache<NodePtr> nodeCache_;
  LRUCache<FastNodePtr> fastNodeCache_;
  std::vector<FastNodePtr> pendingFastNodeAdditions_;  // under writeMtx_
  std::vector<Bytes> pendingFastNodeRemovals_;         // under writeMtx_
  bool isCommitting_ = false;
  Error lastPruningError_;

  // The commit signal (a queue of capacity 1).
  std::mutex chMtx_;
  std::condition_variable chCv_;
  bool chCommitting_ = false;

  // Cancellation of the background task.
  std::mutex cancelMtx_;
  std::condition_variable cancelCv_;
  bool cancelled_ = false;
  std::thread pruner_;
  bool closed_ = false;
};

// Database keys of the tree's records.
Bytes nodeDBKey(BytesView nk);     // s + node key (12 bytes)
Bytes legacyNodeKey(BytesView h);  // n + hash
Bytes legacyRootKey(int64_t version);
Bytes fastNodeKey(BytesView key);
Bytes versionPrefixKey(int64_t version);  // s + 8-byte version
bool isReferenceRoot(BytesView v);

}  // namespace varnel

#endif  // VARNEL_NODEDB_H_
