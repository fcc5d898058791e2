/*
 * Answers reads of one tree version, either from the fast index or by walking nodes down from the
 * root. Get and Iterator try the index first unless skipFastStorageUpgrade_ is set, and walk when
 * the index cannot speak for this version; the other lookups and the range iterations always walk.
 * An empty tree has a null root, which the lookups test before following it. Iterate and String
 * build on Iterator, while RenderShape recurses over the nodes.
 */
#include "varnel/immutable_tree.h"

#include <fmt/format.h>

namespace varnel {

namespace errors = framework::errors;
using framework::core::HexLower;
using framework::core::HexUpper;

Bytes ImmutableTree::Hash() const {
  if (!root_) return EmptyHash();
  return root_->hashWithCount(version_ + 1);
}

Result<bool> ImmutableTree::Has(BytesView key) const {
  if (!root_) return false;
  return root_->has(*ndb_, key);
}

// Needs a non-null root_, which Get tests first; the position found along with the value is
// dropped.
Result<OptBytes> ImmutableTree::getWalk(BytesView key) const {
  auto r = root_->get(*ndb_, key);
  if (!r) return errors::Fail(r.error());
  return std::move(r->second);
}

Result<OptBytes> ImmutableTree::Get(BytesView key) const {
  if (!root_) return OptBytes();
  if (!skipFastStorageUpgrade_) {
    auto fn = ndb_->GetFastNode(key);
    // A failed index read is not reported, because the tree's own nodes can still answer the
    // question.
    if (!fn) return getWalk(key);
    if (!*fn) {
      // The fast index holds the live state of the latest version. A commit
      // marks its write of the index and moves the latest version when it
      // is done; both are read after the index: when they still name this
      // version with no write under way, the index read was of it too.
      if (ndb_->fastIndexIsOf(version_)) return OptBytes();
      // In an older version the key may have been live and removed since, so its absence from the
      // index decides nothing.
      return getWalk(key);
    }
    // The record holds the key's latest value, which is also this version's if the key has not
    // been written since. With a record from version 5, a tree at version 8 returns it, while a
    // tree at version 3 must walk.
    if ((*fn)->GetVersionLastUpdatedAt() <= version_) return OptBytes((*fn)->GetValue());
    return getWalk(key);
  }
  return getWalk(key);
}

Result<std::pair<int64_t, OptBytes>> ImmutableTree::GetWithIndex(BytesView key) const {
  if (!root_) return std::pair<int64_t, OptBytes>{0, std::nullopt};
  return root_->get(*ndb_, key);
}

Result<std::pair<OptBytes, OptBytes>> ImmutableTree::GetByIndex(int64_t index) const {
  if (!root_ || index < 0) return std::pair<OptBytes, OptBytes>{};
  return root_->getByIndex(*ndb_, index);
}

Result<bool> ImmutableTree::IsFastCacheEnabled() const {
  auto latest = ndb_->getLatestVersion();
  if (!latest) return errors::Fail(latest.error());
  // The index describes the latest version alone, so an older tree answers false even after the
  // upgrade.
  return version_ == *latest && ndb_->hasUpgradedToFastStorage();
}

Result<std::unique_ptr<db::Iterator>> ImmutableTree::Iterator(OptView start, OptView end, bool ascending) const {
  if (!skipFastStorageUpgrade_) {
    auto fast = ndb_->getFastIteratorAt(version_, start, end, ascending);
    if (!fast) return errors::Fail(fast.error());
    // Null without an error means the index cannot serve this version, and the tree walk below
    // takes over.
    if (*fast) {
      return std::unique_ptr<db::Iterator>(std::make_unique<FastIterator>(start, end, ascending, ndb_, std::move(*fast)));
    }
  }
  return std::unique_ptr<db::Iterator>(std::make_unique<varnel::Iterator>(start, end, ascending, this));
}

Result<bool> ImmutableTree::Iterate(const std::function<bool(BytesView, BytesView)>& fn) const {
  if (!root_) return false;
  auto it = Iterator(std::nullopt, std::nullopt, true);
  if (!it) return errors::Fail(it.error());
  for (; (*it)->Valid(); (*it)->Next()) {
    if (fn((*it)->KeyView(), (*it)->ValueView())) {
      (void)(*it)->Close();
      return true;
    }
  }
  // The loop ends the same way after the last key and on a read failure; the error from Close
  // tells them apart.
  Error e = (*it)->Close();
  if (e) return errors::Fail(e);
  return false;
}

Result<bool> ImmutableTree::IterateRange(OptView start, OptView end, bool ascending,
                                         const std::function<bool(BytesView, BytesView)>& fn) const {
  if (!root_) return false;
  Traversal t(ndb_, root_, start, end, ascending, false, false);
  for (;;) {
    auto n = t.next();
    if (!n) return errors::Fail(n.error());
    if (!*n) return false;
    // The traversal also yields inner nodes, whose keys only steer the search, so fn gets the
    // leaves alone.
    if ((*n)->isLeaf() && fn((*n)->key, (*n)->value ? BytesView(*(*n)->value) : BytesView())) return true;
  }
}

Result<bool> ImmutableTree::IterateRangeInclusive(OptView start, OptView end, bool ascending,
                                                  const std::function<bool(BytesView, BytesView, int64_t)>& fn) const {
  if (!root_) return false;
  Traversal t(ndb_, root_, start, end, ascending, true, false);
  for (;;) {
    auto n = t.next();
    if (!n) return errors::Fail(n.error());
    if (!*n) return false;
    const Node& node = **n;
    // An unsaved leaf has no node key yet: it reports the version it will
    // be saved as.
    int64_t v = node.nodeKey ? node.nodeKey->version : version_ + 1;
    if (node.isLeaf() && fn(node.key, node.value ? BytesView(*node.value) : BytesView(), v)) return true;
  }
}

Result<std::string> ImmutableTree::String() const {
  std::string out = "Tree{";
  bool first = true;
  auto r = Iterate([&](BytesView k, BytesView v) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", HexLower(k), HexLower(v));
    return false;
  });
  if (!r) return errors::Fail(r.error());
  return out + "}";
}

