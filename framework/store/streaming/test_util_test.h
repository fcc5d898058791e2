// Shared helpers of the streaming tests.
#ifndef FRAMEWORK_STORE_STREAMING_TEST_UTIL_TEST_H_
#define FRAMEWORK_STORE_STREAMING_TEST_UTIL_TEST_H_

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace framework::store::streaming::testing {

inline constexpr const char* kTestPlugin = QV_TEST_PLUGIN;

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qv-stream-test-XXXXXX").string();
    path_ = ::mkdtemp(templ.data()) != nullptr ? templ : "";
  }
  explicit TempDir(std::string existing) : path_(std::move(existing)) {}
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether a process of that id exists (zombies included).
inline bool ProcessExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

}  // namespace framework::store::streaming::testing

#endif  // FRAMEWORK_STORE_STREAMING_TEST_UTIL_TEST_H_
