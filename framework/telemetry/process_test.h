// Helpers of the telemetry tests: a temporary directory and a Python helper
// process (the system's python3, which has the Debian packages the tests
// read with) whose output goes to a file.
#ifndef FRAMEWORK_TELEMETRY_PROCESS_TEST_H_
#define FRAMEWORK_TELEMETRY_PROCESS_TEST_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace framework::telemetry::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-telemetry-XXXXXX").string();
    path = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

inline std::string Script(const std::string& name) {
  return std::string(QV_SOURCE_DIR) + "/framework/telemetry/testdata/" + name;
}

// Runs /usr/bin/python3 <args...> with standard output into `out`; stopped
// (SIGTERM) and reaped when destroyed.
class Python {
 public:
  Python(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), "/usr/bin/python3");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Python() { Stop(); }
  Python(const Python&) = delete;
  Python& operator=(const Python&) = delete;
  bool ok() const { return pid_ > 0; }
  // Waits for the process to end by itself; its exit status.
  int Wait() {
    int status = -1;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace framework::telemetry::testing

#endif  // FRAMEWORK_TELEMETRY_PROCESS_TEST_H_
