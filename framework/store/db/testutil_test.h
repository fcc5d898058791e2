// Helpers shared by the database tests.
#ifndef FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_
#define FRAMEWORK_STORE_DB_TESTUTIL_TEST_H_

#include <stdlib.h>

#include <filesystem>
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
