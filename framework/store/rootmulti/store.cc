/*
 * Mounts named stores over one database and opens, branches and rolls them back together, version
 * by version. Mounting only records parameters; a load reads the commit info of the wanted
 * version, opens each mounted store at the commit ID found there, applies upgrades and then swaps
 * in the new table, from which the accessors and branches read. Rollback and the discarding of a
 * restore change the disk first and then run the same load, so the running stores follow what is
 * recorded. The store table and the name index are shared under storesMu_, the cached commit times
 * under commitTimesMu_.
 */
#include "framework/store/rootmulti/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/dbadapter/prefixdb.h"
#include "framework/store/db/memdb.h"
#include "framework/store/listenkv/store.h"
#include "framework/store/mem/store.h"
#include "framework/store/rootmulti/kinds.h"
#include "framework/store/transient/store.h"
#include "framework/store/varnel/store.h"
#include "varnel/nodedb.h"

namespace framework::store::rootmulti {

namespace {

using core::LogField;
using TreeStore = ::framework::store::varnel::Store;

// Names the class of the key that was really passed, for the errors about a key that does not fit
// its store type.
std::string keyTypeName(const types::StoreKey& key) {
  if (dynamic_cast<const types::KVStoreKey*>(&key)) return "KVStoreKey";
  if (dynamic_cast<const types::TransientStoreKey*>(&key)) return "TransientStoreKey";
  if (dynamic_cast<const types::MemoryStoreKey*>(&key)) return "MemoryStoreKey";
  if (dynamic_cast<const types::ObjectStoreKey*>(&key)) return "ObjectStoreKey";
  return "StoreKey";
}

// A rollback leaves these types out of the commit info it writes. A raw database store is not one
// of them and does get an entry.
bool isEphemeral(types::StoreType t) {
  return t == types::StoreType::StoreTypeTransient || t == types::StoreType::StoreTypeMemory ||
         t == types::StoreType::StoreTypeObject;
}

// Collects every key, closes the iterator, then deletes: the store is never
// changed while an iterator over it is open.
Error deleteKVStore(types::KVStore& kv) {
  std::vector<Bytes> keys;
  auto it = kv.Iterator(std::nullopt, std::nullopt);
  for (; it->Valid(); it->Next()) keys.emplace_back(it->Key());
  if (Error e = it->Close()) return e;
  for (const auto& k : keys) kv.Delete(k);
  return Error();
}

// Writes every pair to the new store before the old one is emptied. If closing the iterator fails,
// the return comes before any delete, so the old store still has its data.
Error moveKVStoreData(types::KVStore& oldStore, types::KVStore& newStore) {
  auto it = oldStore.Iterator(std::nullopt, std::nullopt);
  for (; it->Valid(); it->Next()) newStore.Set(it->Key(), it->Value());
  if (Error e = it->Close()) return e;
  return deleteKVStore(oldStore);
}

// Removes every record of a database view in one synced batch.
Error wipe(db::DB& database) {
  // Callers pass the prefixed view made by storeDB, so a range open at both ends covers one
  // store's records and not the whole root database.
  auto it = database.Iterator(std::nullopt, std::nullopt);
  if (!it) return it.error();
  std::vector<Bytes> keys;
  for (; (*it)->Valid(); (*it)->Next()) keys.emplace_back((*it)->Key());
  // Valid() also turns false when iteration breaks off on an error. Without this check a partial
  // key list would be deleted as if it were complete.
  if (Error e = (*it)->Error()) return e;
  (void)(*it)->Close();
  auto batch = database.NewBatch();
  for (const auto& k : keys) {
    if (Error e = batch->Delete(k)) return e;
  }
  Error e = batch->WriteSync();
  (void)batch->Close();
  return e;
}

TreeStore* asTree(const std::shared_ptr<types::CommitStore>& s) { return dynamic_cast<TreeStore*>(s.get()); }

// For callers that have already seen the tree type in the table entry, so a mismatch is a broken
// table and panics instead of returning an Error. The reference is borrowed: the entry's pointer
// must outlive its use.
TreeStore& mustTree(const std::shared_ptr<types::CommitStore>& s, const types::StoreKey& key) {
  TreeStore* t = asTree(s);
  if (!t) throw errors::Panic(fmt::format("store with key {} is not CommitKVStore", key.String()));
  return *t;
}

}  // namespace

// Tests the dynamic type, and a forwarder answers with its own Name(). Snapshot uses the result to
// say which kind of store it cannot export.
std::string storeTypeName(const types::CommitStore* store) {
  if (!store) return "nil";
  if (dynamic_cast<const TreeStore*>(store)) return "varnel.Store";
  if (auto* f = dynamic_cast<const commitForwarder<Bytes, commitDBStoreAdapter>*>(store)) return f->Name();
  if (auto* f = dynamic_cast<const commitForwarder<Bytes, mem::Store>*>(store)) return f->Name();
  if (auto* f = dynamic_cast<const commitForwarder<Bytes, transient::Store>*>(store)) return f->Name();
  if (auto* f = dynamic_cast<const commitForwarder<types::Object, transient::ObjStore>*>(store)) return f->Name();
  return "CommitStore";
}

// ---- construction and options ---------------------------------------------------------

Store::Store(std::shared_ptr<db::DB> database, std::shared_ptr<core::Logger> logger)
    : db_(std::move(database)), logger_(logger ? std::move(logger) : core::NewNopLogger()) {
  // Built in the body because it takes logger_ after a null logger has been replaced by the no-op
  // one. The strategy set next holds until SetPruning is called.
  pruningManager_ = pruning::NewManager(db_, logger_);
  pruningManager_->SetOptions(pruning::NewPruningOptions(pruning::PruningStrategy::PruningNothing));
}

Store::~Store() = default;

std::shared_ptr<Store> NewStore(std::shared_ptr<db::DB> database, std::shared_ptr<core::Logger> logger) {
  return std::make_shared<Store>(std::move(database), std::move(logger));
}

void Store::SetPruning(const pruning::PruningOptions& opts) { pruningManager_->SetOptions(opts); }
pruning::PruningOptions Store::GetPruning() const { return pruningManager_->GetOptions(); }
void Store::SetSnapshotInterval(uint64_t interval) { pruningManager_->SetSnapshotInterval(interval); }
// Takes effect at the next load, which is where the cache views are made; stores already loaded
// keep the view they have.
void Store::SetInterBlockCache(std::shared_ptr<types::MultiStorePersistentCache> cache) {
  interBlockCache_ = std::move(cache);
}
void Store::AnnounceSnapshotHeight(int64_t height) { pruningManager_->AnnounceSnapshotHeight(height); }
void Store::PruneSnapshotHeight(int64_t height) { pruningManager_->HandleSnapshotHeight(height); }

// Returns a copy made under the lock, so the caller can walk it while other stores are mounted.
std::map<std::string, types::StoreKeyRef> Store::StoreKeysByName() {
  std::shared_lock lk(storesMu_);
  return {keysByName_.begin(), keysByName_.end()};
}

// The loop reaches only trees already in the table. Before the first load it finds none and just
// the field is set.
Error Store::SetInitialVersion(int64_t version) {
  initialVersion_ = version;
  for (auto& [k, s] : stores_) {
    if (s.typ == types::StoreType::StoreTypeVARNEL) mustTree(s.base, *s.key).SetInitialVersion(version);
  }
  return Error();
}

int64_t Store::EarliestVersion() { return GetEarliestVersion(*db_); }

// ---- mounting and loading -------------------------------------------------------------

void Store::MountStoreWithDB(const types::StoreKeyRef& key, types::StoreType typ, std::shared_ptr<db::DB> database) {
  // Mounting opens nothing: the store comes into being at the next load. A null database means the
  // root database under a prefix built from the name.
  if (!key) throw errors::Panic("MountVARNELStore() key cannot be nil");
  if (storesParams_.count(key.get())) {
    throw errors::Panic(fmt::format("store duplicate store key {}", key->String()));
  }
  std::unique_lock lk(storesMu_);
  // The tables are keyed by key pointer, so a second key object named "bank" passes the check
  // above. It would share the prefix s/k:bank/ with the first, hence the check by name as well.
  if (keysByName_.count(key->Name())) {
    throw errors::Panic(fmt::format("store duplicate store key name {}", key->String()));
  }
  storesParams_[key.get()] = storeParams{key, std::move(database), typ, 0};
  keysByName_[key->Name()] = key;
}

Error Store::LoadLatestVersion() { return LoadLatestVersionAndUpgrade(nullptr); }
// Reads the latest version from disk on each call, which is why a rollback or a completed restore
// can write its metadata first and finish with this load.
Error Store::LoadLatestVersionAndUpgrade(const types::StoreUpgrades* upgrades) {
  auto latest = ReadLatestVersion(*db_);
  if (!latest) return latest.error();
  return loadVersion(*latest, upgrades);
}
Error Store::LoadVersion(int64_t version) { return loadVersion(version, nullptr); }
Error Store::LoadVersionAndUpgrade(int64_t version, const types::StoreUpgrades* upgrades) {
  return loadVersion(version, upgrades);
}

// Everything in the store loop works on local tables, so an error there leaves stores_,
// removalMap_ and lastCommitInfo_ as they were. A null upgrades means a plain load.
Error Store::loadVersion(int64_t ver, const types::StoreUpgrades* upgrades) {
  logger_->Debug("loadVersion", {LogField{"ver", std::to_string(ver)}});
  auto info = std::make_shared<commitinfo::CommitInfo>();
  std::map<std::string, types::CommitID> infos;
  // Version 0 has no commit info. The map stays empty, every store gets the default ID of version
  // 0, and so the mismatch check below passes for new trees.
  if (ver != 0) {
    auto ci = GetCommitInfo(ver);
    if (!ci) return ci.error();
    *info = std::move(*ci);
    for (const auto& si : info->StoreInfos) infos[si.Name] = si.CommitId;
  }
  auto idOf = [&](const std::string& name) {
    auto it = infos.find(name);
    return it == infos.end() ? types::CommitID{} : it->second;
  };
  // Versions above the latest complete one are leftovers of an unfinished
  // commit or rollback; only a load of the latest version discards them.
  auto latest = ReadLatestVersion(*db_);
  if (!latest) return latest.error();
  // -1 switches repair off. With latest 10, loading 10 gives 10 and a tree that already saved 11
  // is trimmed; loading 7 gives -1 and versions 8 to 10 stay. An empty home gives 0, which still
  // repairs.
  const int64_t repairVersion = ver == *latest ? ver : -1;

  // Name order always, so that loading is deterministic.
  std::vector<types::StoreKeyRef> keys;
  for (const auto& [k, p] : storesParams_) keys.push_back(p.key);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a->Name() < b->Name(); });

  StoreTable newStores;
  std::set<const types::StoreKey*> newRemoval;
  for (const auto& key : keys) {
    // A copy, so that the initial version set for an upgrade applies to this load and does not
    // stay in storesParams_.
    storeParams params = storesParams_.at(key.get());
    const std::string& name = key->Name();
    types::CommitID id = idOf(name);
    logger_->Debug("loadVersion commitID", {LogField{"key", key->String()}, LogField{"ver", std::to_string(ver)},
                                            LogField{"hash", core::HexLower(id.Hash)}});
    const std::string oldName = types::RenamedFrom(upgrades, name);
    // The commit info of ver does not know a store that is added or renamed now, so it skips the
    // mismatch check. With ver 10 its initial version becomes 11, in step with the next commit of
    // the others.
    if (upgrades && (types::IsAdded(upgrades, name) || !oldName.empty())) {
      params.initialVersion = static_cast<uint64_t>(ver + 1);
    } else if (params.typ == types::StoreType::StoreTypeVARNEL && id.Version != ver) {
      // A tree mounted without being declared as an addition has no entry and so version 0: at ver
      // 10 the text reads expected 10, got 0.
      return errors::Newf(
          "version of store {} mismatch root store's version; expected {} got {}; new stores should be added using "
          "StoreUpgrades",
          name, ver, id.Version);
    }
    auto loaded = loadCommitStoreFromParams(key, id, params, repairVersion);
    if (!loaded) return errors::Wrap(loaded.error(), "failed to load store");
    // A tree whose root differs from what the commit info recorded would
    // give a wrong app hash from here on: a damaged database.
    if (params.typ == types::StoreType::StoreTypeVARNEL && id.Version > 0 && id.Version == ver) {
      const Bytes got = loaded->base->LastCommitID().Hash;
      if (got != id.Hash) {
        return errors::Newf("store {} at version {} has root hash {}, but the commit info records {}", name, ver,
                            core::HexLower(got), core::HexLower(id.Hash));
      }
    }
    auto& entry = newStores[key.get()] = std::move(*loaded);

    // The loop walks mounted keys, so a store to be deleted must still be mounted. It is emptied
    // but stays in the table; its key in the removal set makes Restore leave it out of the commit
    // info.
    if (types::IsDeleted(upgrades, name)) {
      if (auto kv = std::dynamic_pointer_cast<types::KVStore>(entry.base)) {
        if (Error e = deleteKVStore(*kv)) return errors::Wrapf(e, "failed to delete store {}", name);
      }
      newRemoval.insert(key.get());
    } else if (!oldName.empty()) {
      // The old name need not be mounted, so a key is made for it here. In the root database a
      // rename of bank to bank2 reads s/k:bank/ and writes s/k:bank2/. The loaded entry keeps this
      // key alive, and with it the raw pointer used in the table and the removal set.
      types::StoreKeyRef oldKey = types::NewKVStoreKey(oldName);
      storeParams oldParams{oldKey, params.db, params.typ, 0};
      auto old = loadCommitStoreFromParams(oldKey, idOf(oldName), oldParams, repairVersion);
      if (!old) return errors::Wrapf(old.error(), "failed to load old store {}", oldName);
      auto oldKV = std::dynamic_pointer_cast<types::KVStore>(old->base);
      auto newKV = std::dynamic_pointer_cast<types::KVStore>(entry.base);
      if (oldKV && newKV) {
        if (Error e = moveKVStoreData(*oldKV, *newKV)) {
          return errors::Wrapf(e, "failed to move store {} -> {}", oldName, name);
        }
      }
      newStores[oldKey.get()] = std::move(*old);
      newRemoval.insert(oldKey.get());
    }
  }

  // Fresh cache views over the new stores: a view made over a store of an
  // earlier load would serve that store's values.
  if (interBlockCache_) {
    interBlockCache_->Reset();
    for (auto& [k, s] : newStores) {
      if (s.typ != types::StoreType::StoreTypeVARNEL) continue;
      auto kv = std::dynamic_pointer_cast<types::CommitKVStore>(s.base);
      // Only the store field gets the cache view. The base field stays the bare tree, which
      // snapshots, rollback and getCommitStore work on, while GetKVStore and the branches go
      // through the view.
      s.store = interBlockCache_->GetStoreCache(s.key, kv);
    }
  }

  lastCommitInfo_.store(std::move(info));
  {
    std::unique_lock lk(storesMu_);
    // Stores handed out earlier are held by shared pointer and live on, but they belong to the old
    // table. Callers have to fetch them again after a load.
    stores_ = std::move(newStores);
  }
  removalMap_ = std::move(newRemoval);
  // An error from here is returned with the new table already in place, unlike the errors above.
  return pruningManager_->LoadSnapshotHeights(*db_);
}

