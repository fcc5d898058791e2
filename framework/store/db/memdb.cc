/*
 * Keeps the database in memory, in one state object that the database, its iterators and its
 * batches share by pointer, so each of them can outlive the MemDB. Calls check their keys and
 * values first and then act on that state. Batches collect operations and apply them under a
 * single write lock. Iterators either hold the shared lock while they are valid or run without it
 * on copies of the current item.
 */
#include "framework/store/db/memdb.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "engine/db/memdb_state.h"

namespace framework::store::db {
namespace memdb_internal_ {

using engine::db::memdb_internal::Map;
using engine::db::memdb_internal::ReadGuard;
using engine::db::memdb_internal::State;
using engine::db::memdb_internal::WriteGuard;

namespace {

class MemIterator final : public db::Iterator {
 public:
  // The bounds are copied, so the caller's views need not live on. With use_mtx the shared lock is
  // held until the iterator is exhausted, closed or destroyed; a thread holding one must not write
  // to the same database meanwhile, as the write would wait for it.
  MemIterator(std::shared_ptr<State> s, OptView start, OptView end, bool reverse, bool use_mtx)
      : s_(std::move(s)),
        start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt),
        reverse_(reverse),
        use_mtx_(use_mtx) {
    if (use_mtx_) {
      s_->mu.lock_shared();
      locked_ = true;
    }
    erasures_ = s_->erasures.load(std::memory_order_relaxed);
    if (!reverse_) {
      cur_ = start_ ? s_->items.lower_bound(*start_) : s_->items.begin();
    } else {
      // The end is exclusive in reverse too. With keys a, c, e and end "d", lower_bound finds e
      // and the step back gives c; with end "a" nothing lies before it, and end() marks the
      // iterator as exhausted.
      auto it = end_ ? s_->items.lower_bound(*end_) : s_->items.end();
      if (it == s_->items.begin()) {
        cur_ = s_->items.end();
      } else {
        cur_ = std::prev(it);
      }
    }
    Settle();
  }

  ~MemIterator() override { Release(); }

  errors::Error Close() override {
    valid_ = false;
    Release();
    return {};
  }

  std::pair<OptView, OptView> Domain() const override { return {core::View(start_), core::View(end_)}; }
  errors::Error Error() override { return {}; }
  bool Valid() override { return valid_; }

  void Next() override {
    if (!valid_) PanicInvalidIterator();
    // Without the lock an erase may have removed the node under cur_. An unchanged count means
    // that cur_ can be stepped directly.
    if (!use_mtx_ && s_->erasures.load(std::memory_order_relaxed) != erasures_) {
      // The current node may be gone: find the neighbour of the saved key.
      erasures_ = s_->erasures.load(std::memory_order_relaxed);
      if (!reverse_) {
        // Searching by the saved key works whether or not it still exists. With a, b, d and b
        // erased while current, forward goes on to d; in reverse, lower_bound gives d and the step
        // back gives a.
        cur_ = s_->items.upper_bound(key_);
      } else {
        auto it = s_->items.lower_bound(key_);
        cur_ = it == s_->items.begin() ? s_->items.end() : std::prev(it);
      }
    } else if (!reverse_) {
      ++cur_;
    } else {
      // There is no position before begin(), so end() stands for exhausted in both directions.
      cur_ = cur_ == s_->items.begin() ? s_->items.end() : std::prev(cur_);
    }
    Settle();
  }

  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override {
    if (!valid_) PanicInvalidIterator();
    // With the lock the view points into the map's node, otherwise into the iterator's copy, which
    // Next overwrites. Use Key or Value for bytes that must last longer.
    return use_mtx_ ? BytesView(cur_->first) : BytesView(key_);
  }
  BytesView ValueView() override {
    if (!valid_) PanicInvalidIterator();
    return use_mtx_ ? BytesView(cur_->second) : BytesView(value_);
  }

 private:
  // Decides validity at cur_ and, once exhausted, releases the lock.
  void Settle() {
    // Only the bound in the direction of travel is tested, as the constructor's positioning
    // already met the other. For keys a to d with start "b" and end "d", forward gives b and c and
    // stops at d.
    valid_ = cur_ != s_->items.end() && (reverse_ ? (!start_ || cur_->first >= *start_) : (!end_ || cur_->first < *end_));
    if (!valid_) {
      Release();
      return;
    }
    if (!use_mtx_) {
      key_ = cur_->first;
      value_ = cur_->second;
    }
  }

  // Called on exhaustion, by Close and by the destructor; the flag makes sure that the lock is
  // given back only once.
  void Release() {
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
  // The state's erase count when cur_ was last known to be good; a difference makes Next search
  // again.
  uint64_t erasures_ = 0;
  Map::iterator cur_;
  Bytes key_, value_;  // copies of the current item, for non-locking iterators
};

enum class OpType { kSet = 1, kDelete = 2 };

struct Operation {
  OpType type;
  Bytes key;
  Bytes value;
};

class MemBatch final : public Batch {
 public:
  explicit MemBatch(std::shared_ptr<State> s) : s_(std::move(s)) {}

