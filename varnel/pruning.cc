// Deletion of versions: pruning old versions, deleting versions above a
// point, and the background pruning task.
#include <fmt/format.h>

#include <algorithm>

#include "varnel/iterator.h"
#include "varnel/keyformat.h"
#include "varnel/nodedb.h"

namespace varnel {

namespace errors = framework::errors;
using framework::core::LogField;

// The root keys of the two most recently looked-up versions.
struct NodeDB::RootkeyCache {
  // -1 marks a slot that has not been filled. A version found without a root key is cached as an
  // empty optional.
  int64_t versions[2] = {-1, -1};
  OptBytes rootKeys[2];
  int next = 0;

  Result<OptBytes> getRootKey(NodeDB& ndb, int64_t version) {
    for (int i = 0; i < 2; ++i) {
      if (versions[i] == version) return rootKeys[i];
    }
    auto rk = ndb.GetRoot(version);
    if (!rk) return rk;
    versions[next] = version;
    rootKeys[next] = *rk;
    // The slots are replaced in turn, which suits deletion in ascending order. Deleting version 5
    // loads 5 and 6; deleting 6 finds 6 and puts 7 in the place of 5. Failed lookups are not
    // cached.
    next = (next + 1) % 2;
    return rk;
  }
};

Error NodeDB::traverseOrphans(int64_t earlier, int64_t later, const std::function<Error(const NodePtr&)>& cb) {
  RootkeyCache cache;
  return traverseOrphansWithRootkeyCache(cache, earlier, later, cb);
}

// Calls cb for each node of the earlier tree that the later one no longer uses, by walking both
// trees in the same order. Say a, b, c are saved at version 1 and only c changes at version 2:
// leaves a and b are shared, and the old root, the old inner node and the old leaf c are reported.
Error NodeDB::traverseOrphansWithRootkeyCache(RootkeyCache& cache, int64_t earlier, int64_t later,
                                              const std::function<Error(const NodePtr&)>& cb) {
  auto curKey = cache.getRootKey(*this, later);
  if (!curKey) return curKey.error();
  auto prevKey = cache.getRootKey(*this, earlier);
  if (!prevKey) return prevKey.error();
  // The pointer has no owner and will not delete this object; it suits only iterators that end
  // with this call.
  auto self = std::shared_ptr<NodeDB>(std::shared_ptr<NodeDB>{}, this);  // non-owning
  auto curIter = NodeIterator::New(framework::core::View(*curKey), self);
  if (!curIter) return curIter.error();
  auto prevIter = NodeIterator::New(framework::core::View(*prevKey), self);
  if (!prevIter) return prevIter.error();
  NodeIterator& c = **curIter;
  NodeIterator& p = **prevIter;

  NodePtr pending;
  while (p.Valid()) {
    while (!pending && c.Valid()) {
      const NodePtr& n = c.GetNode();
      // Nodes newer than the earlier version cannot occur in its tree, so the walk goes on into
      // their children. An older node is shared with its whole subtree: it becomes pending and its
      // subtree is skipped.
      if (n->nodeKey->version > earlier) {
        c.Next(false);
      } else {
        pending = n;
        c.Next(true);
      }
    }
    // Must come before cb: if the later tree stopped on a read failure, its remaining shared nodes
    // would be unknown and nodes still in use would be reported as orphans.
    if (Error e = c.Error()) return e;
    const NodePtr q = p.GetNode();
    // The shared node is reached in the earlier tree as well, so its subtree is skipped there too
    // and the next shared node can be looked for.
    if (pending && pending->hash == q->hash) {
      p.Next(true);
      pending.reset();
    } else {
      if (Error e = cb(q)) return e;
      p.Next(false);
    }
  }
  // A node of the earlier version that cannot be read would leave orphans
  // behind while the deletion reports success: report it.
  return p.Error();
}

// Pruning writes go through here or through saveNodeFromPruning, so that waitCommitting() comes
// before each use of batch_.
Error NodeDB::deleteFromPruning(BytesView dbKey) {
  waitCommitting();
  return batch_->Delete(dbKey);
}

Error NodeDB::saveNodeFromPruning(const NodePtr& node) {
  waitCommitting();
  std::string buf;
  buf.reserve(node->encodedSize());
  if (Error e = node->writeBytes(&buf)) return e;
  return batch_->Set(nodeDBKey(node->nodeKey->GetKey()), buf);
}

Error NodeDB::deleteVersion(int64_t version, RootkeyCache& cache) {
  auto rootKey = cache.getRootKey(*this, version);
  OptBytes rk;
  // A missing version is logged and treated as one without a root, so that a gap does not stop the
  // pruning of later versions.
  if (!rootKey) {
    if (!errors::Is(rootKey.error(), ErrVersionDoesNotExist)) return rootKey.error();
    logger_->Error("Error while pruning, moving on the the next version in the store",
                   {LogField{"version missing", std::to_string(version)},
                    LogField{"next version", std::to_string(version + 1)}, LogField{"err", rootKey.error().Message()}});
  } else {
    rk = *rootKey;
  }
  if (rk) {
    Error e = traverseOrphansWithRootkeyCache(cache, version, version + 1, [&](const NodePtr& orphan) -> Error {
      // Copied because the nonce may be changed below, while the node itself may be shared.
      NodeKey nk = *orphan->nodeKey;
      if (nk.nonce == 0 && !orphan->isLegacy) {
        if (Error de = deleteFromPruning(legacyNodeKey(orphan->hash))) return de;
      }
      // A root of an earlier version moved to nonce 0 when that version went.
      if (nk.nonce == 1 && nk.version < version) nk.nonce = 0;
      if (orphan->isLegacy) return deleteFromPruning(legacyNodeKey(orphan->hash));
      return deleteFromPruning(nodeDBKey(nk.GetKey()));
    });
    if (e && !errors::Is(e, ErrVersionDoesNotExist)) return e;
  }
  Bytes ownRoot = GetRootKey(version);
  // If the version's root lies elsewhere, or it has none, the record under its own root key is not
  // a node of its tree and the traversal does not delete it.
  if (!rk || *rk != ownRoot) {
    if (Error e = deleteFromPruning(nodeDBKey(ownRoot))) return e;
  }
  auto nextKey = cache.getRootKey(*this, version + 1);
  if (!nextKey) {
    if (!errors::Is(nextKey.error(), ErrVersionDoesNotExist)) return nextKey.error();
    return Error();
  }
  // Version + 1 was saved without changes and uses this version's root. If versions 5 and 6 share
  // the root (5, 1), the node is written again as (5, 0) and the record (5, 1) is deleted.
  if (*nextKey && **nextKey == ownRoot) {
    auto root = GetNode(ownRoot);
    if (!root) return root.error();
    // The moved copy is written before the entry goes, so that a write cut
    // anywhere leaves the root of version + 1 reachable. The cached node is
    // shared with readers and is not changed.
    auto moved = std::make_shared<Node>(**root);
    moved->nodeKey = NodeKey{version, 0};
    moved->leftNode.reset();
    moved->rightNode.reset();
    if (Error e = saveNodeFromPruning(moved)) return e;
    if (Error e = deleteFromPruning(nodeDBKey(ownRoot))) return e;
  }
  return Error();
}

// With AsyncPruning this only records the request for startPruning. A returned error comes from an
// earlier background run; the new request is recorded all the same and replaces one still waiting.
Error NodeDB::DeleteVersionsTo(int64_t toVersion) {
  if (!opts_.AsyncPruning) return deleteVersionsTo(toVersion);
  std::unique_lock<std::shared_mutex> l(mtx_);
  // Background failures would otherwise never reach anyone: answer the
  // last one to the next request.
  Error last = std::exchange(lastPruningError_, Error());
  pruneVersion_ = toVersion;
  return last;
}

Error NodeDB::deleteVersionsTo(int64_t toVersion) {
  auto legacy = getLegacyLatestVersion();
  if (!legacy) return legacy.error();
  // Legacy versions are deleted only as a whole. If they reach up to 100, a request for 50
  // succeeds without deleting anything, and one for 100 or more removes them all.
  if (*legacy > toVersion) return Error();
  auto first = getFirstVersion();
  if (!first) return first.error();
  auto latest = getLatestVersion();
  if (!latest) return latest.error();
  // The latest version must stay, because deleting a version compares it with the next one. With
  // latest version 10, the highest allowed toVersion is 9.
  if (*latest <= toVersion) {
    return errors::Newf("latest version {} is less than or equal to toVersion {}", *latest, toVersion);
  }
  int64_t from = *first;
  {
    // The reader check and the update of deletingTo_ share one lock, so no change made under mtx_
    // can fall between them.
    std::unique_lock<std::shared_mutex> l(mtx_);
    for (auto it = versionReaders_.lower_bound(from); it != versionReaders_.end() && it->first <= toVersion; ++it) {
      if (it->second > 0) {
        return errors::Newf("unable to delete version {} with {} active readers", it->first, it->second);
      }
    }
    // From here on these versions are gone for readers, before any of
    // their records is.
    deletingTo_ = std::max(deletingTo_, toVersion);
  }
  if (*legacy >= from) {
    // A failure is returned rather than logged: going on would report
    // success with legacy records left behind.
    if (Error e = deleteLegacyVersions(*legacy)) return errors::WithCause("Error deleting legacy versions: " + e.Message(), e);
    auto f = getFirstNonLegacyVersion();
    if (!f) return f.error();
    from = *f;
    resetLegacyLatestVersion(-1);
  }
  RootkeyCache cache;
  // Ascending order matters, since each version is compared with its successor. The first version
  // moves on after each success, so if 4 fails in a run from 3 to 5, the next run starts at 4.
  for (int64_t v = from; v <= toVersion; ++v) {
    if (Error e = deleteVersion(v, cache)) return e;
    resetFirstVersion(v + 1);
  }
  return Error();
}

int64_t NodeDB::deletingTo() {
  std::shared_lock<std::shared_mutex> l(mtx_);
  return deletingTo_;
}

// Works in three passes: nodes of the last legacy version that its successor no longer uses, then
// the stored orphan records, then the legacy root records.
Error NodeDB::deleteLegacyVersions(int64_t legacyLatestVersion) {
  Error e = traverseOrphans(legacyLatestVersion, legacyLatestVersion + 1, [&](const NodePtr& orphan) {
    return deleteFromPruning(legacyNodeKey(orphan->hash));
  });
  if (e) return e;
  e = traversePrefix(legacyOrphanKeyFormat().Key(), [&](BytesView k, BytesView v) -> Error {
    if (Error de = deleteFromPruning(k)) return de;
    auto segs = legacyOrphanKeyFormat().ScanBytes(k);
    if (segs.size() < 2) return errors::Newf("invalid legacy orphan key {}", framework::core::HexLower(k));
    auto be = [](BytesView b) {
      uint64_t u = 0;
      // Reads big-endian, so the bytes 01 02 give 258. The cast stops a char of 0x80 or more from
      // being sign-extended over the higher bits.
      for (char c : b) u = (u << 8) | static_cast<uint8_t>(c);
      return static_cast<int64_t>(u);
    };
    int64_t last = be(segs[0]), firstV = be(segs[1]);
    // A node that was alive in the last legacy version is left to the first pass, which knows
    // whether the next version still uses it. With 100 as the last legacy version, a lifetime of
    // 60 to 80 deletes the node here, while 60 to 100 deletes only the record.
    if (!(firstV <= legacyLatestVersion && legacyLatestVersion <= last)) return deleteFromPruning(legacyNodeKey(v));
    return Error();
  });
  if (e) return e;
  return traversePrefix(legacyRootKeyFormat().Key(), [&](BytesView k, BytesView) { return deleteFromPruning(k); });
}

Error NodeDB::deleteLegacyNodes(int64_t version, BytesView nk) {
  auto n = GetNode(nk);
  if (!n) return n.error();
  // A node older than version belongs to an earlier version that is kept, and so does its whole
  // subtree, so the recursion stops here.
  if ((*n)->nodeKey->version < version) return Error();
  if (!(*n)->leftNodeKey.empty()) {
    if (Error e = deleteLegacyNodes(version, (*n)->leftNodeKey)) return e;
  }
  if (!(*n)->rightNodeKey.empty()) {
    if (Error e = deleteLegacyNodes(version, (*n)->rightNodeKey)) return e;
  }
  return batch_->Delete(legacyNodeKey(nk));
}

Error NodeDB::DeleteVersionsFrom(int64_t fromVersion) {
  auto latest = getLatestVersion();
  if (!latest) return latest.error();
  if (*latest < fromVersion) return Error();
  if (Error e = checkNoReadersFrom(fromVersion)) return e;
  auto legacy = getLegacyLatestVersion();
  if (!legacy) return legacy.error();
  int64_t start = fromVersion;
  if (*legacy >= fromVersion) {
    // The upper bound is exclusive, hence the + 1. With legacy versions up to 100, latest version
    // 120 and fromVersion 95, this part covers 95 to 100 and the range below 101 to 120.
    Bytes lo = legacyRootKey(fromVersion), hi = legacyRootKey(*legacy + 1);
    Error e = traverseRange(BytesView(lo), BytesView(hi), [&](BytesView k, BytesView v) -> Error {
      int64_t u = static_cast<int64_t>(legacyRootKeyFormat().ScanUint64(k, 0));
      if (!v.empty()) {
        if (Error de = deleteLegacyNodes(u, v)) return de;
      }
      return batch_->Delete(k);
    });
    if (e) return e;
    resetLegacyLatestVersion(0);
    start = *legacy + 1;
  }
  // Node keys start with the version that created the node, and a kept version cannot refer to a
  // newer node, so the whole key range can go without walking any tree.
  Bytes lo = versionPrefixKey(start), hi = versionPrefixKey(*latest + 1);
  Error e = traverseRange(BytesView(lo), BytesView(hi), [&](BytesView k, BytesView) -> Error {
    return batch_->Delete(k);
  });
  if (e) return e;
  resetLatestVersion(fromVersion - 1);
  return Error();
}

Error NodeDB::checkNoReadersFrom(int64_t fromVersion) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  // There is no upper bound, unlike in deleteVersionsTo, because everything from fromVersion on is
  // deleted. Entries with a count of zero do not block.
  for (auto it = versionReaders_.lower_bound(fromVersion); it != versionReaders_.end(); ++it) {
    if (it->second > 0) {
      return errors::Newf("unable to delete version {} with {} active readers", it->first, it->second);
    }
  }
  return Error();
}

