// Helpers of the key-file tests: a scratch home, whole-file reads and
// permission bits.
#ifndef ENGINE_PRIVVAL_TESTUTIL_TEST_H_
#define ENGINE_PRIVVAL_TESTUTIL_TEST_H_

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/db/testutil_test.h"

namespace engine::privval::testing {

using engine::db::testing::TempDir;

inline std::string Join(const TempDir& dir, const std::string& name) { return dir.path() + "/" + name; }

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The permission bits, or -1 when the file is missing.
inline int Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace engine::privval::testing

#endif  // ENGINE_PRIVVAL_TESTUTIL_TEST_H_
