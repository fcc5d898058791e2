// Shared helpers of the root multistore tests.
#ifndef FRAMEWORK_STORE_ROOTMULTI_TESTUTIL_TEST_H_
#define FRAMEWORK_STORE_ROOTMULTI_TESTUTIL_TEST_H_

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/errors/panic.h"
#include "framework/store/db/db.h"
#include "framework/store/db/memdb.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/varnel/store.h"

namespace framework::store::rootmulti::testing {

// Returns the panic's text so that tests can compare it exactly. Only errors::Panic is caught, so
// other exceptions reach the test framework. Without a panic the result is a marker text, which
// makes such a comparison fail readably.
inline std::string panicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

// A fresh directory, removed on destruction.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    static std::atomic<int> n{0};
    // The process id keeps parallel test processes apart, and the counter separates directories
    // within one process.
    path = std::filesystem::temp_directory_path() / fmt::format("qv-rootmulti-{}-{}", ::getpid(), n++);
    // Process ids get reused, so a directory left by an earlier run may have the same name and
    // must be emptied first.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// The database name is fixed, so opening the same directory again finds the same data.
inline std::shared_ptr<db::DB> openLevelDB(const TempDir& dir) {
  auto d = db::NewDB("root", std::string(db::GoLevelDBBackend), dir.path.string());
  if (!d) throw std::runtime_error(d.error().Message());
  return std::shared_ptr<db::DB>(std::move(*d));
}

inline std::shared_ptr<db::DB> memDB() { return std::shared_ptr<db::DB>(db::NewMemDB()); }

inline Bytes unhex(std::string_view h) { return *core::HexDecode(h); }

// The tree store under the key, underneath any cache view.
inline ::framework::store::varnel::Store& treeOf(Store& root, const types::StoreKeyRef& key) {
  // The cast yields null for stores of another kind, which becomes an exception.
  auto s = std::dynamic_pointer_cast<::framework::store::varnel::Store>(root.GetStore(key));
  if (!s) throw std::runtime_error("not a tree store");
  return *s;
}

}  // namespace framework::store::rootmulti::testing

#endif  // FRAMEWORK_STORE_ROOTMULTI_TESTUTIL_TEST_H_