  // Also the last step of a successful Write. It frees the operations' memory and may be repeated.
  errors::Error Close() override {
    closed_ = true;
    ops_.clear();
    ops_.shrink_to_fit();
    size_ = 0;
    return {};
  }
  errors::Error Delete(BytesView key) override {
    if (auto e = CheckKey(key)) return e;
    if (closed_) return errBatchClosed;
    ops_.push_back(Operation{OpType::kDelete, Bytes(key), Bytes()});
    // Sizes are raw bytes: a Set of "ab" to "xyz" adds 5, a Delete of "ab" adds 2.
    size_ += static_cast<int64_t>(key.size());
    return {};
  }
  Result<int64_t> GetByteSize() override {
    if (closed_) return errors::Fail(errBatchClosed);
    return size_;
  }
  errors::Error Set(BytesView key, OptView value) override {
    if (auto e = CheckKeyValue(key, value)) return e;
    if (closed_) return errBatchClosed;
    // The value may be dereferenced because CheckKeyValue has passed. Key and value are copied, so
    // the caller's buffers can be reused at once.
    ops_.push_back(Operation{OpType::kSet, Bytes(key), Bytes(*value)});
    size_ += static_cast<int64_t>(key.size() + value->size());
    return {};
  }
  errors::Error Write() override {
    if (closed_) return errBatchClosed;
    {
      // One guard covers the whole loop, so readers that take the lock see none or all of a
      // completed batch. Put and Erase are used because the lock is already held. Operations run
      // in the order they were added, so the last one on a key wins.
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
            return errors::Newf("unknown operation type {} ({})", static_cast<int>(op.type), core::HexUpper(op.key));
        }
      }
    }
    return Close();
  }
  errors::Error WriteSync() override { return Write(); }

 private:
  std::shared_ptr<State> s_;
  std::vector<Operation> ops_;
  int64_t size_ = 0;
  bool closed_ = false;
};

}  // namespace
}  // namespace memdb_internal_


MemDB::MemDB() : state_(std::make_shared<memdb_internal::State>()) {}
MemDB::~MemDB() = default;

std::unique_ptr<MemDB> NewMemDB() { return std::make_unique<MemDB>(); }

// Does nothing: the data stays and the database can still be used afterwards.
errors::Error MemDB::Close() { return {}; }

errors::Error MemDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  state_->Delete(key);
  return {};
}
errors::Error MemDB::DeleteSync(BytesView key) { return Delete(key); }

Result<OptBytes> MemDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return errors::Fail(e);
  return state_->Get(key);
}

Result<bool> MemDB::Has(BytesView key) {
  if (auto e = CheckKey(key)) return errors::Fail(e);
  return state_->Has(key);
}

errors::Error MemDB::Set(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  state_->Set(key, *value);
  return {};
}
errors::Error MemDB::SetSync(BytesView key, OptView value) { return Set(key, value); }

std::unique_ptr<Batch> MemDB::NewBatch() { return std::make_unique<memdb_internal_::MemBatch>(state_); }
// The size is only a hint and is ignored.
std::unique_ptr<Batch> MemDB::NewBatchWithSize(int /*size*/) { return NewBatch(); }

errors::Error MemDB::Print() {
  state_->ForEach([](BytesView k, BytesView v) { fmt::print("[{}]:\t[{}]\n", core::HexUpper(k), core::HexUpper(v)); });
  // Pushes the buffered lines out before returning.
  std::fflush(stdout);
  return {};
}

std::map<std::string, std::string> MemDB::Stats() { return state_->Stats(); }

namespace {
Result<std::unique_ptr<db::Iterator>> MakeIterator(const std::shared_ptr<memdb_internal::State>& s, OptView start,
                                                   OptView end, bool reverse, bool use_mtx) {
  // Bounds are checked before the iterator exists, so a rejected range takes no lock.
  if (auto e = CheckBounds(start, end)) return errors::Fail(e);
  return std::unique_ptr<db::Iterator>(std::make_unique<memdb_internal_::MemIterator>(s, start, end, reverse, use_mtx));
}
}  // namespace

Result<std::unique_ptr<db::Iterator>> MemDB::Iterator(OptView start, OptView end) {
  return MakeIterator(state_, start, end, false, true);
}
Result<std::unique_ptr<db::Iterator>> MemDB::ReverseIterator(OptView start, OptView end) {
  return MakeIterator(state_, start, end, true, true);
}
// Takes no lock, so the caller has to keep other threads from changing the data during use.
// Changes the caller makes between steps are allowed, erasing the current key included.
Result<std::unique_ptr<db::Iterator>> MemDB::IteratorNoMtx(OptView start, OptView end) {
  return MakeIterator(state_, start, end, false, false);
}
Result<std::unique_ptr<db::Iterator>> MemDB::ReverseIteratorNoMtx(OptView start, OptView end) {
  return MakeIterator(state_, start, end, true, false);
}

}  // namespace framework::store::db