// A key of the wrong class comes back as an error, an unsupported store type as a panic. A
// repairVersion below 0 opens a tree without trimming it.
Result<Store::loadedStore> Store::loadCommitStoreFromParams(const types::StoreKeyRef& key, const types::CommitID& id,
                                                            const storeParams& params, int64_t repairVersion) {
  std::shared_ptr<db::DB> prefixDB = storeDB(params);
  loadedStore out{key, params.typ, nullptr, nullptr};
  switch (params.typ) {
    case types::StoreType::StoreTypeMulti:
      throw errors::Panic("recursive MultiStores not yet supported");
    case types::StoreType::StoreTypeDB:
      out.base = std::make_shared<commitForwarder<Bytes, commitDBStoreAdapter>>(
          std::make_shared<commitDBStoreAdapter>(prefixDB), "commitDBStoreAdapter");
      break;
    case types::StoreType::StoreTypeVARNEL: {
      // Kept as a lambda because the repair may have to open the tree a second time, after its
      // records are wiped.
      auto load = [&]() {
        return ::framework::store::varnel::LoadStoreWithOpts(
            prefixDB, logger_, key, id, params.initialVersion, varnelCacheSize_, varnelDisableFastNode_,
            {::varnel::AsyncPruningOption(!varnelSyncPruning_)});
      };
      auto tree = load();
      if (!tree) return errors::Fail(tree.error());
      if (repairVersion >= 0) {
        auto latest = (*tree)->LatestSavedVersion();
        if (!latest) return errors::Fail(latest.error());
        // A recorded tree keeps its recorded version: at 10 with 12 saved, 11 and 12 go. For an
        // unrecorded tree the repair version is a first bound: at 10 with 8 saved nothing is
        // trimmed, with 11 saved the loop below looks for the version to keep.
        int64_t keep = id.Version > 0 ? id.Version : repairVersion;
        if (*latest > keep) {
          if (id.Version <= 0) {
            // Not in the commit info: keep only what a complete version could
            // have written (a store deleted earlier and added again).
            keep = 0;
            // With versions 3, 4 and 11 and repairVersion 10 this ends at 4. With 11 alone it
            // stays 0, and the tree is wiped and opened again.
            for (int64_t v : (*tree)->GetAllVersions()) {
              if (v <= repairVersion) keep = std::max(keep, v);
            }
          }
          logger_->Info("discarding tree versions of an unfinished commit",
                        {LogField{"store", key->Name()}, LogField{"above", std::to_string(keep)},
                         LogField{"latest", std::to_string(*latest)}});
          if (keep > 0) {
            if (Error e = (*tree)->LoadVersionForOverwriting(keep)) return errors::Fail(e);
          } else {
            // Drops the shared pointer inside the Result, so that this tree is let go before its
            // records are deleted under it.
            tree->reset();
            if (Error e = wipe(*prefixDB)) return errors::Fail(e);
            tree = load();
            if (!tree) return errors::Fail(tree.error());
          }
        }
      }
      out.base = std::move(*tree);
      break;
    }
    case types::StoreType::StoreTypeTransient:
      // MountStoreWithDB accepts any pairing of key and type, so the key class is checked here,
      // when the store is made.
      if (!dynamic_cast<const types::TransientStoreKey*>(key.get())) {
        return errors::Fail(errors::Newf("unexpected key type for a TransientStoreKey; got: {}, {}", key->String(),
                                         keyTypeName(*key)));
      }
      out.base = std::make_shared<commitForwarder<Bytes, transient::Store>>(transient::NewStore(), "transient.Store");
      break;
    case types::StoreType::StoreTypeMemory:
      if (!dynamic_cast<const types::MemoryStoreKey*>(key.get())) {
        return errors::Fail(errors::Newf("unexpected key type for a MemoryStoreKey; got: {}, {}", key->String(),
                                         keyTypeName(*key)));
      }
      // Like the transient and object stores, this one is made new at each load. Its contents do
      // not survive the reload that ends a rollback or a discarded restore.
      out.base = std::make_shared<commitForwarder<Bytes, mem::Store>>(mem::NewStore(), "mem.Store");
      break;
    case types::StoreType::StoreTypeObject:
      if (!dynamic_cast<const types::ObjectStoreKey*>(key.get())) {
        return errors::Fail(errors::Newf("unexpected key type for a ObjectStoreKey; got: {}, {}", key->String(),
                                         keyTypeName(*key)));
      }
      out.base = std::make_shared<commitForwarder<types::Object, transient::ObjStore>>(transient::NewObjStore(),
                                                                                       "transient.ObjStore");
      break;
    default:
      throw errors::Panic(fmt::format("unrecognized store type {}", types::String(params.typ)));
  }
  out.store = out.base;
  return out;
}

