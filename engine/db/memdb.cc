/*
 * Keeps an ordered map in memory behind a reader-writer lock and offers it through the engine's
 * database interface. The database, its batches and its iterators share one State, which lives as
 * long as any of them. Batches queue operations and apply them under a single write lock. A
 * locking iterator holds the read lock from creation until it is closed, destroyed or runs off its
 * range, so a write from the thread that holds one would wait forever. A non-locking iterator
 * copies the current entry and uses a count of erasures to notice that its map position may be
 * gone.
 */
#include "engine/db/memdb.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "engine/db/rwlock.h"

namespace engine::db {

namespace fe = framework::errors;

namespace memdb_internal {

using Map = std::map<Bytes, Bytes, std::less<>>;

// The guards release the lock on every way out of a scope. Copying one would release it twice, so
// they are used only as named locals.
struct ReadGuard {
  explicit ReadGuard(AnyThreadRWLock& l) : l_(l) { l_.lock_shared(); }
  ~ReadGuard() { l_.unlock_shared(); }
  AnyThreadRWLock& l_;
};
struct WriteGuard {
  explicit WriteGuard(AnyThreadRWLock& l) : l_(l) { l_.lock(); }
  ~WriteGuard() { l_.unlock(); }
  AnyThreadRWLock& l_;
};

struct State {
  AnyThreadRWLock mu;
  Map items;
  // Counts erasures, which invalidate positions in the map: an iterator
  // that walks without the lock seeks again when it moved.
  std::atomic<uint64_t> erasures{0};

  // Both under the write lock.
  void Put(BytesView key, BytesView value) {
    // One search serves both cases: the position is either the key itself or the exact place to
    // insert it. The map's std::less<> lets a view be looked up without building a Bytes.
    auto it = items.lower_bound(key);
    if (it != items.end() && it->first == key) {
      // Overwriting keeps the map node, and inserting moves no other node, so neither has to be
      // counted in erasures.
      it->second.assign(value);
    } else {
      items.emplace_hint(it, Bytes(key), Bytes(value));
    }
  }
  void Erase(BytesView key) {
    auto it = items.find(key);
    // Erasing an absent key changes nothing and leaves the count alone, so iterators are not made
    // to seek again.
    if (it == items.end()) return;
    items.erase(it);
    erasures.fetch_add(1, std::memory_order_relaxed);
  }
};

namespace {

// Copies its bounds, so the caller's views need to last only through the constructor. Once valid_
// is false, cur_ is not used again.
class MemIterator final : public db::Iterator {
 public:
  MemIterator(std::shared_ptr<State> s, OptView start, OptView end, bool reverse, bool use_mtx)
      : s_(std::move(s)),
        start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt),
        reverse_(reverse),
        use_mtx_(use_mtx) {
    if (use_mtx_) {
      // Must come before the map is first searched below. The lock then outlives the constructor,
      // and locked_ records that it has to be given back.
      s_->mu.lock_shared();
      locked_ = true;
    }
    erasures_ = s_->erasures.load(std::memory_order_relaxed);
    if (!reverse_) {
      cur_ = start_ ? s_->items.lower_bound(*start_) : s_->items.begin();
    } else {
      // The end is exclusive, so a reverse walk starts just before the first key at or above it.
      // With keys a, c and e, end "c" starts at a and end "d" starts at c.
      cur_ = Before(end_ ? s_->items.lower_bound(*end_) : s_->items.end());
    }
    Settle();
  }
  ~MemIterator() override { Release(); }

