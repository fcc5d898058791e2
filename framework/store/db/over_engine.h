// The database interface of this folder over one of the engine database's
// backends (engine/db). "goleveldb", "pebbledb" and "memdb" have one
// implementation, there; GoLevelDB, PebbleDB and MemDB here are this
// adapter over it. Every call is passed on, converting only what the two
// interfaces name differently:
//   - an iterator's Key and Value here are copies the caller owns, and
//     KeyView and ValueView are the engine's Key and Value (views valid
//     until the iterator moves or closes);
//   - a batch is the engine's batch that tells its size (NewSizedBatch),
//     whose operations are this interface's;
//   - NewBatchWithSize drops its hint, which every backend here ignores;
//   - the engine's Compact is not part of this interface (GoLevelDB offers
//     it as ForceCompact).
// The validation errors are the engine's own values (db.h), so identity
// comparisons hold whichever interface a caller went through. Batches and
// iterators hold the backend's shared state: they stay safe to use and to
// destroy after the database is closed or destroyed.
#ifndef FRAMEWORK_STORE_DB_OVER_ENGINE_H_
#define FRAMEWORK_STORE_DB_OVER_ENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/db/db.h"
#include "framework/store/db/db.h"

namespace framework::store::db {

namespace over_engine_internal {

class IteratorOver final : public db::Iterator {
 public:
  explicit IteratorOver(std::unique_ptr<engine::db::Iterator> it) : it_(std::move(it)) {}

  // The engine iterator's own.
  bool Valid() override { return it_->Valid(); }
  void Next() override { it_->Next(); }
  std::pair<OptView, OptView> Domain() const override { return it_->Domain(); }
  errors::Error Error() override { return it_->Error(); }
  errors::Error Close() override { return it_->Close(); }
  // The engine's views, and copies of them.
  BytesView KeyView() override { return it_->Key(); }
  BytesView ValueView() override { return it_->Value(); }
  Bytes Key() override { return Bytes(it_->Key()); }
  Bytes Value() override { return Bytes(it_->Value()); }

 private:
  const std::unique_ptr<engine::db::Iterator> it_;
};

class BatchOver final : public db::Batch {
 public:
  explicit BatchOver(std::unique_ptr<engine::db::SizedBatch> b) : b_(std::move(b)) {}

  errors::Error Close() override { return b_->Close(); }
  errors::Error Delete(BytesView key) override { return b_->Delete(key); }
  Result<int64_t> GetByteSize() override { return b_->GetByteSize(); }
  errors::Error Set(BytesView key, OptView value) override { return b_->Set(key, value); }
  errors::Error Write() override { return b_->Write(); }
  errors::Error WriteSync() override { return b_->WriteSync(); }

 private:
  const std::unique_ptr<engine::db::SizedBatch> b_;
};

inline Result<std::unique_ptr<db::Iterator>> Over(Result<std::unique_ptr<engine::db::Iterator>> it) {
  if (!it) return errors::Fail(it.error());
  return std::unique_ptr<db::Iterator>(std::make_unique<IteratorOver>(std::move(*it)));
}

}  // namespace over_engine_internal

// Backend: the engine's GoLevelDB, PebbleDB or MemDB (each final, so the
// calls below go to it directly).
template <class Backend>
class OverEngine : public db::DB {
 public:
  explicit OverEngine(std::unique_ptr<Backend> backend) : b_(std::move(backend)) {}

  // Reads and writes: the backend's own.
  Result<OptBytes> Get(BytesView key) override { return b_->Get(key); }
  Result<bool> Has(BytesView key) override { return b_->Has(key); }
  errors::Error Set(BytesView key, OptView value) override { return b_->Set(key, value); }
  errors::Error SetSync(BytesView key, OptView value) override { return b_->SetSync(key, value); }
  errors::Error Delete(BytesView key) override { return b_->Delete(key); }
  errors::Error DeleteSync(BytesView key) override { return b_->DeleteSync(key); }
  errors::Error Print() override { return b_->Print(); }
  std::map<std::string, std::string> Stats() override { return b_->Stats(); }
  errors::Error Close() override { return b_->Close(); }

  // Iterators and batches, as this interface's.
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override {
    return over_engine_internal::Over(b_->Iterator(start, end));
  }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override {
    return over_engine_internal::Over(b_->ReverseIterator(start, end));
  }
  std::unique_ptr<Batch> NewBatch() override {
    return std::make_unique<over_engine_internal::BatchOver>(b_->NewSizedBatch());
  }
  std::unique_ptr<Batch> NewBatchWithSize(int /*size*/) override { return NewBatch(); }

  // The engine handle of a disk backend; null once closed. The reference
  // keeps the engine alive (and its files locked) until it is released,
  // also after Close.
  auto DB() { return b_->DB(); }

 protected:
  Backend& backend() const { return *b_; }

 private:
  const std::unique_ptr<Backend> b_;
};

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_OVER_ENGINE_H_