// Loading and wiping both take their view from here, so a wipe covers exactly what a load opened.
// The slash after the name keeps store acc apart from acc2. A database given at mounting uses a
// fixed prefix without the name.
std::shared_ptr<db::DB> Store::storeDB(const storeParams& params) const {
  return params.db ? dbadapter::NewPrefixDB(params.db, Bytes("s/_/"))
                   : dbadapter::NewPrefixDB(db_, fmt::format("s/k:{}/", params.key->Name()));
}

// The names must be those of trees that had no saved version before the restore, as Restore
// collects them, since all their records are deleted. If a wipe fails, the trees stay out of the
// table until a later load succeeds.
Error Store::discardRestoredTrees(const std::set<std::string>& names) {
  std::vector<std::shared_ptr<db::DB>> dbs;
  {
    // The trees go first, so that nothing of theirs runs while their data
    // is wiped; the cache views over them go with them.
    std::unique_lock lk(storesMu_);
    for (const auto& name : names) {
      auto k = keysByName_.find(name);
      if (k == keysByName_.end()) continue;
      stores_.erase(k->second.get());
      if (auto p = storesParams_.find(k->second.get()); p != storesParams_.end()) dbs.push_back(storeDB(p->second));
    }
  }
  if (interBlockCache_) interBlockCache_->Reset();
  for (const auto& d : dbs) {
    if (Error e = wipe(*d)) return e;
  }
  // Opens the wiped trees again as empty ones. The load takes storesMu_ exclusively itself, so the
  // lock above has to be released by now.
  return LoadLatestVersion();
}

