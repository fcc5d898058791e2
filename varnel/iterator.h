// Iterators over a tree version, all with the database iterator's contract
// (db::Iterator: positioned on the first entry when created; Key/Value/Next
// on an invalid iterator throw errors::Panic("iterator is invalid")).
//   Iterator             in-order over the leaves of a tree (walks in-memory
//                        links, so over a working tree it sees unsaved nodes)
//   FastIterator         over the fast index of the latest saved version
//   UnsavedFastIterator  the fast index merged with a working tree's unsaved
//                        additions and removals
//   NodeIterator         pre-order over saved nodes, with subtree skipping
// An iterator is used by one thread at a time; the tree it reads must not be
// changed while it is open.
#ifndef VARNEL_ITERATOR_H_
#define VARNEL_ITERATOR_H_

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "framework/store/db/db.h"
#include "varnel/fastnode.h"
#include "varnel/node.h"

namespace varnel {

namespace db = framework::store::db;

class ImmutableTree;

// Unsaved fast-index changes of a working tree (ordered by key).
using FastNodeAdditions = std::map<Bytes, FastNodePtr, std::less<>>;
using FastNodeRemovals = std::set<Bytes, std::less<>>;

// The traversal engine: bounds, direction, inclusive end, pre- or post-order.
class Traversal {
 public:
  Traversal(std::shared_ptr<NodeDB> ndb, NodePtr root, OptView start, OptView end, bool ascending, bool inclusive,
            bool post);
  // The next node, or null when the walk is over.
  Result<NodePtr> next();

 private:
  struct Delayed {
    NodePtr node;
    bool delayed;
  };
  std::shared_ptr<NodeDB> ndb_;
  OptBytes start_, end_;
  bool ascending_, inclusive_, post_;
  std::vector<Delayed> delayedNodes_;
};

class Iterator final : public db::Iterator {
 public:
  // tree may be null: the iterator is then invalid with an error.
  Iterator(OptView start, OptView end, bool ascending, const ImmutableTree* tree);

  varnel::Error Close() override;
  std::pair<OptView, OptView> Domain() const override { return {framework::core::View(start_), framework::core::View(end_)}; }
  varnel::Error Error() override { return err_; }
  bool Valid() override { return valid_; }
  void Next() override;
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override;
  BytesView ValueView() override;
  bool IsFast() const { return false; }

 private:
  void step();
  OptBytes start_, end_;
  NodePtr cur_;
  bool valid_ = false;
  varnel::Error err_;
  std::unique_ptr<Traversal> t_;
};

class FastIterator final : public db::Iterator {
 public:
  FastIterator(OptView start, OptView end, bool ascending, std::shared_ptr<NodeDB> ndb);
  // Over a database iterator of the fast index already opened for the range.
  FastIterator(OptView start, OptView end, bool ascending, std::shared_ptr<NodeDB> ndb,
               std::unique_ptr<db::Iterator> opened);

  varnel::Error Close() override;
  std::pair<OptView, OptView> Domain() const override;
  varnel::Error Error() override { return err_; }
  bool Valid() override;
  void Next() override;
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override;
  BytesView ValueView() override;

 private:
  void step();
  // Reads the entry the database iterator stands on.
  void settle();
  OptBytes start_, end_;
  bool valid_ = false;
  bool ascending_;
  varnel::Error err_;
  std::shared_ptr<NodeDB> ndb_;
  FastNodePtr nextFastNode_;
  std::unique_ptr<db::Iterator> fastIterator_;
  bool opened_ = false;
};

class UnsavedFastIterator final : public db::Iterator {
 public:
  UnsavedFastIterator(OptView start, OptView end, bool ascending, std::shared_ptr<NodeDB> ndb,
                      const FastNodeAdditions* additions, const FastNodeRemovals* removals);

  varnel::Error Close() override;
  std::pair<OptView, OptView> Domain() const override { return {framework::core::View(start_), framework::core::View(end_)}; }
  // Its own errors, and failures of the saved part of the merge.
  varnel::Error Error() override;
  bool Valid() override;
  void Next() override;
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override;
  BytesView ValueView() override;

 private:
  void step();
  OptBytes start_, end_;
  bool valid_ = false;
  bool ascending_;
  varnel::Error err_;
  std::shared_ptr<NodeDB> ndb_;
  OptBytes nextKey_, nextVal_;
  std::unique_ptr<FastIterator> fastIterator_;
  size_t nextUnsavedNodeIdx_ = 0;
  const FastNodeAdditions* additions_;
  const FastNodeRemovals* removals_;
  std::vector<const Bytes*> unsavedFastNodesToSort_;
};

// Pre-order over saved nodes, always reading children by node key.
class NodeIterator {
 public:
  // An empty root key gives an iterator with nothing to visit.
  static Result<std::unique_ptr<NodeIterator>> New(OptView rootKey, std::shared_ptr<NodeDB> ndb);

  bool Valid() const { return !err_ && !nodesToVisit_.empty(); }
  const NodePtr& GetNode() const { return nodesToVisit_.back(); }
  varnel::Error Error() const { return err_; }
  // Moves on; with isSkipped the current node's subtree is left out.
  void Next(bool isSkipped);

 private:
  std::vector<NodePtr> nodesToVisit_;
  std::shared_ptr<NodeDB> ndb_;
  varnel::Error err_;
};

}  // namespace varnel

#endif  // VARNEL_ITERATOR_H_
