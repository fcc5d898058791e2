// Helpers shared by the engine database tests.
#ifndef ENGINE_DB_TESTUTIL_TEST_H_
#define ENGINE_DB_TESTUTIL_TEST_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/db/db.h"
#include "framework/errors/panic.h"

namespace engine::db::testing {

// A fresh directory removed with its contents at scope end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvenginedb-XXXXXX").string();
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

// The keys an iterator yields up to its end; closes it.
inline std::vector<Bytes> Drain(Iterator& it) {
  std::vector<Bytes> out;
  for (; it.Valid(); it.Next()) out.emplace_back(it.Key());
  EXPECT_FALSE(it.Close());
  return out;
}

// The keys of a freshly opened iterator, which must have opened.
inline std::vector<Bytes> Keys(Result<std::unique_ptr<Iterator>> it) {
  EXPECT_TRUE(it.has_value());
  return it ? Drain(**it) : std::vector<Bytes>{};
}

// The text of the panic f throws, or "" when it throws none.
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const framework::errors::Panic& p) {
    return p.text();
  }
  return "";
}

}  // namespace engine::db::testing

#endif  // ENGINE_DB_TESTUTIL_TEST_H_
