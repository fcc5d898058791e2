/*
 * Streams a tree's nodes from a worker thread to one caller through a bounded queue. The
 * constructor clones the tree, registers as a reader of its version and starts the walk; the
 * worker pushes nodes and finally records how the walk ended. One mutex guards the queue, the
 * flags and the walk's error.
 */
#include "varnel/export.h"

#include "varnel/mutable_tree.h"

namespace varnel {

namespace errors = framework::errors;

const Error ErrorExportDone = errors::New("export is complete");
const Error ErrNotInitalizedTree = errors::New("varnel/export newExporter failed to create");

namespace {
constexpr size_t kQueueSize = 32;
}  // namespace

Result<std::unique_ptr<Exporter>> newExporter(const ImmutableTree* tree) {
  if (tree == nullptr) return errors::Fail(errors::WithCause("tree is nil: " + ErrNotInitalizedTree.Message(), ErrNotInitalizedTree));
  if (!tree->ndb()) {
    return errors::Fail(errors::WithCause("tree.ndb is nil: " + ErrNotInitalizedTree.Message(), ErrNotInitalizedTree));
  }
  return std::unique_ptr<Exporter>(new Exporter(*tree));
}

Exporter::Exporter(const ImmutableTree& tree) : tree_(std::make_unique<ImmutableTree>(tree.clone())) {
  // Registered before the thread starts, so the version already counts as read when the walk loads
  // its first node; Close undoes it.
  tree_->ndb()->incrVersionReaders(tree_->Version());
  worker_ = std::thread([this] { walk(); });
}

// The queue wakes each side only after half of it has been filled or
// drained, so the two threads do not hand over every node one by one.
bool Exporter::push(ExportNode node) {
  std::unique_lock<std::mutex> l(mtx_);
  if (ch_.size() >= kQueueSize) {
    producerWaiting_ = true;
    // A full queue of 32 must drain to 16 before the producer goes on.
    cv_.wait(l, [&] { return cancelled_ || ch_.size() <= kQueueSize / 2; });
    producerWaiting_ = false;
  }
  if (cancelled_) return false;
  ch_.push_back(std::move(node));
  if (consumerWaiting_ && ch_.size() >= kQueueSize / 2) cv_.notify_all();
  return true;
}

void Exporter::walk() {
  Error err;
  if (tree_->root()) {
    Traversal t(tree_->ndb(), tree_->root(), std::nullopt, std::nullopt, /*ascending=*/true, /*inclusive=*/false,
                /*post=*/true);
    for (;;) {
      auto n = t.next();
      if (!n) {
        err = n.error();
        break;
      }
      if (!*n) break;
      const Node& node = **n;
      // Only saved nodes carry the version that import rebuilds them at.
      if (!node.nodeKey) {
        err = ErrNodeMissingNodeKey;
        break;
      }
      if (!push(ExportNode{node.key, node.value, node.nodeKey->version, node.subtreeHeight})) break;
    }
  }
  // The error and the closed flag are set under one lock, so Next cannot see the end without its
  // cause.
  std::lock_guard<std::mutex> l(mtx_);
  walkErr_ = err;
  chClosed_ = true;
  cv_.notify_all();
}

Result<ExportNode> Exporter::Next() {
  std::unique_lock<std::mutex> l(mtx_);
  if (ch_.empty() && !chClosed_) {
    consumerWaiting_ = true;
    // A stream of fewer than 16 nodes never reaches the threshold; the closed flag wakes the
    // reader instead.
    cv_.wait(l, [&] { return ch_.size() >= kQueueSize / 2 || chClosed_; });
    consumerWaiting_ = false;
  }
  // Queued nodes go out first, so a walk error is reported after the nodes read ahead of it.
  if (!ch_.empty()) {
    ExportNode n = std::move(ch_.front());
    ch_.pop_front();
    if (producerWaiting_ && ch_.size() <= kQueueSize / 2) cv_.notify_all();
    return n;
  }
  if (walkErr_) return errors::Fail(walkErr_);
  return errors::Fail(ErrorExportDone);
}

void Exporter::Close() {
  {
    // The lock is dropped before the join: the worker needs it to see the cancellation and to
    // finish.
    std::lock_guard<std::mutex> l(mtx_);
    cancelled_ = true;
    ch_.clear();
    cv_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  if (tree_) {
    // Comes after the join, since the walk uses tree_ until it ends.
    tree_->ndb()->decrVersionReaders(tree_->Version());
    tree_.reset();
  }
}

Result<std::unique_ptr<Exporter>> ImmutableTree::Export() const { return newExporter(this); }

Result<std::unique_ptr<Exporter>> MutableTree::Export() { return newExporter(&tree_); }

}  // namespace varnel
