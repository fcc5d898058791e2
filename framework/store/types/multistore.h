// The committing and multistore-level store interfaces: committing stores,
// store queries, the multistore and its branch, the committing root and the
// inter-block cache.
//
// Ownership: stores and keys are handed around as std::shared_ptr; the maps
// of a multistore are indexed by the key object itself (its address), never
// by its name. Thread safety is each implementation's; a branch belongs to
// one thread at a time. Misuse panics (framework::errors::Panic) with the
// fixed texts each implementation names; fallible loads, queries and
// rollbacks return errors.
//
// Header only. Users link qv_pruning (PruningOptions) themselves; the
// protobuf ProofOps record is only forward-declared here.
#ifndef FRAMEWORK_STORE_TYPES_MULTISTORE_H_
#define FRAMEWORK_STORE_TYPES_MULTISTORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors/result.h"
#include "framework/store/pruning/options.h"
#include "framework/store/types/commit_id.h"
#include "framework/store/types/records.h"
#include "framework/store/types/store.h"

namespace olvenar::crypto {
class ProofOps;
}

namespace framework::store::db {
class DB;
}

namespace framework::store::types {

using StoreKeyRef = std::shared_ptr<const StoreKey>;

// ---- queries -------------------------------------------------------------------

struct RequestQuery {
  Bytes Data;
  std::string Path;
  int64_t Height = 0;
  bool Prove = false;
};

struct ResponseQuery {
  uint32_t Code = 0;
  std::string Log;
  std::string Info;
  int64_t Index = 0;
  Bytes Key;
  Bytes Value;
  // The chained proof ("olvenar.crypto.ProofOps"); null when none was asked
  // for or none could be made. Include "olvenar/crypto/proof.pb.h" to read it.
  std::shared_ptr<olvenar::crypto::ProofOps> ProofOps;
  int64_t Height = 0;
  std::string Codespace;
};

// A store that answers raw queries on its key space. An error comes with no
// response (the caller answers with an empty record).
class Queryable {
 public:
  virtual ~Queryable() = default;
  virtual errors::Result<ResponseQuery> Query(const RequestQuery& req) = 0;
};

// A store that can number its first committed version.
class StoreWithInitialVersion {
 public:
  virtual ~StoreWithInitialVersion() = default;
  virtual void SetInitialVersion(int64_t version) = 0;
};

// ---- committing stores -------------------------------------------------------

// What every committing store and the committing root share.
class Committer {
 public:
  virtual ~Committer() = default;
  // Commits the working state as the next version: the version written and
  // its hash. A failed write panics.
  virtual CommitID Commit() = 0;
  virtual CommitID LastCommitID() const = 0;
  // The hash the store would commit now.
  virtual Bytes WorkingHash() = 0;
  virtual pruning::PruningOptions GetPruning() const = 0;
  virtual void SetPruning(const pruning::PruningOptions& opts) = 0;
};

// A store that commits versions. It is a Store through its implementation:
// dynamic_cast (or dynamic_pointer_cast) to Store or KVStore reaches it.
class CommitStore : public Committer, public virtual CacheWrapper {
 public:
  virtual StoreType GetStoreType() const = 0;
};

// A committing KV store over a value kind (the byte form is CommitKVStore).
template <typename V>
class GCommitKVStore : public GKVStore<V>, public CommitStore {
 public:
  // One overrider for both faces.
  StoreType GetStoreType() const override = 0;
};

using CommitKVStore = GCommitKVStore<Bytes>;
using CommitObjKVStore = GCommitKVStore<Object>;

// ---- multistores ---------------------------------------------------------------

class CacheMultiStore;

// A set of stores addressed by key.
class MultiStore : public Store {
 public:
  // A branch of every store.
  virtual std::shared_ptr<::framework::store::types::CacheMultiStore> CacheMultiStore() = 0;
  // A branch over the stores as committed at that version.
  virtual errors::Result<std::shared_ptr<::framework::store::types::CacheMultiStore>> CacheMultiStoreWithVersion(
      int64_t version) = 0;
  virtual std::shared_ptr<KVStore> GetKVStore(const StoreKeyRef& key) = 0;
  virtual std::shared_ptr<ObjKVStore> GetObjKVStore(const StoreKeyRef& key) = 0;
  virtual std::shared_ptr<Store> GetStore(const StoreKeyRef& key) = 0;
  virtual int64_t LatestVersion() = 0;
};

// A branch of a multistore; Write writes every branched store back.
class CacheMultiStore : public MultiStore, public CacheWrapStore {};

class MultiStorePersistentCache;

// The committing root.
class CommitMultiStore : public MultiStore, public Committer {
 public:
  virtual void AddListeners(const std::vector<StoreKeyRef>& keys) = 0;
  virtual int64_t EarliestVersion() = 0;
  virtual bool ListeningEnabled(const StoreKeyRef& key) = 0;
  virtual errors::Error LoadLatestVersion() = 0;
  virtual errors::Error LoadLatestVersionAndUpgrade(const StoreUpgrades* upgrades) = 0;
  virtual errors::Error LoadVersion(int64_t version) = 0;
  virtual errors::Error LoadVersionAndUpgrade(int64_t version, const StoreUpgrades* upgrades) = 0;
  // Registers a store to be created at load time, optionally over a database
  // of its own (null: the root database).
  virtual void MountStoreWithDB(const StoreKeyRef& key, StoreType typ, std::shared_ptr<db::DB> database) = 0;
  virtual std::vector<StoreKVPair> PopStateCache() = 0;
  virtual void PruneSnapshotHeight(int64_t height) = 0;
  virtual errors::Error RollbackToVersion(int64_t version) = 0;
  virtual void SetVARNELCacheSize(int size) = 0;
  virtual void SetVARNELDisableFastNode(bool disabled) = 0;
  virtual void SetVARNELSyncPruning(bool sync) = 0;
  virtual errors::Error SetInitialVersion(int64_t version) = 0;
  virtual void SetInterBlockCache(std::shared_ptr<MultiStorePersistentCache> cache) = 0;
  virtual void SetSnapshotInterval(uint64_t interval) = 0;
};

// The inter-block cache: cached views of the committing KV stores by name.
class MultiStorePersistentCache {
 public:
  virtual ~MultiStorePersistentCache() = default;
  // The view recorded under the key's name, created over `store` first.
  virtual std::shared_ptr<CommitKVStore> GetStoreCache(const StoreKeyRef& key,
                                                       std::shared_ptr<CommitKVStore> store) = 0;
  // Drops every view.
  virtual void Reset() = 0;
  // The store under the view recorded under the key's name; null when none.
  virtual std::shared_ptr<CommitKVStore> Unwrap(const StoreKeyRef& key) = 0;
};

}  // namespace framework::store::types

#endif  // FRAMEWORK_STORE_TYPES_MULTISTORE_H_