bool NodeDB::sleepOrCancel(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> l(cancelMtx_);
  // Returns true if cancelled, at once if that has already happened. The predicate keeps a
  // spurious wake-up from ending the sleep early.
  return cancelCv_.wait_for(l, d, [this] { return cancelled_; });
}

void NodeDB::startPruning() {
  for (;;) {
    {
      std::lock_guard<std::mutex> l(cancelMtx_);
      if (cancelled_) return;
    }
    int64_t pv;
    {
      std::unique_lock<std::shared_mutex> l(mtx_);
      // Copied so that the lock is free during the deletion: deleteVersionsTo locks mtx_ itself,
      // and a second lock on the same thread would deadlock. 0 means that no request is waiting.
      pv = pruneVersion_;
    }
    if (pv == 0) {
      if (sleepOrCancel(opts_.PruningIdleSleep)) return;
      continue;
    }
    if (Error e = deleteVersionsTo(pv)) {
      logger_->Error("Error while pruning", {LogField{"err", e.Message()}});
      {
        std::unique_lock<std::shared_mutex> l(mtx_);
        // pruneVersion_ stays set, so the request is tried again after the sleep.
        lastPruningError_ = e;
      }
      if (sleepOrCancel(opts_.PruningRetrySleep)) return;
      continue;
    }
    std::unique_lock<std::shared_mutex> l(mtx_);
    // A higher request may have arrived during the run. If 50 was pruned and 60 now waits, 60 is
    // kept for the next round; a lower or equal one is already fulfilled.
    if (pruneVersion_ <= pv) pruneVersion_ = 0;
    lastPruningError_ = Error();
  }
}

}  // namespace varnel
