// Helpers shared by the database tests.
#ifndef FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_
#define FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/store/db/db.h"

namespace framework::store::db::testing {

// A fresh directory removed with its contents at scope end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvdb-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A database that passes every call to another one; tests override the
// calls they watch or hold.
class ForwardingDB : public DB {
 public:
  explicit ForwardingDB(std::shared_ptr<DB> inner) : inner_(std::move(inner)) {}

  errors::Error Close() override { return inner_->Close(); }
  errors::Error Delete(BytesView key) override { return inner_->Delete(key); }
  errors::Error DeleteSync(BytesView key) override { return inner_->DeleteSync(key); }
  Result<OptBytes> Get(BytesView key) override { return inner_->Get(key); }
  Result<bool> Has(BytesView key) override { return inner_->Has(key); }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override {
    return inner_->Iterator(start, end);
  }
  std::unique_ptr<Batch> NewBatch() override { return inner_->NewBatch(); }
  std::unique_ptr<Batch> NewBatchWithSize(int size) override { return inner_->NewBatchWithSize(size); }
  errors::Error Print() override { return inner_->Print(); }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override {
    return inner_->ReverseIterator(start, end);
  }
  errors::Error Set(BytesView key, OptView value) override { return inner_->Set(key, value); }
  errors::Error SetSync(BytesView key, OptView value) override { return inner_->SetSync(key, value); }
  std::map<std::string, std::string> Stats() override { return inner_->Stats(); }

 protected:
  std::shared_ptr<DB> inner_;
};

// Keys of an iterator read to its end; closes it.
inline std::vector<Bytes> Drain(db::Iterator& it) {
  std::vector<Bytes> out;
  for (; it.Valid(); it.Next()) out.push_back(it.Key());
  EXPECT_FALSE(it.Close());
  return out;
}

// The text of the panic f throws, or "" when it does not throw one.
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

}  // namespace framework::store::db::testing

#endif  // FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_
