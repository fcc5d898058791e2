// Shared helpers of the tree tests.
#ifndef VARNEL_TESTUTIL_TEST_H_
#define VARNEL_TESTUTIL_TEST_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "varnel/mutable_tree.h"

namespace varnel::testing {

// Builds loaded trees over a shared database and wraps set and save so that a failure is recorded
// in the running gtest test with the error's message. The database is handed around as a shared
// pointer, so a test can keep it and open a second tree over the same records. Tests on disk
// declare the temporary directory before the database, so that it is removed last.
inline std::shared_ptr<db::DB> MemDB() {
  auto d = db::NewDB("t", std::string(db::MemDBBackend), "");
  EXPECT_TRUE(d) << d.error().Message();
  return std::shared_ptr<db::DB>(std::move(*d));
}

// A fresh directory under the system temp dir, removed on destruction.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / ("varnel-" + std::to_string(rd()) + std::to_string(getpid()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

inline std::unique_ptr<MutableTree> NewTree(std::shared_ptr<db::DB> d, bool skipFast = false,
                                            std::vector<Option> opts = {}) {
  auto t = MutableTree::NewMutableTree(std::move(d), 1000, skipFast, nullptr, std::move(opts));
  EXPECT_TRUE(t) << t.error().Message();
  auto l = (*t)->Load();
  EXPECT_TRUE(l) << l.error().Message();
  return std::move(*t);
}

inline void MustSet(MutableTree& t, std::string_view k, std::string_view v) {
  // ASSERT leaves only this helper; the calling test runs on.
  auto r = t.Set(k, v);
  ASSERT_TRUE(r) << r.error().Message();
}

inline std::pair<Bytes, int64_t> MustSave(MutableTree& t) {
  auto r = t.SaveVersion();
  EXPECT_TRUE(r) << r.error().Message();
  // A failed save yields an empty hash and version 0.
  return r ? *r : std::pair<Bytes, int64_t>{};
}

}  // namespace varnel::testing

#endif  // VARNEL_TESTUTIL_TEST_H_
