// A database for node tests over an in-memory one that keeps its contents
// across "restarts": it can stop the process at a chosen write (a power
// cut: that write and every later one never reach the store, writes of a
// database since its last synced one are lost, and the caller is unwound by
// PowerCut) and can make reads fail. Several databases of one home share
// one write budget.
#ifndef ENGINE_NODE_CRASH_DB_TEST_H_
#define ENGINE_NODE_CRASH_DB_TEST_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/db.h"
#include "engine/db/memdb.h"

namespace engine::node::testing {

// Thrown at the write the power went out on.
struct PowerCut {};

// Writes the home may still make; negative: no limit.
struct WriteBudget {
  int left = -1;
  int made = 0;
  void Take() {
    if (left == 0) {
      LoseUnsynced();
      throw PowerCut{};
    }
    if (left > 0) --left;
    ++made;
  }
  // The power going out between writes: what no sync made durable is
  // gone, newest first.
  void LoseUnsynced() {
    for (auto it = unsynced.rbegin(); it != unsynced.rend(); ++it) {
      if (it->old) {
        (void)it->db->Set(it->key, *it->old);
      } else {
        (void)it->db->Delete(it->key);
      }
    }
    unsynced.clear();
  }
  // Before an unsynced write of `key`: what to put back at a cut.
  void Unsynced(db::DB* d, const std::string& key) {
    auto old = d->Get(key);
    unsynced.push_back({d, key, old ? *old : std::nullopt});
  }
  // A synced write makes every earlier write of that database durable.
  void Synced(db::DB* d) { std::erase_if(unsynced, [d](const Undo& u) { return u.db == d; }); }

  struct Undo {
    db::DB* db;
    std::string key;
    std::optional<std::string> old;
  };
  std::vector<Undo> unsynced;
};

class CrashDB final : public db::DB {
 public:
  CrashDB(std::shared_ptr<db::DB> source, std::shared_ptr<WriteBudget> budget)
      : source_(std::move(source)), budget_(std::move(budget)) {}

  Error failReads;  // when set, every Get fails with it

  // The source stays readable: the next "start" opens it again.
  Error Close() override { return {}; }
  Error Compact(db::OptView s, db::OptView e) override { return source_->Compact(s, e); }
  Error Delete(db::BytesView k) override {
    budget_->Take();
    budget_->Unsynced(source_.get(), std::string(k));
    return source_->Delete(k);
  }
  Error DeleteSync(db::BytesView k) override {
    budget_->Take();
    budget_->Synced(source_.get());
    return source_->DeleteSync(k);
  }
  Result<db::OptBytes> Get(db::BytesView k) override {
    if (failReads) return framework::errors::Fail(failReads);
    return source_->Get(k);
  }
  Result<bool> Has(db::BytesView k) override { return source_->Has(k); }
  Result<std::unique_ptr<db::Iterator>> Iterator(db::OptView s, db::OptView e) override {
    return source_->Iterator(s, e);
  }
  std::unique_ptr<db::Batch> NewBatch() override {
    return std::make_unique<batch>(*budget_, source_.get(), source_->NewBatch());
  }
  Error Print() override { return source_->Print(); }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(db::OptView s, db::OptView e) override {
    return source_->ReverseIterator(s, e);
  }
  Error Set(db::BytesView k, db::OptView v) override {
    budget_->Take();
    budget_->Unsynced(source_.get(), std::string(k));
    return source_->Set(k, v);
  }
  Error SetSync(db::BytesView k, db::OptView v) override {
    budget_->Take();
    budget_->Synced(source_.get());
    return source_->SetSync(k, v);
  }
  std::map<std::string, std::string> Stats() override { return source_->Stats(); }

 private:
  // A batch reaches the store whole or not at all.
  class batch final : public db::Batch {
   public:
    batch(WriteBudget& budget, db::DB* d, std::unique_ptr<db::Batch> b) : budget_(budget), db_(d), b_(std::move(b)) {}
    Error Close() override { return b_->Close(); }
    Error Delete(db::BytesView k) override {
      keys_.emplace_back(k);
      return b_->Delete(k);
    }
    Error Set(db::BytesView k, db::OptView v) override {
      keys_.emplace_back(k);
      return b_->Set(k, v);
    }
    Error Write() override {
      budget_.Take();
      for (const auto& k : keys_) budget_.Unsynced(db_, k);
      return b_->Write();
    }
    Error WriteSync() override {
      budget_.Take();
      budget_.Synced(db_);
      return b_->WriteSync();
    }

   private:
    WriteBudget& budget_;
    db::DB* db_;
    std::unique_ptr<db::Batch> b_;
    std::vector<std::string> keys_;
  };

  std::shared_ptr<db::DB> source_;
  std::shared_ptr<WriteBudget> budget_;
};

}  // namespace engine::node::testing

#endif  // ENGINE_NODE_CRASH_DB_TEST_H_