Result<commitinfo::CommitInfo> Store::GetCommitInfo(int64_t version) {
  auto raw = db_->Get(fmt::format(commitInfoKeyFmt, version));
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), "failed to get commit info"));
  // A missing record is an error and not an empty info, so a load cannot go on with a version that
  // has no commit info.
  if (!*raw) return errors::Fail(errors::New("no commit info found"));
  auto ci = commitinfo::UnmarshalCommitInfo(**raw);
  if (!ci) return errors::Fail(errors::Wrap(ci.error(), "failed unmarshal commit info"));
  return std::move(*ci);
}

Result<commitinfo::Timestamp> Store::CommitTimestamp(int64_t version) {
  uint64_t gen;
  {
    std::lock_guard lk(commitTimesMu_);
    if (auto it = commitTimes_.find(version); it != commitTimes_.end()) return it->second;
    // Taken under the same lock as the miss, because the database read below runs unlocked. If the
    // read starts at generation 4 and a rollback makes it 5 meanwhile, the value is returned but
    // not cached, so a stale time cannot stay under a rewritten version.
    gen = commitTimesGen_;
  }
  auto ci = GetCommitInfo(version);
  if (!ci) return errors::Fail(ci.error());
  std::lock_guard lk(commitTimesMu_);
  if (gen == commitTimesGen_) {
    // Emptying the whole map at 1024 entries bounds its size without tracking use. If another
    // thread has cached the version in the meantime, emplace keeps that entry.
    if (commitTimes_.size() >= 1024) commitTimes_.clear();
    commitTimes_.emplace(version, ci->Timestamp);
  }
  return ci->Timestamp;
}

