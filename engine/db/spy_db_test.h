// SpyDB: a database for store tests that passes every call to another one
// and records what reached it (reads, plain and synced writes, batches with
// their keys, the start bounds of ascending iterators), and can make chosen
// batch writes fail.
#ifndef ENGINE_DB_SPY_DB_TEST_H_
#define ENGINE_DB_SPY_DB_TEST_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/db.h"
#include "engine/db/memdb.h"

namespace engine::db::testing {

struct SpyWrite {
  std::string kind;  // "set", "setsync", "delete", "deletesync", "batch", "batchsync"
  std::vector<std::pair<Bytes, OptBytes>> ops;  // key and value (absent for a delete)
};

class SpyDB final : public DB {
 public:
  explicit SpyDB(std::shared_ptr<DB> source = NewMemDB()) : source_(std::move(source)) {}

  // Recorded calls, under the lock.
  std::vector<Bytes> Gets() {
    std::lock_guard l(mu_);
    return gets_;
  }
  std::vector<SpyWrite> Writes() {
    std::lock_guard l(mu_);
    return writes_;
  }
  // The start bound of each ascending iterator opened ("" when open).
  std::vector<Bytes> Iterations() {
    std::lock_guard l(mu_);
    return iterations_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    gets_.clear();
    writes_.clear();
    iterations_.clear();
  }
  // Batch writes from now on fail (nothing applied) once `n` more have
  // succeeded; a negative n never fails.
  void FailBatchWritesAfter(int n) {
    std::lock_guard l(mu_);
    batch_budget_ = n;
  }
  DB& source() { return *source_; }

  Error Close() override { return source_->Close(); }
  Error Compact(OptView s, OptView e) override { return source_->Compact(s, e); }
  Error Delete(BytesView k) override {
    Record("delete", {{Bytes(k), std::nullopt}});
    return source_->Delete(k);
  }
  Error DeleteSync(BytesView k) override {
    Record("deletesync", {{Bytes(k), std::nullopt}});
    return source_->DeleteSync(k);
  }
  Result<OptBytes> Get(BytesView k) override {
    {
      std::lock_guard l(mu_);
      gets_.emplace_back(k);
    }
    return source_->Get(k);
  }
  Result<bool> Has(BytesView k) override { return source_->Has(k); }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView s, OptView e) override {
    {
      std::lock_guard l(mu_);
      iterations_.emplace_back(s ? Bytes(*s) : Bytes());
    }
    return source_->Iterator(s, e);
  }
  std::unique_ptr<Batch> NewBatch() override { return std::make_unique<SpyBatch>(*this, source_->NewBatch()); }
  Error Print() override { return source_->Print(); }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView s, OptView e) override {
    return source_->ReverseIterator(s, e);
  }
  Error Set(BytesView k, OptView v) override {
    Record("set", {{Bytes(k), v ? OptBytes(Bytes(*v)) : std::nullopt}});
    return source_->Set(k, v);
  }
  Error SetSync(BytesView k, OptView v) override {
    Record("setsync", {{Bytes(k), v ? OptBytes(Bytes(*v)) : std::nullopt}});
    return source_->SetSync(k, v);
  }
  std::map<std::string, std::string> Stats() override { return source_->Stats(); }

 private:
  class SpyBatch final : public Batch {
   public:
    SpyBatch(SpyDB& db, std::unique_ptr<Batch> b) : db_(db), b_(std::move(b)) {}
    Error Close() override { return b_->Close(); }
    Error Delete(BytesView k) override {
      if (auto e = b_->Delete(k)) return e;
      ops_.emplace_back(Bytes(k), std::nullopt);
      return {};
    }
    Error Set(BytesView k, OptView v) override {
      if (auto e = b_->Set(k, v)) return e;
      ops_.emplace_back(Bytes(k), Bytes(*v));
      return {};
    }
    Error Write() override { return Apply(false); }
    Error WriteSync() override { return Apply(true); }

   private:
    Error Apply(bool sync) {
      if (!db_.TakeBatchBudget()) return framework::errors::New("injected write failure");
      if (auto e = sync ? b_->WriteSync() : b_->Write()) return e;
      db_.Record(sync ? "batchsync" : "batch", std::move(ops_));
      ops_.clear();
      return {};
    }
    SpyDB& db_;
    std::unique_ptr<Batch> b_;
    std::vector<std::pair<Bytes, OptBytes>> ops_;
  };

  void Record(std::string kind, std::vector<std::pair<Bytes, OptBytes>> ops) {
    std::lock_guard l(mu_);
    writes_.push_back(SpyWrite{std::move(kind), std::move(ops)});
  }
  bool TakeBatchBudget() {
    std::lock_guard l(mu_);
    if (batch_budget_ < 0) return true;
    if (batch_budget_ == 0) return false;
    --batch_budget_;
    return true;
  }

  std::shared_ptr<DB> source_;
  std::mutex mu_;
  std::vector<Bytes> gets_;
  std::vector<SpyWrite> writes_;
  std::vector<Bytes> iterations_;
  int batch_budget_ = -1;
};

}  // namespace engine::db::testing

#endif  // ENGINE_DB_SPY_DB_TEST_H_
