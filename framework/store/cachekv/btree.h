// BTree: the sorted in-memory buffer of the store layers, and memIterator,
// its iterator.
//
// Items are (key, value) pairs ordered byte-wise by key. The tree is
// persistent: nodes are immutable once shared and reference-counted, so Copy
// costs constant time and a write to one tree path-copies only the nodes it
// shares with another tree; a node owned by one tree alone is changed in
// place.
//
// Thread safety: every operation is safe from several threads. The tree has a
// reader/writer lock: Get and Copy read under it briefly, Set, Delete and
// Clear write under it. An open memIterator holds a read hold on its tree
// until Close (or destruction), and writes to that tree wait until every such
// hold is released; so a thread must close its iterators of a tree before it
// writes to that same tree. Read holds may nest (several iterators of one
// tree in one thread).
//
// The tree makes no key or value checks; the stores above it do.
#ifndef FRAMEWORK_STORE_CACHEKV_BTREE_H_
#define FRAMEWORK_STORE_CACHEKV_BTREE_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/errors/errors.h"
#include "framework/errors/panic.h"
#include "framework/errors/result.h"
#include "framework/store/types/store.h"

namespace framework::store::cachekv {

namespace types = framework::store::types;
using types::Bytes;
using types::BytesView;
using types::OptBytes;
using types::OptView;

// The error of an iterator asked for with an empty but present bound.
const errors::Error& ErrKeyEmpty();          // "key cannot be empty"
// The error of a memIterator used past its end.
const errors::Error& ErrInvalidMemIterator();  // "invalid memIterator"

namespace internal {

template <typename V>
struct Node;

// An intrusive, thread-safe counted reference to a tree node.
template <typename V>
class NodeRef {
 public:
  NodeRef() = default;
  explicit NodeRef(Node<V>* p) : p_(p) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  NodeRef(const NodeRef& o) : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  NodeRef(NodeRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  NodeRef& operator=(const NodeRef& o) {
    NodeRef(o).swap(*this);
    return *this;
  }
  NodeRef& operator=(NodeRef&& o) noexcept {
    NodeRef(std::move(o)).swap(*this);
    return *this;
  }
  ~NodeRef() { Release(); }

  void swap(NodeRef& o) noexcept { std::swap(p_, o.p_); }
  Node<V>* get() const { return p_; }
  Node<V>* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // True when this reference is the node's only one. The acquire pairs with
  // the release of other owners' drops, so their reads happen before our
  // in-place change.
  bool Unique() const { return p_->refs.load(std::memory_order_acquire) == 1; }

 private:
  void Release() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }
  Node<V>* p_ = nullptr;
};

template <typename V>
struct Node {
  using Stored = typename types::ValueTraits<V>::Stored;
  Node(BytesView k, Stored v) : key(k), value(std::move(v)) {}
  Node(const Node& o)
      : height(o.height), key(o.key), value(o.value), left(o.left), right(o.right) {}

  std::atomic<uint32_t> refs{0};
  int32_t height = 1;
  Bytes key;
  Stored value;
  NodeRef<V> left, right;
};

inline int Compare(BytesView a, BytesView b) {
  const int c = a.compare(b);
  return (c > 0) - (c < 0);
}

// The AVL algorithms over one tree's root. A node is changed in place only
// when the path to it is owned by this tree alone; otherwise it is copied.
template <typename V>
struct Avl {
  using N = Node<V>;
  using Ref = NodeRef<V>;
  using Stored = typename N::Stored;

  static int H(const Ref& r) { return r ? r.get()->height : 0; }
  static void Update(N* n) { n->height = 1 + std::max(H(n->left), H(n->right)); }

  static N* Mutable(Ref& ref) {
    if (!ref.Unique()) ref = Ref(new N(*ref.get()));
    return ref.get();
  }

  static void RotateRight(Ref& ref) {
    N* n = ref.get();
    N* l = Mutable(n->left);
    Ref lref = std::move(n->left);
    n->left = std::move(l->right);
    Update(n);
    l->right = std::move(ref);
    Update(l);
    ref = std::move(lref);
  }

  static void RotateLeft(Ref& ref) {
    N* n = ref.get();
    N* r = Mutable(n->right);
    Ref rref = std::move(n->right);
    n->right = std::move(r->left);
    Update(n);
    r->left = std::move(ref);
    Update(r);
    ref = std::move(rref);
  }

  // `ref` is mutable.
  static void Balance(Ref& ref) {
    N* n = ref.get();
    Update(n);
    const int bf = H(n->left) - H(n->right);
    if (bf > 1) {
      if (H(n->left->left) < H(n->left->right)) {
        Mutable(n->left);
        RotateLeft(n->left);
      }
      RotateRight(ref);
    } else if (bf < -1) {
      if (H(n->right->right) < H(n->right->left)) {
        Mutable(n->right);
        RotateRight(n->right);
      }
      RotateLeft(ref);
    }
  }