// The write comes before the clearing. The other way round, a reader could cache the old timestamp
// between the two steps, under the new generation.
void Store::flushMetadataAndForget(int64_t version, const commitinfo::CommitInfo* info) {
  flushMetadata(*db_, logger_, version, info);
  std::lock_guard lk(commitTimesMu_);
  commitTimes_.clear();
  ++commitTimesGen_;
}

// Two passes over the stores with the metadata write between them: the first only checks and
// gathers the commit info, the second deletes versions. An error in the first changes nothing; one
// in the second is reported even if the reload succeeds.
Error Store::RollbackToVersion(int64_t target) {
  if (target <= 0) return errors::Newf("invalid rollback height target: {}", target);
  // Every tree must hold the target before anything changes.
  commitinfo::CommitInfo ci;
  ci.Version = target;
  for (const loadedStore* s : sortedStores()) {
    if (isEphemeral(s->typ)) continue;
    if (s->typ != types::StoreType::StoreTypeVARNEL) {
      // A raw database store is not rolled back: its current commit ID is recorded and the second
      // pass skips it.
      ci.StoreInfos.push_back({s->key->Name(), s->base->LastCommitID()});
      continue;
    }
    TreeStore& tree = mustTree(s->base, *s->key);
    auto view = tree.GetImmutable(target);
    if (!view) {
      return errors::Wrapf(view.error(), "cannot roll back store {} to version {}", s->key->Name(), target);
    }
    // Also what would refuse the deletion of the later versions (an
    // exporter holding one), so that a refusal changes nothing.
    if (Error e = tree.CheckOverwritable(target)) {
      return errors::Wrapf(e, "cannot roll back store {} to version {}", s->key->Name(), target);
    }
    // The hash is that of the tree at the target, not of its present state. The load at the end
    // compares it with the root hash it finds and refuses a difference.
    ci.StoreInfos.push_back({s->key->Name(), types::CommitID{target, (*view)->LastCommitID().Hash}});
  }
  // The target is recorded first: from here a crash or a failure leaves it
  // the latest version, and loading it trims every tree to it.
  flushMetadataAndForget(target, &ci);
  for (const loadedStore* s : sortedStores()) {
    if (s->typ != types::StoreType::StoreTypeVARNEL) continue;
    if (Error e = mustTree(s->base, *s->key).LoadVersionForOverwriting(target)) {
      // Something came up after the checks (an export started): the running
      // stores must not stay half rolled back. Load what is on disk, which
      // trims every tree to the recorded target where it can.
      Error failed = errors::Wrapf(e, "failed to roll back store {}", s->key->Name());
      // The error text is built before this call, because the load replaces stores_, which s
      // points into. The loop cannot go on afterwards for the same reason.
      if (Error le = LoadLatestVersion()) {
        return errors::Wrapf(failed, "reloading the stores failed too ({})", le.Message());
      }
      return failed;
    }
  }
  // The trees are trimmed by now; the reload brings the commit info in memory and the cache views
  // to the target too.
  return LoadLatestVersion();
}

