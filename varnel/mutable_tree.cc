#include "varnel/mutable_tree.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <system_error>
#include <thread>

namespace varnel {

namespace errors = framework::errors;
using framework::core::HexUpper;
using framework::core::LogField;

Result<std::unique_ptr<MutableTree>> MutableTree::NewMutableTree(std::shared_ptr<db::DB> database, int cacheSize,
                                                                 bool skipFastStorageUpgrade,
                                                                 std::shared_ptr<framework::core::Logger> logger,
                                                                 std::vector<Option> options) {
  Options opts;
  for (auto& o : options) o(&opts);
  if (!logger) logger = framework::core::NewNopLogger();
  auto ndb = NodeDB::newNodeDB(std::move(database), cacheSize, std::move(opts), logger);
  if (!ndb) return errors::Fail(ndb.error());
  std::unique_ptr<MutableTree> t(new MutableTree());
  t->logger_ = logger;
  t->ndb_ = std::move(*ndb);
  t->skipFastStorageUpgrade_ = skipFastStorageUpgrade;
  t->tree_ = ImmutableTree(nullptr, t->ndb_, 0, skipFastStorageUpgrade, logger);
  t->lastSaved_ = t->tree_.clone();
  return t;
}

MutableTree::~MutableTree() {
  if (ndb_) (void)ndb_->Close();
}

bool MutableTree::IsEmpty() const { return !tree_.root_ || tree_.root_->size == 0; }

// ---- set -------------------------------------------------------------------------

Result<bool> MutableTree::Set(BytesView key, OptView value) {
  if (!value) return errors::Fail(errors::Newf("attempt to store nil value at key '{}'", key));
  bool updated = false;
  if (!tree_.root_) {
    tree_.root_ = Node::NewLeaf(key, *value);
  } else {
    auto r = recursiveSet(tree_.root_, key, *value, &updated);
    if (!r) return errors::Fail(r.error());
    tree_.root_ = std::move(*r);
  }
  // Recorded only once the tree has changed, so a failed Set leaves the
  // unsaved maps as they were.
  if (!skipFastStorageUpgrade_) addUnsavedAddition(key, NewFastNode(Bytes(key), Bytes(*value), tree_.version_ + 1));
  return updated;
}

Result<NodePtr> MutableTree::recursiveSet(const NodePtr& node, BytesView key, BytesView value, bool* updated) {
  if (node->isLeaf()) {
    int c = key.compare(node->key);
    auto inner = std::make_shared<Node>();
    inner->subtreeHeight = 1;
    inner->size = 2;
    if (c < 0) {
      inner->key = node->key;
      inner->leftNode = Node::NewLeaf(key, value);
      inner->rightNode = node;
      return inner;
    }
    if (c > 0) {
      inner->key = Bytes(key);
      inner->leftNode = node;
      inner->rightNode = Node::NewLeaf(key, value);
      return inner;
    }
    *updated = true;
    return Node::NewLeaf(key, value);
  }
  auto copy = writable(node, /*inPlace=*/true);
  if (!copy) return errors::Fail(copy.error());
  NodePtr n = std::move(*copy);
  if (key < BytesView(n->key)) {
    auto l = recursiveSet(n->leftNode, key, value, updated);
    if (!l) return errors::Fail(l.error());
    n->leftNode = std::move(*l);
  } else {
    auto r = recursiveSet(n->rightNode, key, value, updated);
    if (!r) return errors::Fail(r.error());
    n->rightNode = std::move(*r);
  }
  if (*updated) return n;
  if (Error e = n->calcHeightAndSize(*ndb_)) return errors::Fail(e);
  return balance(n, /*inPlace=*/true);
}

// The node a change may modify. A saved node is shared with readers and is
// copied. With inPlace an unsaved node is changed directly (dropping its
// stale hash): it belongs to this working tree alone, and Set reads every
// saved node it needs before it changes anything, so a failed Set still
// leaves the tree as it was. Remove reads siblings after changing nodes, so
// it copies unsaved nodes too.
Result<NodePtr> MutableTree::writable(const NodePtr& node, bool inPlace) {
  if (inPlace && !node->nodeKey) {
    node->hash.clear();
    return node;
  }
  return node->clone(*ndb_);
}

// ---- remove ----------------------------------------------------------------------

Result<std::pair<OptBytes, bool>> MutableTree::Remove(BytesView key) {
  if (!tree_.root_) return std::pair<OptBytes, bool>{std::nullopt, false};
  auto r = recursiveRemove(tree_.root_, key);
  if (!r) return errors::Fail(r.error());
  if (!r->removed) return std::pair<OptBytes, bool>{std::nullopt, false};
  if (!skipFastStorageUpgrade_) addUnsavedRemoval(key);
  tree_.root_ = std::move(r->node);
  return std::pair<OptBytes, bool>{std::move(r->value), true};
}

Result<MutableTree::RemoveResult> MutableTree::recursiveRemove(const NodePtr& node, BytesView key) {
  if (node->isLeaf()) {
    if (node->key == key) return RemoveResult{nullptr, std::nullopt, node->value, true};
    return RemoveResult{node, std::nullopt, std::nullopt, false};
  }
  // The child is read first so that a key not in the tree copies nothing.
  if (key < BytesView(node->key)) {
    auto child = node->getLeftNode(*ndb_);
    if (!child) return errors::Fail(child.error());
    auto sub = recursiveRemove(*child, key);
    if (!sub) return errors::Fail(sub.error());
    if (!sub->removed) return RemoveResult{node, std::nullopt, std::nullopt, false};
    auto copy = node->clone(*ndb_);
    if (!copy) return errors::Fail(copy.error());
    NodePtr n = std::move(*copy);
    if (!sub->node) return RemoveResult{n->rightNode, n->key, std::move(sub->value), true};
    n->leftNode = std::move(sub->node);
    if (Error e = n->calcHeightAndSize(*ndb_)) return errors::Fail(e);
    auto b = balance(n, /*inPlace=*/false);
    if (!b) return errors::Fail(b.error());
    return RemoveResult{std::move(*b), std::move(sub->newKey), std::move(sub->value), true};
  }
  auto child = node->getRightNode(*ndb_);
  if (!child) return errors::Fail(child.error());
  auto sub = recursiveRemove(*child, key);
  if (!sub) return errors::Fail(sub.error());
  if (!sub->removed) return RemoveResult{node, std::nullopt, std::nullopt, false};
  auto copy = node->clone(*ndb_);
  if (!copy) return errors::Fail(copy.error());
  NodePtr n = std::move(*copy);
  if (!sub->node) return RemoveResult{n->leftNode, std::nullopt, std::move(sub->value), true};
  n->rightNode = std::move(sub->node);
  if (sub->newKey) n->key = std::move(*sub->newKey);
  if (Error e = n->calcHeightAndSize(*ndb_)) return errors::Fail(e);
  auto b = balance(n, /*inPlace=*/false);
  if (!b) return errors::Fail(b.error());
  return RemoveResult{std::move(*b), std::nullopt, std::move(sub->value), true};
}

// ---- balance -----------------------------------------------------------------------

Result<NodePtr> MutableTree::balance(const NodePtr& node, bool inPlace) {
  if (node->nodeKey) return errors::Fail(errors::New("unexpected balance() call on persisted node"));
  auto b = node->calcBalance(*ndb_);
  if (!b) return errors::Fail(b.error());
  if (*b > 1) {
    auto l = node->getLeftNode(*ndb_);
    if (!l) return errors::Fail(l.error());
    auto lb = (*l)->calcBalance(*ndb_);
    if (!lb) return errors::Fail(lb.error());
    if (*lb >= 0) return rotateRight(node, inPlace);
    auto nl = rotateLeft(*l, inPlace);
    if (!nl) return errors::Fail(nl.error());
    node->leftNodeKey.clear();
    node->leftNode = std::move(*nl);
    return rotateRight(node, inPlace);
  }
  if (*b < -1) {
    auto r = node->getRightNode(*ndb_);
    if (!r) return errors::Fail(r.error());
    auto rb = (*r)->calcBalance(*ndb_);
    if (!rb) return errors::Fail(rb.error());
    if (*rb <= 0) return rotateLeft(node, inPlace);
    auto nr = rotateRight(*r, inPlace);
    if (!nr) return errors::Fail(nr.error());
    node->rightNodeKey.clear();
    node->rightNode = std::move(*nr);
    return rotateLeft(node, inPlace);
  }
  return node;
}

// Both copies are made before either node changes, so a failed read leaves
// the nodes as they were.
Result<NodePtr> MutableTree::rotateRight(const NodePtr& node, bool inPlace) {
  auto nc = writable(node, inPlace);
  if (!nc) return errors::Fail(nc.error());
  NodePtr n = std::move(*nc);
  auto lc = writable(n->leftNode, inPlace);
  if (!lc) return errors::Fail(lc.error());
  NodePtr l = std::move(*lc);
  n->leftNode = l->rightNode;
  l->rightNode = n;
  if (Error e = n->calcHeightAndSize(*ndb_)) return errors::Fail(e);
  if (Error e = l->calcHeightAndSize(*ndb_)) return errors::Fail(e);
  return l;
}

Result<NodePtr> MutableTree::rotateLeft(const NodePtr& node, bool inPlace) {
  auto nc = writable(node, inPlace);
  if (!nc) return errors::Fail(nc.error());
  NodePtr n = std::move(*nc);
  auto rc = writable(n->rightNode, inPlace);
  if (!rc) return errors::Fail(rc.error());
  NodePtr r = std::move(*rc);
  n->rightNode = r->leftNode;
  r->leftNode = n;
  if (Error e = n->calcHeightAndSize(*ndb_)) return errors::Fail(e);
  if (Error e = r->calcHeightAndSize(*ndb_)) return errors::Fail(e);
  return r;
}

void MutableTree::addUnsavedAddition(BytesView key, FastNodePtr node) {
  if (!unsavedFastNodeRemovals_.empty()) {
    auto it = unsavedFastNodeRemovals_.find(key);
    if (it != unsavedFastNodeRemovals_.end()) unsavedFastNodeRemovals_.erase(it);
  }
  auto a = unsavedFastNodeAdditions_.lower_bound(key);
  if (a != unsavedFastNodeAdditions_.end() && a->first == key) {
    a->second = std::move(node);
  } else {
    unsavedFastNodeAdditions_.emplace_hint(a, Bytes(key), std::move(node));
  }
}

void MutableTree::addUnsavedRemoval(BytesView key) {
  auto a = unsavedFastNodeAdditions_.find(key);
  if (a != unsavedFastNodeAdditions_.end()) unsavedFastNodeAdditions_.erase(a);
  unsavedFastNodeRemovals_.emplace(key);
}

// ---- reads of the working tree --------------------------------------------------------

Result<OptBytes> MutableTree::Get(BytesView key) {
  if (!tree_.root_) return OptBytes();
  if (skipFastStorageUpgrade_) return tree_.Get(key);
  auto a = unsavedFastNodeAdditions_.find(key);
  if (a != unsavedFastNodeAdditions_.end()) return OptBytes(a->second->GetValue());
  if (unsavedFastNodeRemovals_.count(key)) return OptBytes();
  return tree_.Get(key);
}

Result<bool> MutableTree::Has(BytesView key) { return tree_.Has(key); }

Result<std::unique_ptr<db::Iterator>> MutableTree::Iterator(OptView start, OptView end, bool ascending) {
  if (!skipFastStorageUpgrade_) {
    auto on = tree_.IsFastCacheEnabled();
    if (!on) return errors::Fail(on.error());
    if (*on) {
      return std::unique_ptr<db::Iterator>(std::make_unique<UnsavedFastIterator>(
          start, end, ascending, ndb_, &unsavedFastNodeAdditions_, &unsavedFastNodeRemovals_));
    }
  }
  return std::unique_ptr<db::Iterator>(std::make_unique<varnel::Iterator>(start, end, ascending, &tree_));
}

Result<bool> MutableTree::Iterate(const std::function<bool(BytesView, BytesView)>& fn) {
  if (!tree_.root_) return false;
  if (skipFastStorageUpgrade_) return tree_.Iterate(fn);
  auto on = tree_.IsFastCacheEnabled();
  if (!on) return errors::Fail(on.error());
  if (!*on) return tree_.Iterate(fn);
  UnsavedFastIterator it(std::nullopt, std::nullopt, true, ndb_, &unsavedFastNodeAdditions_, &unsavedFastNodeRemovals_);
  for (; it.Valid(); it.Next()) {
    if (fn(it.KeyView(), it.ValueView())) {
      (void)it.Close();
      return true;
    }
  }
  if (Error e = it.Close()) return errors::Fail(e);
  return false;
}

// ---- versions -----------------------------------------------------------------------------

int64_t MutableTree::WorkingVersion() const {
  if (tree_.version_ != 0) return tree_.version_ + 1;
  uint64_t iv = ndb_->opts().InitialVersion;
  return iv != 0 ? static_cast<int64_t>(iv) : 1;
}

Bytes MutableTree::WorkingHash() {
  if (!tree_.root_) return EmptyHash();
  return tree_.root_->hashWithCount(WorkingVersion());
}

Bytes MutableTree::Hash() { return lastSaved_.Hash(); }

Result<int64_t> MutableTree::GetLatestVersion() { return ndb_->getLatestVersion(); }

Result<bool> MutableTree::versionExists(int64_t version) {
  if (version <= ndb_->deletingTo()) return false;
  auto legacy = ndb_->getLegacyLatestVersion();
  if (!legacy) return errors::Fail(legacy.error());
  if (version <= *legacy) return ndb_->hasLegacyVersion(version);
  auto first = ndb_->getFirstVersion();
  if (!first) return errors::Fail(first.error());
  auto latest = ndb_->getLatestVersion();
  if (!latest) return errors::Fail(latest.error());
  return *first <= version && version <= *latest && *first > 0;
}

bool MutableTree::VersionExists(int64_t version) {
  auto r = versionExists(version);
  return r && *r;
}

std::vector<int64_t> MutableTree::AvailableVersions() {
  auto first = ndb_->getFirstVersion();
  auto latest = ndb_->getLatestVersion();
  auto legacy = ndb_->getLegacyLatestVersion();
  if (!first || !latest || !legacy) return {};
  std::vector<int64_t> out;
  int64_t v = std::max(*first, ndb_->deletingTo() + 1);
  if (*first < *legacy) {
    for (; v < *legacy; ++v) {
      auto has = ndb_->hasLegacyVersion(v);
      if (has && *has) out.push_back(v);
    }
  }
  if (v < 1) v = 1;
  if (*first == 0) return out;
  for (; v <= *latest; ++v) out.push_back(v);
  return out;
}

namespace {
// Each version reaches the database in one write: the batch must not flush
// half a version (a crash would then leave a root-less version on disk and a
// fast index ahead of its version).
struct FlushHold {
  BatchWithFlusher& b;
  explicit FlushHold(BatchWithFlusher& batch) : b(batch) { b.SuspendFlush(); }
  ~FlushHold() { b.ResumeFlush(); }
};
}  // namespace

Result<std::pair<Bytes, int64_t>> MutableTree::SaveVersion() {
  int64_t v = WorkingVersion();
  auto exists = versionExists(v);
  if (!exists) return errors::Fail(exists.error());
  if (*exists) {
    auto rootKey = ndb_->GetRoot(v);
    if (!rootKey) return errors::Fail(rootKey.error());
    NodePtr stored;
    if (*rootKey) {
      auto n = ndb_->GetNode(**rootKey);
      if (!n) return errors::Fail(n.error());
      stored = std::move(*n);
    }
    Bytes h = WorkingHash();
    if ((!stored && !tree_.root_) || (stored && stored->hash == h)) {
      tree_ = ImmutableTree(stored, ndb_, v, skipFastStorageUpgrade_, logger_);
      lastSaved_ = tree_.clone();
      return std::pair<Bytes, int64_t>{h, v};
    }
    return errors::Fail(errors::Newf("version {} was already saved to different hash from {} (existing nodeKey {})", v,
                                     HexUpper(h), BytesList(*rootKey ? BytesView(**rootKey) : BytesView())));
  }
  logger_->Debug("SAVE TREE", {LogField{"version", std::to_string(v)}});

  FlushHold hold(ndb_->batch());
  if (!skipFastStorageUpgrade_) {
    if (Error e = saveFastNodeVersion(v)) return errors::Fail(e);
  }
  if (!tree_.root_) {
    if (Error e = ndb_->SaveEmptyRoot(v)) return errors::Fail(e);
  } else if (tree_.root_->nodeKey) {
    const NodePtr& root = tree_.root_;
    if (Error e = ndb_->SaveRoot(v, *root->nodeKey)) return errors::Fail(e);
    if (root->isLegacy) {
      // Rewritten in the current form under (version, 0) of its node key.
      auto copy = std::make_shared<Node>(*root);
      copy->isLegacy = false;
      if (Error e = ndb_->SaveNode(copy)) {
        return errors::Fail(errors::WithCause("failed to save the reference legacy node: " + e.Message(), e));
      }
      tree_.root_ = copy;
    }
  } else {
    if (Error e = saveNewNodes(v)) return errors::Fail(e);
  }
  // The fast index and the latest version move on together: a reader of
  // the previous version must not take a key the save removed from the
  // index for one its version lacks.
  if (Error e = ndb_->Commit(/*sync=*/true, v)) return errors::Fail(e);
  tree_.version_ = v;
  tree_ = tree_.clone();
  lastSaved_ = tree_.clone();
  if (!skipFastStorageUpgrade_) {
    // Freed off the save path, as the caches' dropped items are.
    NodeDB::Release(std::make_shared<FastNodeAdditions>(std::move(unsavedFastNodeAdditions_)));
    NodeDB::Release(std::make_shared<FastNodeRemovals>(std::move(unsavedFastNodeRemovals_)));
    unsavedFastNodeAdditions_.clear();
    unsavedFastNodeRemovals_.clear();
  }
  return std::pair<Bytes, int64_t>{Hash(), v};
}

Error MutableTree::saveFastNodeVersion(int64_t version) {
  for (const auto& [k, fn] : unsavedFastNodeAdditions_) {
    if (Error e = ndb_->SaveFastNode(fn)) return e;
  }
  for (const auto& k : unsavedFastNodeRemovals_) {
    if (Error e = ndb_->DeleteFastNode(k)) return e;
  }
  return ndb_->SetFastStorageVersionToBatch(version);
}

namespace {
// Saves the unsaved subtree under n in one walk, each node while it is still
// in the processor's cache: node keys by pre-order nonces (a node before its
// left subtree, the left subtree before the right), then, children before
// parents, child keys, the hash, and the record. Links are dropped before a
// node is shared through the node cache; its children are saved already and
// are reloaded on demand.
Error saveSubtree(NodeDB& ndb, const NodePtr& n, int64_t version, uint32_t* nonce) {
  n->nodeKey = NodeKey{version, ++*nonce};
  if (!n->isLeaf()) {
    // Saved children are mostly cold (siblings of the changed paths): the
    // right one loads while the left subtree is walked.
    if (n->rightNode) __builtin_prefetch(n->rightNode.get());
    for (int side = 0; side < 2; ++side) {
      const NodePtr& c = side == 0 ? n->leftNode : n->rightNode;
      Bytes& childKey = side == 0 ? n->leftNodeKey : n->rightNodeKey;
      if (!c) return ErrEmptyChild;
      if (c->nodeKey) {
        __builtin_prefetch(c->hash.data());
        childKey = c->isLegacy ? c->hash : c->nodeKey->GetKey();
        continue;
      }
      if (Error e = saveSubtree(ndb, c, version, nonce)) return e;
      childKey = c->nodeKey->GetKey();
    }
  }
  n->_hash(version);
  if (n->hash.empty()) return ErrEmptyChild;
  n->leftNode.reset();
  n->rightNode.reset();
  return ndb.SaveNode(n);
}

// ---- the parallel save of a widely spread change
//
// A save whose new nodes fill the top levels of the tree splits it into the
// new subtrees below them; their walks are dominated by cache misses on
// cold saved siblings, which several threads overlap. Nothing it writes
// differs from the serial walk: the subtrees are hashed in parallel (a hash
// does not depend on nonces), the nonces are then handed out serially in
// the same pre-order, the subtrees' records are encoded in parallel, and
// the records go to the batch and the node cache in the serial walk's order.
constexpr int kSplitDepth = 4;  // 16 subtrees
constexpr size_t kSaveThreads = 4;

struct SubtreeJob {
  NodePtr root;
  uint32_t count = 0;  // new nodes
  uint32_t base = 0;   // the last nonce handed out before its root's
  Error err;
  std::string records;         // post-order
  std::vector<uint32_t> ends;  // end of each record in records
  std::vector<NodePtr> nodes;
};

// The unsaved nodes at depth kSplitDepth, left to right, when every one of
// the 2^kSplitDepth places there holds one below unsaved inner nodes only.
bool collectJobs(const NodePtr& n, int depth, std::vector<SubtreeJob>* jobs) {
  if (!n || n->nodeKey) return false;
  if (depth == kSplitDepth) {
    jobs->emplace_back().root = n;
    return true;
  }
  if (n->isLeaf()) return false;
  return collectJobs(n->leftNode, depth + 1, jobs) && collectJobs(n->rightNode, depth + 1, jobs);
}

// Runs first(i) for every i < n, then between() on this thread alone, then
// (when between answered true) second(i), spread over up to kSaveThreads
// threads, this one included. Each i is run by the same thread in both
// phases, so that the second finds the subtree in that core's cache. An
// exception ends the work once every thread has stopped, and is passed on.
template <typename F1, typename G, typename F2>
void runTwoPhases(size_t n, const F1& first, const G& between, const F2& second) {
  const size_t k = std::max<size_t>(1, std::min(n, kSaveThreads));
  std::barrier<> sync(static_cast<std::ptrdiff_t>(k));
  std::exception_ptr failure;
  std::mutex failureMtx;
  bool go = false;
  auto guarded = [&](const auto& fn) {
    try {
      fn();
    } catch (...) {
      std::lock_guard<std::mutex> l(failureMtx);
      if (!failure) failure = std::current_exception();
    }
  };
  // The strides run by one thread (this one runs its own and any whose
  // thread could not be started).
  auto phase = [&](const std::vector<size_t>& strides, const auto& fn) {
    for (size_t t : strides) {
      for (size_t i = t; i < n; i += k) guarded([&] { fn(i); });
    }
  };
  auto worker = [&](size_t t) {
    std::vector<size_t> mine{t};
    phase(mine, first);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    if (go) phase(mine, second);
  };
  std::vector<std::thread> threads;
  std::vector<size_t> own{0};
  for (size_t t = 1; t < k; ++t) {
    try {
      threads.emplace_back(worker, t);
    } catch (const std::system_error&) {
      own.push_back(t);
      sync.arrive_and_drop();
    }
  }
  phase(own, first);
  sync.arrive_and_wait();
  bool failed;
  {
    std::lock_guard<std::mutex> l(failureMtx);
    failed = failure != nullptr;
  }
  if (!failed) guarded([&] { go = between(); });
  sync.arrive_and_wait();
  if (go) phase(own, second);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Hashes the new nodes of a subtree, children first, and counts them.
Error hashSubtree(const NodePtr& n, int64_t version, uint32_t* count) {
  ++*count;
  if (!n->isLeaf()) {
    if (n->rightNode) __builtin_prefetch(n->rightNode.get());
    for (const NodePtr* c : {&n->leftNode, &n->rightNode}) {
      if (!*c) return ErrEmptyChild;
      if ((*c)->nodeKey) {
        __builtin_prefetch((*c)->hash.data());
        continue;
      }
      if (Error e = hashSubtree(*c, version, count)) return e;
    }
  }
  n->_hash(version);
  if (n->hash.empty()) return ErrEmptyChild;
  return Error();
}

// Numbers the new nodes of a hashed subtree in pre-order after *nonce and
// encodes their records in post-order into the job.
Error encodeSubtree(const NodePtr& n, int64_t version, uint32_t* nonce, SubtreeJob* job) {
  n->nodeKey = NodeKey{version, ++*nonce};
  if (!n->isLeaf()) {
    for (int side = 0; side < 2; ++side) {
      const NodePtr& c = side == 0 ? n->leftNode : n->rightNode;
      Bytes& childKey = side == 0 ? n->leftNodeKey : n->rightNodeKey;
      if (c->nodeKey) {
        childKey = c->isLegacy ? c->hash : c->nodeKey->GetKey();
        continue;
      }
      if (Error e = encodeSubtree(c, version, nonce, job)) return e;
      childKey = c->nodeKey->GetKey();
    }
  }
  n->leftNode.reset();
  n->rightNode.reset();
  if (Error e = n->writeBytes(&job->records)) return e;
  job->ends.push_back(static_cast<uint32_t>(job->records.size()));
  job->nodes.push_back(n);
  return Error();
}

// One step of the write-out, in the serial walk's order: a subtree's
// records, or a top node's record.
struct SaveStep {
  SubtreeJob* job = nullptr;
  NodePtr node;
  std::string record;
};

// The top nodes (above the subtrees), as saveSubtree walks them: nonces in
// pre-order, each subtree's range reserved, hashes, records and links.
Error planTop(const NodePtr& n, int64_t version, int depth, uint32_t* nonce, std::vector<SubtreeJob>& jobs,
              size_t* nextJob, std::vector<SaveStep>* steps) {
  n->nodeKey = NodeKey{version, ++*nonce};
  for (int side = 0; side < 2; ++side) {
    const NodePtr& c = side == 0 ? n->leftNode : n->rightNode;
    Bytes& childKey = side == 0 ? n->leftNodeKey : n->rightNodeKey;
    if (depth + 1 == kSplitDepth) {
      SubtreeJob& job = jobs[(*nextJob)++];
      job.base = *nonce;
      *nonce += job.count;
      childKey = NodeKey{version, job.base + 1}.GetKey();
      steps->push_back(SaveStep{&job, nullptr, {}});
      continue;
    }
    if (Error e = planTop(c, version, depth + 1, nonce, jobs, nextJob, steps)) return e;
    childKey = c->nodeKey->GetKey();
  }
  n->_hash(version);
  if (n->hash.empty()) return ErrEmptyChild;
  SaveStep step{nullptr, n, {}};
  n->leftNode.reset();
  n->rightNode.reset();
  if (Error e = n->writeBytes(&step.record)) return e;
  steps->push_back(std::move(step));
  return Error();
}

Error saveSpread(NodeDB& ndb, const NodePtr& root, int64_t version, std::vector<SubtreeJob>& jobs) {
  std::vector<SaveStep> steps;
  Error err;
  runTwoPhases(
      jobs.size(), [&](size_t i) { jobs[i].err = hashSubtree(jobs[i].root, version, &jobs[i].count); },
      [&] {
        for (const auto& job : jobs) {
          if (job.err) {
            err = job.err;
            return false;
          }
        }
        uint32_t nonce = 0;
        size_t nextJob = 0;
        err = planTop(root, version, 0, &nonce, jobs, &nextJob, &steps);
        return !err;
      },
      [&](size_t i) {
        SubtreeJob& job = jobs[i];
        uint32_t n = job.base;
        job.nodes.reserve(job.count);
        job.ends.reserve(job.count);
        job.err = encodeSubtree(job.root, version, &n, &job);
      });
  if (err) return err;
  for (const auto& job : jobs) {
    if (job.err) return job.err;
  }
  std::vector<NodePtr> one(1);
  std::vector<uint32_t> end(1);
  for (SaveStep& s : steps) {
    if (s.job) {
      if (Error e = ndb.SaveNodeRecords(s.job->nodes, s.job->records, s.job->ends)) return e;
      continue;
    }
    one[0] = std::move(s.node);
    end[0] = static_cast<uint32_t>(s.record.size());
    if (Error e = ndb.SaveNodeRecords(one, s.record, end)) return e;
  }
  return Error();
}

// Saves running at once in this process: when stores commit side by side
// (the multistore's workers) the cores are busy already, and more threads
// per save would only compete with them.
std::atomic<int> activeSaves{0};
struct ActiveSave {
  int others = activeSaves.fetch_add(1);
  ~ActiveSave() { activeSaves.fetch_sub(1); }
};


// A forked child must not start threads (its parent's other threads are
// gone, and any lock they held stays held): its saves stay serial.
std::atomic<bool> inForkedChild{false};
[[maybe_unused]] const int forkWatch =
    pthread_atfork(nullptr, nullptr, [] { inForkedChild.store(true, std::memory_order_relaxed); });
}  // namespace

Error MutableTree::saveNewNodes(int64_t version) {
  ActiveSave active;
  if (active.others == 0 && !inForkedChild.load(std::memory_order_relaxed)) {
    std::vector<SubtreeJob> jobs;
    jobs.reserve(size_t{1} << kSplitDepth);
    if (collectJobs(tree_.root_, 0, &jobs)) return saveSpread(*ndb_, tree_.root_, version, jobs);
  }
  uint32_t nonce = 0;
  return saveSubtree(*ndb_, tree_.root_, version, &nonce);
}

Result<int64_t> MutableTree::LoadVersion(int64_t targetVersion) {
  auto first = ndb_->getFirstVersion();
  if (!first) return errors::Fail(first.error());
  uint64_t iv = ndb_->opts().InitialVersion;
  if (*first > 0 && static_cast<uint64_t>(*first) < iv) {
    return errors::Fail(errors::Newf("initial version set to {}, but found earlier version {}", iv, *first));
  }
  auto latest = ndb_->getLatestVersion();
  if (!latest) return errors::Fail(latest.error());
  if (*latest < targetVersion) {
    return errors::Fail(errors::Newf("wanted to load target {} but only found up to {}", targetVersion, *latest));
  }
  if (*first == 0) {
    if (targetVersion <= 0) {
      if (!skipFastStorageUpgrade_) {
        std::lock_guard<std::mutex> l(mtx_);
        auto up = enableFastStorageAndCommitIfNotEnabled();
        if (!up) return errors::Fail(up.error());
      }
      return int64_t{0};
    }
    return errors::Fail(errors::Newf("no versions found while trying to load {}", targetVersion));
  }
  if (targetVersion <= 0) targetVersion = *latest;
  auto exists = versionExists(targetVersion);
  if (!exists) return errors::Fail(exists.error());
  if (!*exists) return errors::Fail(ErrVersionDoesNotExist);
  auto rootKey = ndb_->GetRoot(targetVersion);
  if (!rootKey) return errors::Fail(rootKey.error());
  NodePtr root;
  if (*rootKey) {
    auto n = ndb_->GetNode(**rootKey);
    if (!n) return errors::Fail(n.error());
    root = std::move(*n);
  }
  tree_ = ImmutableTree(root, ndb_, targetVersion, skipFastStorageUpgrade_, logger_);
  lastSaved_ = tree_.clone();
  if (!skipFastStorageUpgrade_) {
    auto up = enableFastStorageAndCommitIfNotEnabled();
    if (!up) return errors::Fail(up.error());
  }
  return *latest;
}

Error MutableTree::LoadVersionForOverwriting(int64_t targetVersion) {
  auto r = LoadVersion(targetVersion);
  if (!r) return r.error();
  {
    FlushHold hold(ndb_->batch());
    if (Error e = ndb_->DeleteVersionsFrom(targetVersion + 1)) return e;
    if (Error e = ndb_->Commit(/*sync=*/true)) return e;
  }
  if (!skipFastStorageUpgrade_) {
    auto up = enableFastStorageAndCommitIfNotEnabled();
    if (!up) return up.error();
  }
  return Error();
}

Result<ImmutableTree> MutableTree::GetImmutable(int64_t version) {
  auto rootKey = ndb_->GetRoot(version);
  if (!rootKey) return errors::Fail(rootKey.error());
  NodePtr root;
  if (*rootKey) {
    auto n = ndb_->GetNode(**rootKey);
    if (!n) return errors::Fail(n.error());
    root = std::move(*n);
  }
  return ImmutableTree(root, ndb_, version, skipFastStorageUpgrade_, logger_);
}

Result<OptBytes> MutableTree::GetVersioned(BytesView key, int64_t version) {
  if (!VersionExists(version)) return OptBytes();
  if (!skipFastStorageUpgrade_) {
    auto on = tree_.IsFastCacheEnabled();
    if (!on) return errors::Fail(on.error());
    if (*on) {
      auto fn = ndb_->GetFastNode(key);
      FastNodePtr f = fn ? *fn : FastNodePtr();
      if (!f && ndb_->fastIndexIsOf(version)) return OptBytes();
      if (f && f->GetVersionLastUpdatedAt() <= version) return OptBytes(f->GetValue());
    }
  }
  auto t = GetImmutable(version);
  if (!t) {
    // Only a version that is gone answers "absent"; a read failure is
    // reported rather than passed off as a missing key.
    if (errors::Is(t.error(), ErrVersionDoesNotExist)) return OptBytes();
    return errors::Fail(t.error());
  }
  return t->Get(key);
}

void MutableTree::Rollback() {
  if (tree_.version_ > 0) {
    tree_ = lastSaved_.clone();
  } else {
    tree_ = ImmutableTree(nullptr, ndb_, 0, skipFastStorageUpgrade_, logger_);
  }
  if (!skipFastStorageUpgrade_) {
    unsavedFastNodeAdditions_.clear();
    unsavedFastNodeRemovals_.clear();
  }
}

Error MutableTree::DeleteVersionsTo(int64_t toVersion) {
  if (Error e = ndb_->DeleteVersionsTo(toVersion)) return e;
  return ndb_->Commit();
}

Result<bool> MutableTree::IsUpgradeable() {
  auto force = ndb_->shouldForceFastStorageUpgrade();
  if (!force) return errors::Fail(force.error());
  if (skipFastStorageUpgrade_) return false;
  return !ndb_->hasUpgradedToFastStorage() || *force;
}

Result<bool> MutableTree::enableFastStorageAndCommitIfNotEnabled() {
  auto up = IsUpgradeable();
  if (!up) return errors::Fail(up.error());
  if (!*up) return false;
  {
    FastIterator it(std::nullopt, std::nullopt, true, ndb_);
    for (; it.Valid(); it.Next()) {
      if (Error e = ndb_->DeleteFastNode(it.KeyView())) {
        (void)it.Close();
        return errors::Fail(e);
      }
    }
    if (Error e = it.Close()) return errors::Fail(e);
  }
  if (Error e = enableFastStorageAndCommit()) {
    ndb_->setStorageVersion(std::string(kDefaultStorageVersion));
    return errors::Fail(e);
  }
  return true;
}

Error MutableTree::enableFastStorageAndCommit() {
  {
    varnel::Iterator it(std::nullopt, std::nullopt, true, &tree_);
    for (; it.Valid(); it.Next()) {
      if (Error e = ndb_->SaveFastNodeNoCache(NewFastNode(it.Key(), it.Value(), tree_.version_))) {
        (void)it.Close();
        return e;
      }
    }
    if (Error e = it.Close()) return e;
  }
  auto latest = ndb_->getLatestVersion();
  if (!latest) return latest.error();
  if (Error e = ndb_->SetFastStorageVersionToBatch(*latest)) return e;
  return ndb_->Commit(/*sync=*/true);
}

Error MutableTree::Close() {
  std::lock_guard<std::mutex> l(mtx_);
  tree_ = ImmutableTree();
  lastSaved_ = ImmutableTree();
  return ndb_->Close();
}

}  // namespace varnel