  // True when the key was new.
  static bool Insert(Ref& ref, BytesView key, Stored&& value) {
    if (!ref) {
      ref = Ref(new N(key, std::move(value)));
      return true;
    }
    N* n = Mutable(ref);
    const int c = Compare(key, n->key);
    if (c == 0) {
      n->value = std::move(value);
      return false;
    }
    const bool added = c < 0 ? Insert(n->left, key, std::move(value)) : Insert(n->right, key, std::move(value));
    if (added) Balance(ref);
    return added;
  }

  static void RemoveMin(Ref& ref, Bytes& key, Stored& value) {
    N* n = Mutable(ref);
    if (!n->left) {
      key = std::move(n->key);
      value = std::move(n->value);
      Ref right = std::move(n->right);
      ref = std::move(right);
      return;
    }
    RemoveMin(n->left, key, value);
    Balance(ref);
  }

  // The key must be present.
  static void Remove(Ref& ref, BytesView key) {
    N* n = Mutable(ref);
    const int c = Compare(key, n->key);
    if (c < 0) {
      Remove(n->left, key);
    } else if (c > 0) {
      Remove(n->right, key);
    } else if (!n->left) {
      Ref right = std::move(n->right);
      ref = std::move(right);
      return;
    } else if (!n->right) {
      Ref left = std::move(n->left);
      ref = std::move(left);
      return;
    } else {
      RemoveMin(n->right, n->key, n->value);
    }
    Balance(ref);
  }

  static const N* Find(const N* n, BytesView key) {
    while (n) {
      const int c = Compare(key, n->key);
      if (c == 0) return n;
      n = c < 0 ? n->left.get() : n->right.get();
    }
    return nullptr;
  }
};

// A position in an immutable tree: the path from the root to the current
// node. Steps both ways.
template <typename V>
class Cursor {
 public:
  using N = Node<V>;
  explicit Cursor(const N* root) : root_(root) {}

  bool Valid() const { return size_ > 0; }
  const N* Current() const { return path_[size_ - 1]; }

  void First() {
    size_ = 0;
    for (const N* n = root_; n; n = n->left.get()) Push(n);
  }
  void Last() {
    size_ = 0;
    for (const N* n = root_; n; n = n->right.get()) Push(n);
  }
  // The first item whose key is not below `key`.
  void Seek(BytesView key) {
    size_ = 0;
    size_t keep = 0;
    for (const N* n = root_; n;) {
      Push(n);
      if (BytesView(n->key) >= key) {
        keep = size_;
        n = n->left.get();
      } else {
        n = n->right.get();
      }
    }
    size_ = keep;
  }
  void Next() {
    const N* n = Current();
    if (n->right) {
      for (n = n->right.get(); n; n = n->left.get()) Push(n);
    } else {
      const N* child;
      do {
        child = path_[--size_];
      } while (size_ > 0 && path_[size_ - 1]->right.get() == child);
    }
    // The next step starts at the right child: fetch it early.
    if (size_ > 0) __builtin_prefetch(path_[size_ - 1]->right.get());
  }
  void Prev() {
    const N* n = Current();
    if (n->left) {
      for (n = n->left.get(); n; n = n->right.get()) Push(n);
      return;
    }
    const N* child;
    do {
      child = path_[--size_];
    } while (size_ > 0 && path_[size_ - 1]->left.get() == child);
  }

 private:
  void Push(const N* n) { path_[size_++] = n; }
  // An AVL tree of height h holds at least fib(h+2)-1 nodes; 96 levels is
  // far beyond any tree that fits in memory.
  std::array<const N*, 96> path_{};
  size_t size_ = 0;
  const N* root_;
};

}  // namespace internal

template <typename V>
class memIterator;

template <typename V>
class BTree : public std::enable_shared_from_this<BTree<V>> {
 public:
  using Stored = typename types::ValueTraits<V>::Stored;

  BTree() = default;
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  // Inserts or replaces.
  void Set(BytesView key, Stored value) {
    std::unique_lock lk(mu_);
    WaitNoReaders(lk);
    if (internal::Avl<V>::Insert(root_, key, std::move(value))) ++count_;
  }
  // The value, or the absent value when the key is missing.
  Stored Get(BytesView key) const {
    std::lock_guard lk(mu_);
    const auto* n = internal::Avl<V>::Find(root_.get(), key);
    return n ? n->value : Stored{};
  }
  void Delete(BytesView key) {
    std::unique_lock lk(mu_);
    WaitNoReaders(lk);
    if (!internal::Avl<V>::Find(root_.get(), key)) return;
    internal::Avl<V>::Remove(root_, key);
    --count_;
  }
  // Removes every item.
  void Clear() {
    std::unique_lock lk(mu_);
    WaitNoReaders(lk);
    internal::NodeRef<V> old = std::move(root_);
    root_ = internal::NodeRef<V>();
    count_ = 0;
    lk.unlock();  // the old nodes are freed outside the lock
  }
  // A new tree with the same items, sharing every node: constant time.
  std::shared_ptr<BTree> Copy() const {
    auto t = std::make_shared<BTree>();
    std::lock_guard lk(mu_);
    t->root_ = root_;
    t->count_ = count_;
    return t;
  }
  size_t Len() const {
    std::lock_guard lk(mu_);
    return count_;
  }