// ---- accessors -------------------------------------------------------------------------

std::shared_ptr<types::CommitStore> Store::getCommitStore(const types::StoreKey* key) {
  std::shared_lock lk(storesMu_);
  auto it = stores_.find(key);
  // Gives the bare store, not the cache view, and null for a key that is mounted but not loaded.
  return it == stores_.end() ? nullptr : it->second.base;
}

// Takes no lock, and the pointers lead into stores_, so they are good only until the table
// changes. The table is keyed by pointer, whose order can differ between runs; sorting by name
// makes commit infos and snapshots repeatable.
std::vector<const Store::loadedStore*> Store::sortedStores() const {
  std::vector<const loadedStore*> out;
  out.reserve(stores_.size());
  for (const auto& [k, s] : stores_) out.push_back(&s);
  std::stable_sort(out.begin(), out.end(),
                   [](const loadedStore* a, const loadedStore* b) { return a->key->Name() < b->key->Name(); });
  return out;
}

// Returns the bare store, without the cache view or the listener that GetKVStore puts over it.
std::shared_ptr<types::Store> Store::GetStore(const types::StoreKeyRef& key) {
  auto s = key ? getCommitStore(key.get()) : nullptr;
  if (!s) throw errors::Panic(fmt::format("store does not exist for key: {}", key ? key->Name() : ""));
  auto st = std::dynamic_pointer_cast<types::Store>(s);
  if (!st) throw errors::Panic(fmt::format("store with key {} is not Store", key->String()));
  return st;
}

