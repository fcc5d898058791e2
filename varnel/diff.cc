/*
 * Computes the key changes between consecutive saved versions and can apply such a change set to a
 * tree. For each version, traverseStateChanges has extractStateChanges walk the old and the new
 * tree side by side, skipping the subtrees they share and merging the remaining leaves in key
 * order. The root of each version is carried over as the older side of the next step.
 * SaveChangeSet goes the other way, replaying pairs through Set and Remove and then saving a
 * version.
 */
#include "varnel/diff.h"

#include <algorithm>
#include <vector>

#include "varnel/changeset.pb.h"
#include "varnel/mutable_tree.h"

namespace varnel {

namespace errors = framework::errors;

namespace {

KVPair setPair(const Node& leaf) {
  KVPair p;
  p.set_key(leaf.key);
  if (leaf.value) p.set_value(*leaf.value);
  return p;
}

KVPair deletePair(const Node& leaf) {
  KVPair p;
  p.set_delete_(true);
  p.set_key(leaf.key);
  return p;
}

}  // namespace

// Drives the walk from the older tree while the newer one runs ahead by one shared subtree. Pairs
// reach the receiver as they are found, so an error may follow pairs already delivered.
Error extractStateChanges(const std::shared_ptr<NodeDB>& ndb, int64_t prevVersion, OptView prevRootKey,
                          OptView rootKey, const std::function<Error(const KVPair&)>& receiver) {
  auto curIter = NodeIterator::New(rootKey, ndb);
  if (!curIter) return curIter.error();
  auto prevIter = NodeIterator::New(prevRootKey, ndb);
  if (!prevIter) return prevIter.error();
  NodeIterator& cur = **curIter;
  NodeIterator& prev = **prevIter;

  NodePtr sharedNode;
  // Ascending, met since the last shared node; those before `next` are
  // delivered already. An index, not erasure from the front, keeps the walk
  // linear in the size of the change.
  std::vector<NodePtr> newLeaves;
  size_t next = 0;

  // Delivers the pending new leaves, then walks the newer tree up to its
  // next subtree that the older version also holds.
  auto advanceTreeA = [&]() -> Error {
    for (; next < newLeaves.size(); ++next) {
      if (Error e = receiver(setPair(*newLeaves[next]))) return e;
    }
    newLeaves.clear();
    next = 0;
    sharedNode.reset();
    while (cur.Valid()) {
      NodePtr node = cur.GetNode();
      // A node created at or before prevVersion is taken as shared with the older tree, so its
      // whole subtree is skipped. Newer inner nodes are descended into, and newer leaves are
      // collected.
      bool shared = node->nodeKey && node->nodeKey->version <= prevVersion;
      cur.Next(shared);
      if (shared) {
        sharedNode = std::move(node);
        break;
      }
      if (node->isLeaf()) newLeaves.push_back(std::move(node));
    }
    return Error();
  };

  if (Error e = advanceTreeA()) return e;
  while (prev.Valid()) {
    NodePtr node = prev.GetNode();
    // The two trees may hold separate objects for one node, so equal hashes count as a match too.
    // On a match, the pending new leaves all sort before the shared subtree, so advanceTreeA can
    // deliver them without breaking key order.
    bool shared = sharedNode && (node == sharedNode || node->hash == sharedNode->hash);
    prev.Next(shared);
    if (shared) {
      if (Error e = advanceTreeA()) return e;
      continue;
    }
    if (!node->isLeaf()) continue;
    // An orphaned leaf: new leaves below it are insertions; an equal key is
    // an update; otherwise the key was deleted.
    bool handled = false;
    // Merges one old leaf with the pending new ones. With old leaves b and d and new leaves a, b
    // and c, old b delivers set a and set b; old d then delivers set c, runs out of new leaves and
    // falls through to delete d.
    while (next < newLeaves.size()) {
      const NodePtr& first = newLeaves[next];
      int c = BytesView(node->key).compare(first->key);
      if (c > 0) {
        if (Error e = receiver(setPair(*first))) return e;
        ++next;
        continue;
      }
      if (c < 0) {
        if (Error e = receiver(deletePair(*node))) return e;
      } else {
        if (Error e = receiver(setPair(*first))) return e;
        ++next;
      }
      handled = true;
      break;
    }
    if (!handled) {
      if (Error e = receiver(deletePair(*node))) return e;
    }
  }
  // New leaves beyond the last old leaf are insertions.
  for (; next < newLeaves.size(); ++next) {
    if (Error e = receiver(setPair(*newLeaves[next]))) return e;
  }
  // The loops end on Valid() alone, so iterator errors have to be checked here before the result
  // counts as complete.
  if (Error e = cur.Error()) return e;
  return prev.Error();
}

Error traverseStateChanges(const std::shared_ptr<NodeDB>& ndb, int64_t startVersion, int64_t endVersion,
                           const ChangeSetCallback& fn) {
  auto first = ndb->getFirstVersion();
  if (!first) return first.error();
  auto latest = ndb->getLatestVersion();
  if (!latest) return latest.error();
  if (*first <= 0) return Error();  // nothing saved yet
  // Both ends of the range are inclusive and clamped to the saved versions: with 3 to 10 saved, a
  // request for 1 to 20 visits 3 to 10. A range that ends up empty returns success without calling
  // fn.
  int64_t s = std::max(startVersion, *first);
  auto prevRoot = ndb->GetRoot(s - 1);
  OptBytes prevRootKey;
  if (prevRoot) {
    prevRootKey = std::move(*prevRoot);
  } else if (!errors::Is(prevRoot.error(), ErrVersionDoesNotExist)) {
    return prevRoot.error();
  }
  int64_t last = std::min(*latest, endVersion);
  for (int64_t v = s; v <= last; ++v) {
    auto root = ndb->GetRoot(v);
    if (!root) return root.error();
    ChangeSet cs;
    Error e = extractStateChanges(ndb, v - 1, framework::core::View(prevRootKey), framework::core::View(*root),
                                  [&](const KVPair& p) {
                                    *cs.add_pairs() = p;
                                    return Error();
                                  });
    if (e) return e;
    // Runs once per version, even when the change set is empty, and only after the whole version
    // was extracted without error.
    if (Error ce = fn(v, cs)) return ce;
    prevRootKey = std::move(*root);
  }
  return Error();
}

Error ImmutableTree::TraverseStateChanges(int64_t startVersion, int64_t endVersion,
                                          const ChangeSetCallback& fn) const {
  return traverseStateChanges(ndb_, startVersion, endVersion, fn);
}

Error MutableTree::TraverseStateChanges(int64_t startVersion, int64_t endVersion, const ChangeSetCallback& fn) {
  return traverseStateChanges(ndb_, startVersion, endVersion, fn);
}

Result<int64_t> MutableTree::SaveChangeSet(const ChangeSet& cs) {
  // A root without a nodeKey has not been saved yet; going on would mix those pending changes into
  // the version saved below.
  if (tree_.root_ && !tree_.root_->nodeKey) {
    return errors::Fail(errors::New("cannot save changeset with uncommitted changes"));
  }
  for (const KVPair& p : cs.pairs()) {
    if (p.delete_()) {
      auto r = Remove(p.key());
      if (!r) return errors::Fail(r.error());
      // Deleting an absent key means the change set does not fit this tree. The error returns
      // before SaveVersion, so this call saves no version.
      if (!r->second) return errors::Fail(errors::Newf("attempted to remove non-existent key {}", p.key()));
      continue;
    }
    auto r = Set(p.key(), BytesView(p.value()));
    if (!r) return errors::Fail(r.error());
  }
  auto saved = SaveVersion();
  if (!saved) return errors::Fail(saved.error());
  return saved->second;
}

}  // namespace varnel
