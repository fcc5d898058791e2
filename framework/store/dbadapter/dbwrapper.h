// The database interface of the versioned tree and the wrapper that presents
// a key-value database as it. The tree needs only part of a database's
// operations; its batch and iterator have exactly the database's operation
// sets, so they are the database's own types.
#ifndef FRAMEWORK_STORE_DBADAPTER_DBWRAPPER_H_
#define FRAMEWORK_STORE_DBADAPTER_DBWRAPPER_H_

#include <map>
#include <memory>
#include <string>

#include "framework/store/db/db.h"

namespace framework::store::dbadapter {

using TreeBatch = db::Batch;
using TreeIterator = db::Iterator;

// What the tree requires of its database; contracts as in db::DB.
class TreeDB {
 public:
  virtual ~TreeDB() = default;
  virtual errors::Error Close() = 0;
  virtual errors::Result<core::OptBytes> Get(core::BytesView key) = 0;
  virtual errors::Result<bool> Has(core::BytesView key) = 0;
  virtual errors::Result<std::unique_ptr<TreeIterator>> Iterator(core::OptView start, core::OptView end) = 0;
  virtual std::unique_ptr<TreeBatch> NewBatch() = 0;
  virtual std::unique_ptr<TreeBatch> NewBatchWithSize(int size) = 0;
  virtual errors::Result<std::unique_ptr<TreeIterator>> ReverseIterator(core::OptView start, core::OptView end) = 0;
};

// A database seen both as itself and as the tree's database; every
// operation is the database's own. The wrapped database is shared.
class DBWrapper final : public db::DB, public TreeDB {
 public:
  explicit DBWrapper(std::shared_ptr<db::DB> database) : DB(std::move(database)) {}

  errors::Error Close() override { return DB->Close(); }
  errors::Error Delete(core::BytesView key) override { return DB->Delete(key); }
  errors::Error DeleteSync(core::BytesView key) override { return DB->DeleteSync(key); }
  errors::Result<core::OptBytes> Get(core::BytesView key) override { return DB->Get(key); }
  errors::Result<bool> Has(core::BytesView key) override { return DB->Has(key); }
  errors::Result<std::unique_ptr<db::Iterator>> Iterator(core::OptView start, core::OptView end) override {
    return DB->Iterator(start, end);
  }
  std::unique_ptr<db::Batch> NewBatch() override { return DB->NewBatch(); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int size) override { return DB->NewBatchWithSize(size); }
  errors::Error Print() override { return DB->Print(); }
  errors::Result<std::unique_ptr<db::Iterator>> ReverseIterator(core::OptView start, core::OptView end) override {
    return DB->ReverseIterator(start, end);
  }
  errors::Error Set(core::BytesView key, core::OptView value) override { return DB->Set(key, value); }
  errors::Error SetSync(core::BytesView key, core::OptView value) override { return DB->SetSync(key, value); }
  std::map<std::string, std::string> Stats() override { return DB->Stats(); }

  std::shared_ptr<db::DB> DB;
};

inline std::shared_ptr<DBWrapper> NewDBWrapper(std::shared_ptr<db::DB> database) {
  return std::make_shared<DBWrapper>(std::move(database));
}

}  // namespace framework::store::dbadapter

#endif  // FRAMEWORK_STORE_DBADAPTER_DBWRAPPER_H_