std::shared_ptr<types::KVStore> Store::GetKVStore(const types::StoreKeyRef& key) {
  std::shared_ptr<types::CommitStore> s;
  if (key) {
    std::shared_lock lk(storesMu_);
    // The pointer is copied under the lock, so the store stays alive even if a load swaps the
    // table right after.
    if (auto it = stores_.find(key.get()); it != stores_.end()) s = it->second.store;
  }
  if (!s) throw errors::Panic(fmt::format("store does not exist for key: {}", key ? key->Name() : ""));
  auto kv = std::dynamic_pointer_cast<types::KVStore>(s);
  if (!kv) throw errors::Panic(fmt::format("store with key {} is not KVStore", key->String()));
  // The wrapper is made on each call, over the cache view. A store fetched before AddListeners was
  // called for its key stays without one.
  if (auto l = listeners_.find(key.get()); l != listeners_.end()) {
    return listenkv::NewStore(kv, key, l->second.second);
  }
  return kv;
}

// Listeners are not applied here: the listening wrapper is made only over a KVStore.
std::shared_ptr<types::ObjKVStore> Store::GetObjKVStore(const types::StoreKeyRef& key) {
  std::shared_ptr<types::CommitStore> s;
  if (key) {
    std::shared_lock lk(storesMu_);
    if (auto it = stores_.find(key.get()); it != stores_.end()) s = it->second.store;
  }
  if (!s) throw errors::Panic(fmt::format("store does not exist for key: {}", key ? key->Name() : ""));
  auto obj = std::dynamic_pointer_cast<types::ObjKVStore>(s);
  if (!obj) throw errors::Panic(fmt::format("store with key {} is not ObjKVStore", key->String()));
  return obj;
}

