// Pieces the keyring's backend tests share: a temporary directory, files
// read whole, environment variables set for one test.
#ifndef FRAMEWORK_CRYPTO_KEYRING_KEYRING_TEST_UTIL_H_
#define FRAMEWORK_CRYPTO_KEYRING_KEYRING_TEST_UTIL_H_

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace framework::crypto::keyring::testing {

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qvkrXXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  // A service a test ran under it may still be removing its own files as
  // it exits: a file gone under the walk is no failure, the walk goes on.
  ~TempDir() {
    std::error_code ec;
    for (int i = 0; i < 100 && std::filesystem::exists(path, ec); ++i) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sets (or, with nullopt, unsets) variables; the old values come back at the
// end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The environment of a machine with no session bus and no password store.
inline ScopedEnv NoSystemStores(const std::string& empty_dir) {
  return ScopedEnv{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"XDG_RUNTIME_DIR", empty_dir},
                   {"PASSWORD_STORE_DIR", empty_dir}};
}

}  // namespace framework::crypto::keyring::testing

#endif  // FRAMEWORK_CRYPTO_KEYRING_KEYRING_TEST_UTIL_H_
