/*
 * Walks tree nodes and the fast index. Traversal keeps a stack of nodes still to visit and prunes
 * subtrees outside the range; Iterator steps it and keeps the leaves. FastIterator decodes records
 * under a database iterator, and UnsavedFastIterator merges that stream with a working tree's
 * pending changes. These iterators load their first entry in the constructor. A loop on Valid may
 * have ended through a failure, so Error or Close has to be asked afterwards. NodeIterator stands
 * apart, with its own stack and children read by key.
 */
#include "varnel/iterator.h"

#include <algorithm>

#include "varnel/immutable_tree.h"
#include "varnel/nodedb.h"

namespace varnel {

namespace errors = framework::errors;
using framework::core::View;

namespace {
// Copies the bound, since a view does not own its bytes and the iterator may outlive the caller's
// buffer.
OptBytes own(OptView v) { return v ? OptBytes(Bytes(*v)) : OptBytes(); }
}  // namespace

// ---- traversal -----------------------------------------------------------------

Traversal::Traversal(std::shared_ptr<NodeDB> ndb, NodePtr root, OptView start, OptView end, bool ascending,
                     bool inclusive, bool post)
    : ndb_(std::move(ndb)), start_(own(start)), end_(own(end)), ascending_(ascending), inclusive_(inclusive), post_(post) {
  delayedNodes_.push_back({std::move(root), true});
}

// Takes nodes off the stack until one is to be returned, loading children only when their parent
// is taken. Pruning relies on an inner node's key being above every key on its left and not above
// any on its right. With start "m", a node with key "m" has its left side skipped, as "m" < "m" is
// false, while its right side may hold "m" itself.
Result<NodePtr> Traversal::next() {
  while (!delayedNodes_.empty()) {
    Delayed top = std::move(delayedNodes_.back());
    delayedNodes_.pop_back();
    // A node marked as not delayed was expanded earlier and is now due. The null root of an empty
    // tree is returned as it is and ends the walk.
    if (!top.delayed || !top.node) return top.node;
    const NodePtr& n = top.node;
    BytesView k = n->key;
    bool afterStart = !start_ || BytesView(*start_) < k;
    bool startOrAfter = afterStart || BytesView(*start_) == k;
    bool beforeEnd = !end_ || k < BytesView(*end_) || (inclusive_ && k == BytesView(*end_));
    bool inner = !n->isLeaf();
    // Inner nodes are returned whatever their key, so callers that want entries must test isLeaf.
    bool emit = inner || (startOrAfter && beforeEnd);
    // In post-order the node goes back beneath its children, marked to be returned and not
    // expanded again once they are done.
    if (post_ && emit) delayedNodes_.push_back({n, false});
    if (inner) {
      auto pushLeft = [&]() -> Error {
        auto c = n->getLeftNode(*ndb_);
        if (!c) return c.error();
        delayedNodes_.push_back({std::move(*c), true});
        return Error();
      };
      auto pushRight = [&]() -> Error {
        auto c = n->getRightNode(*ndb_);
        if (!c) return c.error();
        delayedNodes_.push_back({std::move(*c), true});
        return Error();
      };
      // The stack is last in, first out, so the side to visit first is pushed last: left when
      // ascending, right when descending.
      if (ascending_) {
        if (beforeEnd) {
          if (Error e = pushRight()) return errors::Fail(e);
        }
        if (afterStart) {
          if (Error e = pushLeft()) return errors::Fail(e);
        }
      } else {
        if (afterStart) {
          if (Error e = pushLeft()) return errors::Fail(e);
        }
        if (beforeEnd) {
          if (Error e = pushRight()) return errors::Fail(e);
        }
      }
    }
    if (!post_ && emit) return top.node;
  }
  return NodePtr();
}

// ---- node iterator -------------------------------------------------------------

Iterator::Iterator(OptView start, OptView end, bool ascending, const ImmutableTree* tree)
    : start_(own(start)), end_(own(end)) {
  if (tree == nullptr) {
    err_ = errors::New("iterator must be created with an immutable tree but the tree was nil");
    return;
  }
  valid_ = true;
  t_ = std::make_unique<Traversal>(tree->ndb(), tree->root(), start, end, ascending, false, false);
  step();
}

void Iterator::step() {
  if (!t_) return;
  for (;;) {
    auto n = t_->next();
    if (!n || !*n) {
      if (!n) err_ = n.error();
      t_.reset();
      valid_ = false;
      cur_.reset();
      return;
    }
    if ((*n)->isLeaf()) {
      cur_ = std::move(*n);
      return;
    }
  }
}

void Iterator::Next() {
  if (!valid_) db::PanicInvalidIterator();
  step();
}

BytesView Iterator::KeyView() {
  if (!valid_) db::PanicInvalidIterator();
  return cur_->key;
}

BytesView Iterator::ValueView() {
  if (!valid_) db::PanicInvalidIterator();
  return cur_->value ? BytesView(*cur_->value) : BytesView();
}

Error Iterator::Close() {
  t_.reset();
  valid_ = false;
  cur_.reset();
  return err_;
}

// ---- fast iterator -------------------------------------------------------------

FastIterator::FastIterator(OptView start, OptView end, bool ascending, std::shared_ptr<NodeDB> ndb)
    : start_(own(start)), end_(own(end)), ascending_(ascending), ndb_(std::move(ndb)) {
  step();
}

FastIterator::FastIterator(OptView start, OptView end, bool ascending, std::shared_ptr<NodeDB> ndb,
                           std::unique_ptr<db::Iterator> opened)
    : start_(own(start)), end_(own(end)), valid_(true), ascending_(ascending), ndb_(std::move(ndb)),
      fastIterator_(std::move(opened)), opened_(true) {
  // The database iterator already stands on its first entry; calling step here would move it and
  // lose that entry.
  settle();
}

void FastIterator::step() {
  if (!ndb_) {
    err_ = errors::New("fast iterator must be created with a nodedb but it was nil");
    valid_ = false;
    return;
  }
  if (!opened_) {
    opened_ = true;
    auto it = ndb_->getFastIterator(View(start_), View(end_), ascending_);
    if (!it) {
      err_ = it.error();
      valid_ = false;
      return;
    }
    fastIterator_ = std::move(*it);
    valid_ = true;
  } else {
    fastIterator_->Next();
  }
  settle();
}

// Decodes the current record into nextFastNode_, which KeyView and ValueView point into, so their
// views must not be used after the next step or Close. The first byte of the database key is a
// prefix and is cut off. A record that does not decode ends the iteration with an error.
void FastIterator::settle() {
  if (!err_) err_ = fastIterator_->Error();
  valid_ = valid_ && fastIterator_->Valid();
  if (valid_) {
    auto fn = DeserializeNode(fastIterator_->KeyView().substr(1), fastIterator_->ValueView());
    if (!fn) {
      err_ = fn.error();
      valid_ = false;
      nextFastNode_.reset();
      return;
    }
    nextFastNode_ = std::move(*fn);
  } else {
    nextFastNode_.reset();
  }
}

bool FastIterator::Valid() { return fastIterator_ && valid_ && fastIterator_->Valid(); }

void FastIterator::Next() {
  if (!Valid()) db::PanicInvalidIterator();
  step();
}

BytesView FastIterator::KeyView() {
  if (!Valid()) db::PanicInvalidIterator();
  return nextFastNode_->GetKey();
}

BytesView FastIterator::ValueView() {
  if (!Valid()) db::PanicInvalidIterator();
  return nextFastNode_->GetValue();
}

std::pair<OptView, OptView> FastIterator::Domain() const {
  if (!fastIterator_) return {View(start_), View(end_)};
  auto [s, e] = fastIterator_->Domain();
  auto strip = [](OptView v) -> OptView {
    // A bound of just the prefix byte carries no tree key and is reported as no bound; a longer
    // one loses that byte.
    if (!v || v->size() <= 1) return std::nullopt;
    return v->substr(1);
  };
  return {strip(s), strip(e)};
}

Error FastIterator::Close() {
  if (fastIterator_) {
    varnel::Error e = fastIterator_->Close();
    if (e) err_ = e;
  }
  valid_ = false;
  fastIterator_.reset();
  nextFastNode_.reset();
  return err_;
}

// ---- unsaved fast iterator -------------------------------------------------------

UnsavedFastIterator::UnsavedFastIterator(OptView start, OptView end, bool ascending, std::shared_ptr<NodeDB> ndb,
                                         const FastNodeAdditions* additions, const FastNodeRemovals* removals)
    : start_(own(start)), end_(own(end)), ascending_(ascending), ndb_(ndb), additions_(additions), removals_(removals) {
  fastIterator_ = std::make_unique<FastIterator>(start, end, ascending, ndb);
  if (!ndb_) {
    err_ = errors::New("fast iterator must be created with a nodedb but it was nil");
    return;
  }
  if (additions_ == nullptr) {
    err_ = errors::New("unsaved fast iterator must be created with unsaved additions but they were nil");
    return;
  }
  if (removals_ == nullptr) {
    err_ = errors::New("unsaved fast iterator must be created with unsaved removals but they were nil");
    return;
  }
  // The additions map is ordered: take the keys inside the range in order.
  auto lo = start_ ? additions_->lower_bound(*start_) : additions_->begin();
  auto hi = end_ ? additions_->lower_bound(*end_) : additions_->end();
  // With start past end, lo can lie after hi, and the loop would never meet hi. For start "m", end
  // "c" and a single addition "f", lo is the map's end while hi is "f".
  if (start_ && end_ && *end_ <= *start_) hi = lo;
  // Only pointers to the map's keys are kept, so its entries must stay in place while the iterator
  // is open.
  for (auto it = lo; it != hi; ++it) unsavedFastNodesToSort_.push_back(&it->first);
  if (!ascending_) std::reverse(unsavedFastNodesToSort_.begin(), unsavedFastNodesToSort_.end());
  valid_ = true;
  step();
}

// Merges two ordered streams, one entry ahead: the result is copied to nextKey_ and nextVal_, and
// its source has already moved on. Ascending over saved keys a, c and unsaved b, c, the steps give
// a, b, then c with the unsaved value, the saved c being passed over. Removals hide saved entries
// only, so a key that is also in the additions still appears.
void UnsavedFastIterator::step() {
  if (!ndb_) {
    err_ = errors::New("fast iterator must be created with a nodedb but it was nil");
    valid_ = false;
    return;
  }
  for (;;) {
    bool fastValid = fastIterator_->Valid();
    bool unsavedLeft = nextUnsavedNodeIdx_ < unsavedFastNodesToSort_.size();
    if (fastValid && unsavedLeft) {
      BytesView d = fastIterator_->KeyView();
      if (removals_->count(d)) {
        fastIterator_->Next();
        continue;
      }
      const Bytes& u = *unsavedFastNodesToSort_[nextUnsavedNodeIdx_];
      if (ascending_ ? d >= BytesView(u) : d <= BytesView(u)) {
        if (d == BytesView(u)) fastIterator_->Next();
        nextKey_ = u;
        nextVal_ = additions_->find(u)->second->GetValue();
        nextUnsavedNodeIdx_++;
        return;
      }
      // The copies come before Next, which replaces the record that these views point into.
      nextKey_ = Bytes(d);
      nextVal_ = Bytes(fastIterator_->ValueView());
      fastIterator_->Next();
      return;
    }
    if (fastValid) {
      BytesView d = fastIterator_->KeyView();
      if (removals_->count(d)) {
        fastIterator_->Next();
        continue;
      }
      nextKey_ = Bytes(d);
      nextVal_ = Bytes(fastIterator_->ValueView());
      fastIterator_->Next();
      return;
    }
    if (unsavedLeft) {
      const Bytes& u = *unsavedFastNodesToSort_[nextUnsavedNodeIdx_];
      nextKey_ = u;
      nextVal_ = additions_->find(u)->second->GetValue();
      nextUnsavedNodeIdx_++;
      return;
    }
    nextKey_.reset();
    nextVal_.reset();
    return;
  }
}

bool UnsavedFastIterator::Valid() {
  if (!valid_) return false;
  if (start_ && end_ && *end_ <= *start_) return false;
  return nextKey_.has_value() && nextVal_.has_value();
}

void UnsavedFastIterator::Next() {
  if (!Valid()) db::PanicInvalidIterator();
  step();
}

BytesView UnsavedFastIterator::KeyView() {
  if (!Valid()) db::PanicInvalidIterator();
  return *nextKey_;
}

BytesView UnsavedFastIterator::ValueView() {
  if (!Valid()) db::PanicInvalidIterator();
  return *nextVal_;
}

Error UnsavedFastIterator::Error() {
  if (err_) return err_;
  // The merge treats a failed saved side as one that has ended and goes on with the additions, so
  // the failure is fetched from the FastIterator here.
  return fastIterator_ ? fastIterator_->Error() : varnel::Error();
}

Error UnsavedFastIterator::Close() {
  valid_ = false;
  varnel::Error e = fastIterator_ ? fastIterator_->Close() : varnel::Error();
  return err_ ? err_ : e;
}

// ---- pre-order node iterator -----------------------------------------------------

Result<std::unique_ptr<NodeIterator>> NodeIterator::New(OptView rootKey, std::shared_ptr<NodeDB> ndb) {
  auto it = std::unique_ptr<NodeIterator>(new NodeIterator());
  it->ndb_ = std::move(ndb);
  if (!rootKey || rootKey->empty()) return it;
  auto n = it->ndb_->GetNode(*rootKey);
  if (!n) return errors::Fail(n.error());
  it->nodesToVisit_.push_back(std::move(*n));
  return it;
}

// The right child is pushed before the left, so the left subtree is visited first. A failed read
// sets err_, which makes Valid false even if nodes remain on the stack. A reference obtained from
// GetNode must not be used after this call.
void NodeIterator::Next(bool isSkipped) {
  if (!Valid()) return;
  NodePtr n = std::move(nodesToVisit_.back());
  nodesToVisit_.pop_back();
  if (isSkipped || n->isLeaf()) return;
  auto r = ndb_->GetNode(n->rightNodeKey);
  if (!r) {
    err_ = r.error();
    return;
  }
  nodesToVisit_.push_back(std::move(*r));
  auto l = ndb_->GetNode(n->leftNodeKey);
  if (!l) {
    err_ = l.error();
    return;
  }
  nodesToVisit_.push_back(std::move(*l));
}

}  // namespace varnel