// An unknown name gives null where the getters by key panic; the tree lookup in Restore relies on
// this.
std::shared_ptr<types::Store> Store::GetStoreByName(std::string_view name) {
  const types::StoreKey* key = nullptr;
  {
    std::shared_lock lk(storesMu_);
    auto it = keysByName_.find(name);
    if (it == keysByName_.end()) return nullptr;
    key = it->second.get();
  }
  // Called after the block above has released storesMu_, because getCommitStore locks it again and
  // a shared_mutex must not be locked twice by one thread.
  return std::dynamic_pointer_cast<types::Store>(getCommitStore(key));
}

// ---- branching -------------------------------------------------------------------------

std::shared_ptr<types::CacheMultiStore> Store::branchOf(const StoreTable& table) {
  // The caller holds storesMu_ or passes a table of its own. A store with a listener that is not a
  // KVStore goes into the branch unwrapped.
  cachemulti::StoreMap m;
  m.reserve(table.size());
  for (const auto& [k, s] : table) {
    std::shared_ptr<types::CacheWrapper> store = s.store;
    if (auto l = listeners_.find(k); l != listeners_.end()) {
      if (auto kv = std::dynamic_pointer_cast<types::KVStore>(s.store)) {
        store = listenkv::NewStore(kv, s.key, l->second.second);
      }
    }
    m.emplace_back(s.key, std::move(store));
  }
  return cachemulti::NewStore(m);
}

std::shared_ptr<types::CacheMultiStore> Store::CacheMultiStore() {
  std::shared_lock lk(storesMu_);
  return branchOf(stores_);
}

std::shared_ptr<types::CacheWrapStore> Store::CacheWrap() { return CacheMultiStore(); }

Result<std::shared_ptr<types::CacheMultiStore>> Store::CacheMultiStoreWithVersion(int64_t version) {
  StoreTable table;
  {
    std::shared_lock lk(storesMu_);
    // The store fields are replaced below in this copy alone, so the running stores keep theirs
    // and the trees are read without the lock.
    table = stores_;
  }
  std::optional<std::set<std::string>> listed;  // names in that version's commit info, read on first need
  for (auto& [k, s] : table) {
    // Stores other than trees enter the branch in their present state, whatever version is asked
    // for.
    if (s.typ != types::StoreType::StoreTypeVARNEL) continue;
    TreeStore& tree = mustTree(s.base, *s.key);
    auto view = tree.GetImmutable(version);
    if (view) {
      s.store = std::move(*view);
      continue;
    }
    if (!listed) {
      auto ci = GetCommitInfo(version);
      if (!ci) return errors::Fail(ci.error());
      listed.emplace();
      for (const auto& si : ci->StoreInfos) listed->insert(si.Name);
    }
    // A view can be missing for two reasons. A store listed in that commit info existed then, so
    // its data is gone or unreadable and the call fails. One added at version 11 is not listed at
    // 10 and is served as empty.
    if (listed->count(s.key->Name())) return errors::Fail(view.error());
    // Added after that version: it was empty then.
    s.store = std::make_shared<commitForwarder<Bytes, commitDBStoreAdapter>>(
        std::make_shared<commitDBStoreAdapter>(db::NewMemDB()), "commitDBStoreAdapter");
  }
  return branchOf(table);
}

// ---- listeners -------------------------------------------------------------------------

void Store::AddListeners(const std::vector<types::StoreKeyRef>& keys) {
  for (const auto& k : keys) {
    // A key that already has a listener keeps it, so a repeated call does not lose what was
    // gathered. The entry holds the key itself, which keeps the raw pointer used for lookup valid.
    if (!k || listeners_.count(k.get())) continue;
    listeners_[k.get()] = {k, types::NewMemoryListener()};
  }
}

bool Store::ListeningEnabled(const types::StoreKeyRef& key) { return key && listeners_.count(key.get()) > 0; }

std::vector<types::StoreKVPair> Store::PopStateCache() {
  std::vector<types::StoreKVPair> out;
  for (auto& [k, l] : listeners_) {
    auto pairs = l.second->PopStateCache();
    std::move(pairs.begin(), pairs.end(), std::back_inserter(out));
  }
  // The listeners are keyed by pointer, so their order is not repeatable; sorting by store name
  // fixes that. The sort has to be stable to keep the pairs of one store in the order its listener
  // gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const types::StoreKVPair& a, const types::StoreKVPair& b) { return a.StoreKey < b.StoreKey; });
  return out;
}

}  // namespace framework::store::rootmulti