  fe::Error Close() override {
    // Makes later Key, Value and Next calls panic, so none of them reads the map after the lock is
    // gone.
    valid_ = false;
    Release();
    return {};
  }
  std::pair<OptView, OptView> Domain() const override {
    return {framework::core::View(start_), framework::core::View(end_)};
  }
  fe::Error Error() override { return {}; }
  BytesView Key() override {
    if (!valid_) PanicInvalidIterator();
    // A locking iterator returns a view straight into the map, good while it holds the lock. The
    // other kind returns a view of its own copy, which the next step overwrites.
    return use_mtx_ ? BytesView(cur_->first) : BytesView(key_);
  }
  void Next() override {
    if (!valid_) PanicInvalidIterator();
    if (!use_mtx_ && s_->erasures.load(std::memory_order_relaxed) != erasures_) {
      // The current node may be gone: find the neighbour of the saved key.
      erasures_ = s_->erasures.load(std::memory_order_relaxed);
      // Works even if the saved key itself was erased. With a, b, c and d in the map, the iterator
      // at b, and b and c then erased, a forward step finds d and a reverse step finds a.
      cur_ = reverse_ ? Before(s_->items.lower_bound(key_)) : s_->items.upper_bound(key_);
    } else if (!reverse_) {
      // Nothing has been erased since the position was found, so it still points at a live node.
      // Keys inserted ahead in the meantime will be met.
      ++cur_;
    } else {
      cur_ = Before(cur_);
    }
    Settle();
  }
  bool Valid() override { return valid_; }
  BytesView Value() override {
    if (!valid_) PanicInvalidIterator();
    return use_mtx_ ? BytesView(cur_->second) : BytesView(value_);
  }

 private:
  // The entry before `it`, or end() when there is none.
  Map::iterator Before(Map::iterator it) { return it == s_->items.begin() ? s_->items.end() : std::prev(it); }
  // Decides validity at cur_; an iterator that ran off its range lets the
  // writers in at once.
  void Settle() {
    // Tests only the far bound, since the starting position already respects the near one. The
    // start is inclusive and the end exclusive in both directions.
    valid_ = cur_ != s_->items.end() &&
             (reverse_ ? (!start_ || cur_->first >= *start_) : (!end_ || cur_->first < *end_));
    if (!valid_) {
      Release();
      return;
    }
    if (!use_mtx_) {
      // Copied so that Key and Value keep working after the entry is erased, and so that Next has
      // a key to seek from.
      key_ = cur_->first;
      value_ = cur_->second;
    }
  }
  void Release() {
    // The flag makes repeated calls harmless: running off the range, Close and the destructor may
    // all come here, but the lock is released once.
    if (locked_) {
      locked_ = false;
      s_->mu.unlock_shared();
    }
  }

  std::shared_ptr<State> s_;
  OptBytes start_, end_;
  bool reverse_;
  bool use_mtx_;
  bool locked_ = false;
  bool valid_ = false;
  uint64_t erasures_ = 0;
  Map::iterator cur_;
  Bytes key_, value_;  // the current entry, for non-locking iterators
};

enum class OpType { kSet = 1, kDelete = 2 };

// Owns copies of its bytes, so the caller may reuse its buffers once Set or Delete returns. A
// deletion leaves value empty.
struct Operation {
  OpType type;
  Bytes key;
  Bytes value;
};

// Takes no lock until Write, so filling a batch does not hold up the database.
class MemBatch final : public SizedBatch {
 public:
  explicit MemBatch(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Error Close() override {
    closed_ = true;
    ops_ = {};
    size_ = 0;
    return {};
  }
  Error Delete(BytesView key) override {
    if (auto e = CheckKey(key)) return e;
    if (closed_) return errBatchClosed;
    ops_.push_back(Operation{OpType::kDelete, Bytes(key), Bytes()});
    // Each queued operation counts, repeated keys included: setting "ab" to "xyz" and then
    // deleting "ab" gives 5 + 2 = 7.
    size_ += static_cast<int64_t>(key.size());
    return {};
  }
  Result<int64_t> GetByteSize() override {
    if (closed_) return fe::Fail(errBatchClosed);
    return size_;
  }
  Error Set(BytesView key, OptView value) override {
    // Must come before value is dereferenced below.
    if (auto e = CheckKeyValue(key, value)) return e;
    if (closed_) return errBatchClosed;
    ops_.push_back(Operation{OpType::kSet, Bytes(key), Bytes(*value)});
    size_ += static_cast<int64_t>(key.size() + value->size());
    return {};
  }
  Error Write() override {
    if (closed_) return errBatchClosed;
    {
      // One lock covers the whole batch, so readers that take the lock see none of its operations
      // or all of them. They run in the order queued, so the last one on a key wins.
      WriteGuard g(s_->mu);
      for (const auto& op : ops_) {
        switch (op.type) {
          case OpType::kSet:
            s_->Put(op.key, op.value);
            break;
          case OpType::kDelete:
            s_->Erase(op.key);
            break;
          default:
            // Not made by this batch's calls; what came before stays applied.
            return fe::Newf("unknown operation type {} ({})", static_cast<int>(op.type),
                            framework::core::HexUpper(op.key));
        }
      }
    }
    // A written batch is closed, and a second write returns errBatchClosed. This runs after the
    // write lock is released.
    return Close();
  }
  // Nothing here reaches a disk, so there is nothing more to sync.
  Error WriteSync() override { return Write(); }

 private:
  std::shared_ptr<State> s_;
  std::vector<Operation> ops_;
  int64_t size_ = 0;
  bool closed_ = false;
};

Result<std::unique_ptr<db::Iterator>> MakeIterator(const std::shared_ptr<State>& s, OptView start, OptView end,
                                                   bool reverse, bool use_mtx) {
  // Bad bounds are rejected before the iterator exists, and so before a lock is taken. With
  // use_mtx the construction below waits for a running writer.
  if (auto e = CheckBounds(start, end)) return fe::Fail(e);
  return std::unique_ptr<db::Iterator>(std::make_unique<MemIterator>(s, start, end, reverse, use_mtx));
}

}  // namespace
}  // namespace memdb_internal

using memdb_internal::ReadGuard;
using memdb_internal::WriteGuard;

MemDB::MemDB() : state_(std::make_shared<memdb_internal::State>()) {}
MemDB::~MemDB() = default;

std::unique_ptr<MemDB> NewMemDB() { return std::make_unique<MemDB>(); }

// Drops nothing: the entries stay and the database goes on working afterwards.
Error MemDB::Close() { return {}; }
Error MemDB::Compact(OptView, OptView) { return {}; }

Error MemDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  WriteGuard g(state_->mu);
  state_->Erase(key);
  return {};
}
Error MemDB::DeleteSync(BytesView key) { return Delete(key); }

