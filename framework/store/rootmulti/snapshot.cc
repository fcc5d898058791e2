// State snapshots of the root multistore: the tree stores of one version
// written as snapshot items, and items imported back into an empty home.
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/store/rootmulti/kinds.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/snapshots/multistore_snapshot.h"
#include "framework/store/snapshots/types/errors.h"
#include "framework/store/types/records.h"
#include "framework/store/varnel/store.h"

namespace framework::store::rootmulti {

namespace {

using core::LogField;
using TreeStore = ::framework::store::varnel::Store;
using types::ErrLogic;

bool isEphemeral(types::StoreType t) {
  return t == types::StoreType::StoreTypeTransient || t == types::StoreType::StoreTypeMemory ||
         t == types::StoreType::StoreTypeObject;
}

}  // namespace

Error Store::Snapshot(uint64_t height, snaptypes::ItemWriter& writer) {
  if (height == 0) return errors::Wrap(ErrLogic, "cannot snapshot height 0");
  if (height > static_cast<uint64_t>(GetLatestVersion(*db_))) {
    return errors::Wrapf(ErrLogic, "cannot snapshot future height {}", height);
  }

  // A copy of the table: commits may go on while the trees are exported.
  std::vector<loadedStore> table;
  {
    std::shared_lock lk(storesMu_);
    for (const loadedStore* s : sortedStores()) table.push_back(*s);
  }
  std::vector<snapshots::TreeStoreRef> trees;
  for (const auto& s : table) {
    const std::string& name = s.key->Name();
    // The base, not the inter-block cache view over it.
    if (auto tree = std::dynamic_pointer_cast<TreeStore>(s.base)) {
      trees.push_back({name, std::move(tree)});
      continue;
    }
    if (s.base && isEphemeral(s.typ)) continue;
    return errors::Wrapf(ErrLogic, "don't know how to snapshot store {:?} of type {}", name,
                         s.base ? storeTypeName(s.base.get()) : std::string("<nil>"));
  }
  return snapshots::SnapshotTreeStores(height, trees, writer, *logger_);
}

Result<snaptypes::SnapshotItem> Store::Restore(uint64_t height, uint32_t format, snaptypes::ItemReader& reader) {
  // The manager checks these too; a direct caller gets the same answers.
  if (format != snaptypes::CurrentFormat) {
    return errors::Fail(errors::Wrapf(snaptypes::ErrUnknownFormat, "snapshot format {}", format));
  }
  if (height == 0) return errors::Fail(errors::Wrap(ErrLogic, "cannot restore snapshot at height 0"));
  constexpr auto maxHeight = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (height > maxHeight) {
    return errors::Fail(
        errors::Wrapf(snaptypes::ErrInvalidMetadata, "snapshot height {} cannot exceed {}", height, maxHeight));
  }
  const auto version = static_cast<int64_t>(height);
  AbandonRestore();  // an earlier import nobody completed

  // Trees this restore may have written into. Only a tree with no saved
  // version is recorded: the importer refuses any other, and wiping it on
  // failure would destroy data that was there before.
  std::set<std::string> touched;
  auto lookup = [&](std::string_view name) -> std::shared_ptr<TreeStore> {
    auto tree = std::dynamic_pointer_cast<TreeStore>(GetStoreByName(name));
    if (!tree) return nullptr;
    auto latest = tree->LatestSavedVersion();
    if (latest && *latest == 0) touched.emplace(name);
    return tree;
  };
  auto fail = [&](Error err) -> Result<snaptypes::SnapshotItem> {
    if (!touched.empty()) {
      if (Error e = discardRestoredTrees(touched)) {
        logger_->Error("failed to discard a failed restore", {LogField{"err", e.Message()}});
        return errors::Fail(errors::Wrapf(err, "discarding the restored stores failed too ({})", e.Message()));
      }
    }
    return errors::Fail(std::move(err));
  };

  auto next = snapshots::RestoreTreeStores(height, reader, lookup, *logger_);
  if (!next) return fail(next.error());

  // The commit info of the height, from the stores as restored. Every tree
  // store must have been in the snapshot: one left at another version would
  // make a version that cannot be loaded and an app hash of nothing.
  commitinfo::CommitInfo ci;
  ci.Version = version;
  {
    std::shared_lock lk(storesMu_);
    for (const loadedStore* s : sortedStores()) {
      if (isEphemeral(s->typ) || removalMap_.count(s->key.get())) continue;
      types::CommitID id = s->base->LastCommitID();
      if (s->typ == types::StoreType::StoreTypeVARNEL && id.Version != version) {
        lk.unlock();
        return fail(errors::Wrapf(ErrLogic, "store {:?} is not in the snapshot", s->key->Name()));
      }
      ci.StoreInfos.push_back(commitinfo::StoreInfo{s->key->Name(), std::move(id)});
    }
  }
  // Recorded only by CompleteRestore, once the caller has read and checked
  // the rest of the stream.
  pendingRestore_ = pendingRestore{version, std::move(ci), std::move(touched)};
  return std::move(*next);
}

Error Store::CompleteRestore(uint64_t height) {
  if (!pendingRestore_ || pendingRestore_->version != static_cast<int64_t>(height)) {
    return errors::Wrapf(ErrLogic, "no restore pending at height {}", height);
  }
  pendingRestore p = std::move(*pendingRestore_);
  pendingRestore_.reset();
  flushMetadataAndForget(p.version, &p.info);
  return LoadLatestVersion();
}

void Store::AbandonRestore() {
  if (!pendingRestore_) return;
  pendingRestore p = std::move(*pendingRestore_);
  pendingRestore_.reset();
  if (Error e = discardRestoredTrees(p.touched)) {
    logger_->Error("failed to discard an abandoned restore", {LogField{"err", e.Message()}});
  }
}

}  // namespace framework::store::rootmulti
