#include "engine/db/memdb.h"

#include <cstdio>
#include <map>
#include <vector>

#include "engine/db/memdb_state.h"

namespace engine::db {

namespace fe = framework::errors;

namespace memdb_internal {
namespace {

class MemIterator final : public db::Iterator {
 public:
  MemIterator(std::shared_ptr<State> s, OptView start, OptView end, bool reverse, bool use_mtx)
      : s_(std::move(s)),
        start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt),
        reverse_(reverse) {
    if (use_mtx) {
      s_->mu.lock_shared();
      locked_ = true;
    }
    if (!reverse_) {
      cur_ = start_ ? s_->items.lower_bound(*start_) : s_->items.begin();
    } else {
      auto it = end_ ? s_->items.lower_bound(*end_) : s_->items.end();
      cur_ = it == s_->items.begin() ? s_->items.end() : std::prev(it);
    }
    Settle();
  }
  ~MemIterator() override { Release(); }

  fe::Error Close() override {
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
    return cur_->first;
  }
  void Next() override {
    if (!valid_) PanicInvalidIterator();
    if (!reverse_) {
      ++cur_;
    } else {
      cur_ = cur_ == s_->items.begin() ? s_->items.end() : std::prev(cur_);
    }
    Settle();
  }
  bool Valid() override { return valid_; }
  BytesView Value() override {
    if (!valid_) PanicInvalidIterator();
    return cur_->second;
  }

 private:
  // Decides validity at cur_; an iterator that ran off its range lets the
  // writers in at once.
  void Settle() {
    valid_ = cur_ != s_->items.end() && (reverse_ ? (!start_ || cur_->first >= *start_) : (!end_ || cur_->first < *end_));
    if (!valid_) Release();
  }
  void Release() {
    if (locked_) {
      locked_ = false;
      s_->mu.unlock_shared();
    }
  }

  std::shared_ptr<State> s_;
  OptBytes start_, end_;
  bool reverse_;
  bool locked_ = false;
  bool valid_ = false;
  Map::iterator cur_;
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

  Error Close() override {
    closed_ = true;
    ops_ = {};
    return {};
  }
  Error Delete(BytesView key) override {
    if (auto e = CheckKey(key)) return e;
    if (closed_) return errBatchClosed;
    ops_.push_back(Operation{OpType::kDelete, Bytes(key), Bytes()});
    return {};
  }
  Error Set(BytesView key, OptView value) override {
    if (auto e = CheckKeyValue(key, value)) return e;
    if (closed_) return errBatchClosed;
    ops_.push_back(Operation{OpType::kSet, Bytes(key), Bytes(*value)});
    return {};
  }
  Error Write() override {
    if (closed_) return errBatchClosed;
    {
      WriteGuard g(s_->mu);
      for (const auto& op : ops_) {
        if (op.type == OpType::kSet) {
          s_->Put(op.key, op.value);
        } else {
          s_->Erase(op.key);
        }
      }
    }
    return Close();
  }
  Error WriteSync() override { return Write(); }

 private:
  std::shared_ptr<State> s_;
  std::vector<Operation> ops_;
  bool closed_ = false;
};

Result<std::unique_ptr<db::Iterator>> MakeIterator(const std::shared_ptr<State>& s, OptView start, OptView end,
                                                   bool reverse, bool use_mtx) {
  if (auto e = CheckBounds(start, end)) return fe::Fail(e);
  return std::unique_ptr<db::Iterator>(std::make_unique<MemIterator>(s, start, end, reverse, use_mtx));
}

}  // namespace
}  // namespace memdb_internal

MemDB::MemDB() : state_(std::make_shared<memdb_internal::State>()) {}
MemDB::~MemDB() = default;

std::unique_ptr<MemDB> NewMemDB() { return std::make_unique<MemDB>(); }

Error MemDB::Close() { return {}; }
Error MemDB::Compact(OptView, OptView) { return {}; }

Error MemDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  state_->Delete(key);
  return {};
}
Error MemDB::DeleteSync(BytesView key) { return Delete(key); }

Result<OptBytes> MemDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  return state_->Get(key);
}

Result<bool> MemDB::Has(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  return state_->Has(key);
}

Result<std::unique_ptr<db::Iterator>> MemDB::Iterator(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, false, true);
}

std::unique_ptr<Batch> MemDB::NewBatch() { return std::make_unique<memdb_internal::MemBatch>(state_); }

Error MemDB::Print() {
  state_->ForEach(PrintEntry);
  std::fflush(stdout);
  return {};
}

Result<std::unique_ptr<db::Iterator>> MemDB::ReverseIterator(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, true, true);
}

Error MemDB::Set(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  state_->Set(key, *value);
  return {};
}
Error MemDB::SetSync(BytesView key, OptView value) { return Set(key, value); }

std::map<std::string, std::string> MemDB::Stats() { return state_->Stats(); }

Result<std::unique_ptr<db::Iterator>> MemDB::IteratorNoMtx(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, false, false);
}
Result<std::unique_ptr<db::Iterator>> MemDB::ReverseIteratorNoMtx(OptView start, OptView end) {
  return memdb_internal::MakeIterator(state_, start, end, true, false);
}

}  // namespace engine::db