namespace {
std::string defaultNodeEncoder(BytesView id, int, bool isLeaf) {
  std::string prefix = isLeaf ? "* " : "- ";
  if (id.empty()) return prefix + "<nil>";
  return prefix + HexUpper(id);
}

// Visits left subtree, node, right subtree, so the lines show the tree turned on its side with the
// smallest keys on top. Leaves are named by key and inner nodes by the hash they already hold;
// none is computed here, so an unhashed node passes an empty id.
Error renderNode(NodeDB& ndb, const NodePtr& n, std::string_view indent, int depth,
                 const ImmutableTree::NodeEncoder& enc, std::vector<std::string>* out) {
  std::string pre;
  for (int i = 0; i < depth; ++i) pre += indent;
  if (!n) {
    out->push_back(pre + "<nil>");
    return Error();
  }
  if (n->isLeaf()) {
    out->push_back(pre + enc(n->key, depth, true));
    return Error();
  }
  auto l = n->getLeftNode(ndb);
  if (!l) return l.error();
  if (Error e = renderNode(ndb, *l, indent, depth + 1, enc, out)) return e;
  out->push_back(pre + enc(n->hash, depth, false));
  auto r = n->getRightNode(ndb);
  if (!r) return r.error();
  return renderNode(ndb, *r, indent, depth + 1, enc, out);
}
}  // namespace

Result<std::vector<std::string>> ImmutableTree::RenderShape(std::string_view indent, NodeEncoder encoder) const {
  if (!encoder) encoder = defaultNodeEncoder;
  std::vector<std::string> out;
  if (Error e = renderNode(*ndb_, root_, indent, 0, encoder, &out)) return errors::Fail(e);
  return out;
}

}  // namespace varnel