Result<OptBytes> MemDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  ReadGuard g(state_->mu);
  auto it = state_->items.find(key);
  if (it == state_->items.end()) return OptBytes();
  // The value is copied while the guard is still held, so the result does not depend on later
  // writes.
  return OptBytes(it->second);
}

Result<bool> MemDB::Has(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  ReadGuard g(state_->mu);
  // Looks only for the key, so unlike Get it copies no value.
  return state_->items.find(key) != state_->items.end();
}

Result<std::unique_ptr<db::Iterator>> MemDB::Iterator(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, false, true);
}

std::unique_ptr<Batch> MemDB::NewBatch() { return NewSizedBatch(); }
std::unique_ptr<SizedBatch> MemDB::NewSizedBatch() { return std::make_unique<memdb_internal::MemBatch>(state_); }

Error MemDB::Print() {
  {
    // Held for the whole printout, so writers wait for the output; the flush comes after the
    // release.
    ReadGuard g(state_->mu);
    for (const auto& [k, v] : state_->items) PrintEntry(k, v);
  }
  std::fflush(stdout);
  return {};
}

Result<std::unique_ptr<db::Iterator>> MemDB::ReverseIterator(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, true, true);
}

Error MemDB::Set(BytesView key, OptView value) {
  // Checked before the lock is taken, and before value is dereferenced.
  if (auto e = CheckKeyValue(key, value)) return e;
  WriteGuard g(state_->mu);
  state_->Put(key, *value);
  return {};
}
Error MemDB::SetSync(BytesView key, OptView value) { return Set(key, value); }

std::map<std::string, std::string> MemDB::Stats() {
  ReadGuard g(state_->mu);
  // The size is the number of entries, not of bytes.
  return {{"database.type", "memDB"}, {"database.size", std::to_string(state_->items.size())}};
}

// The caller must keep writers out while the iterator is created or moved, as no lock is taken.
// Between those calls entries may be set or erased, even the current one, which a locking iterator
// would block.
Result<std::unique_ptr<db::Iterator>> MemDB::IteratorNoMtx(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, false, false);
}
Result<std::unique_ptr<db::Iterator>> MemDB::ReverseIteratorNoMtx(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, true, false);
}

}  // namespace engine::db