  // Items of [start, end), ascending or descending. An empty but present
  // bound fails with ErrKeyEmpty(). The iterator keeps the tree alive and
  // holds a read hold on it until closed.
  errors::Result<std::unique_ptr<memIterator<V>>> Iterator(OptView start, OptView end) {
    return NewIterator(start, end, true);
  }
  errors::Result<std::unique_ptr<memIterator<V>>> ReverseIterator(OptView start, OptView end) {
    return NewIterator(start, end, false);
  }

 private:
  friend class memIterator<V>;

  errors::Result<std::unique_ptr<memIterator<V>>> NewIterator(OptView start, OptView end, bool ascending) {
    if ((start && start->empty()) || (end && end->empty())) return errors::Fail(ErrKeyEmpty());
    return std::unique_ptr<memIterator<V>>(new memIterator<V>(this->shared_from_this(), start, end, ascending));
  }

  void WaitNoReaders(std::unique_lock<std::mutex>& lk) {
    if (readers_ > 0) noReaders_.wait(lk, [this] { return readers_ == 0; });
  }
  // Takes a read hold and returns the root it sees.
  internal::NodeRef<V> AcquireRead() {
    std::lock_guard lk(mu_);
    ++readers_;
    return root_;
  }
  void ReleaseRead() {
    std::lock_guard lk(mu_);
    if (--readers_ == 0) noReaders_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable noReaders_;
  size_t readers_ = 0;
  internal::NodeRef<V> root_;
  size_t count_ = 0;
};

// A new, empty tree.
template <typename V>
std::shared_ptr<BTree<V>> NewBTree() {
  return std::make_shared<BTree<V>>();
}

// The iterator of a BTree over [start, end). Created valid on the first item
// of the range when there is one. Next, Key and Value on an exhausted
// iterator panic with the error "invalid memIterator".
template <typename V>
class memIterator final : public types::GIterator<V> {
 public:
  using View = typename types::ValueTraits<V>::View;

  ~memIterator() override { Release(); }

  errors::Error Close() override {
    Release();
    valid_ = false;
    return errors::Error();
  }
  std::pair<OptView, OptView> Domain() const override { return {core::View(start_), core::View(end_)}; }
  errors::Error Error() override { return valid_ ? errors::Error() : ErrInvalidMemIterator(); }
  BytesView Key() override {
    AssertValid();
    return cursor_.Current()->key;
  }
  View Value() override {
    AssertValid();
    return types::ValueTraits<V>::ToView(cursor_.Current()->value);
  }
  void Next() override {
    AssertValid();
    if (ascending_) {
      cursor_.Next();
    } else {
      cursor_.Prev();
    }
    valid_ = cursor_.Valid() && KeyInRange(cursor_.Current()->key);
  }
  bool Valid() override { return valid_; }

 private:
  friend class BTree<V>;

  memIterator(std::shared_ptr<BTree<V>> tree, OptView start, OptView end, bool ascending)
      : tree_(std::move(tree)),
        root_(tree_->AcquireRead()),
        cursor_(root_.get()),
        start_(types::ValueTraits<Bytes>::ToStored(start)),
        end_(types::ValueTraits<Bytes>::ToStored(end)),
        ascending_(ascending) {
    if (ascending_) {
      if (start_) {
        cursor_.Seek(*start_);
      } else {
        cursor_.First();
      }
    } else if (end_) {
      cursor_.Seek(*end_);
      if (cursor_.Valid()) {
        cursor_.Prev();
      } else {
        cursor_.Last();
      }
    } else {
      cursor_.Last();
    }
    valid_ = cursor_.Valid() && KeyInRange(cursor_.Current()->key);
  }

  bool KeyInRange(BytesView key) const {
    if (ascending_ && end_ && key >= BytesView(*end_)) return false;
    if (!ascending_ && start_ && key < BytesView(*start_)) return false;
    return true;
  }
  void AssertValid() const {
    if (!valid_) throw errors::Panic(ErrInvalidMemIterator());
  }
  void Release() {
    if (held_) {
      held_ = false;
      tree_->ReleaseRead();
    }
  }

  std::shared_ptr<BTree<V>> tree_;
  internal::NodeRef<V> root_;  // keeps the walked nodes alive
  internal::Cursor<V> cursor_;
  OptBytes start_, end_;
  bool ascending_;
  bool valid_ = false;
  bool held_ = true;
};

}  // namespace framework::store::cachekv

#endif  // FRAMEWORK_STORE_CACHEKV_BTREE_H_
