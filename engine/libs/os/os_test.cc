#include "engine/libs/os/os.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/core/wait_test.h"

namespace engine::libs::os {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qv-os-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    chmod(path.c_str(), 0700);
    for (auto& e : fs::recursive_directory_iterator(path)) {
      if (e.is_directory()) chmod(e.path().c_str(), 0700);
    }
    fs::remove_all(path);
  }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(OsHelpersTest, EnsureDir) {
  TempDir d;
  std::string nested = d.path / "a" / "b" / "c";
  EXPECT_TRUE(EnsureDir(nested, 0700).IsAbsent());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(EnsureDir(nested, 0700).IsAbsent());  // existing: success
  std::string file = d.path / "file";
  std::ofstream(file) << "x";
  Error e = EnsureDir(file + "/sub", 0700);
  EXPECT_TRUE(e.Message().starts_with("could not create directory \"" + file + "/sub\": ")) << e.Message();
}

// CI runs as root, which ignores permission bits: the refused access is
// checked in a child that drops to an unprivileged user.
TEST(OsHelpersTest, FileExistsUnderDeniedDirectoryAnswersTrue) {
  TempDir d;
  std::string locked = d.path / "locked";
  ASSERT_TRUE(EnsureDir(locked, 0700).IsAbsent());
  std::ofstream(locked + "/inside") << "x";
  ASSERT_EQ(chmod(locked.c_str(), 0000), 0);
  chmod(d.path.c_str(), 0755);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    struct stat st;
    if (stat((locked + "/inside").c_str(), &st) == 0) _exit(4);  // access was not refused
    _exit(FileExists(locked + "/inside") && !FileExists(d.path / "missing") ? 0 : 1);
  }
  int st;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(OsHelpersTest, CopyFileAndMustWriteFile) {
  TempDir d;
  std::string src = d.path / "src", dst = d.path / "dst";
  MustWriteFile(src, "hello", 0640);
  EXPECT_EQ(ReadAll(src), "hello");
  std::ofstream(dst) << "a much longer old content";
  ASSERT_TRUE(CopyFile(src, dst).IsAbsent());
  EXPECT_EQ(ReadAll(dst), "hello");
  EXPECT_EQ(CopyFile(d.path, dst).Message(), "cannot read from directories");
  EXPECT_TRUE(CopyFile(d.path / "none", dst).Message().starts_with("open "));
  std::string fresh = d.path / "fresh";
  ASSERT_TRUE(CopyFile(src, fresh).IsAbsent());
  struct stat st;
  stat(fresh.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OsHelpersTest, MustWriteFileExitsOnFailure) {
  TempDir d;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // Whatever this process still buffers for standard output would otherwise
  // reach the pipe ahead of the child's message, when the child's exit
  // flushes its copy of the buffer.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    MustWriteFile(d.path / "missing" / "f", "x", 0600);
    _exit(0);
  }
  close(pipefd[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int st;
  waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_TRUE(out.starts_with("MustWriteFile failed: open ")) << out;
}

// A child traps SIGTERM, sends it to itself with Kill, and ends with code 0
// after the callback ran.
TEST(OsHelpersTest, TrapSignalRunsCallbackAndExitsZero) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    TrapSignal(engine::libs::log::NewNopLogger(), [&] { (void)!write(p[1], "cb", 2); });
    if (Kill()) _exit(5);
    // The handler ends the process; this is only the deadline.
    std::this_thread::sleep_for(framework::core::testing::kWaitLimit);
    _exit(6);
  }
  close(p[1]);
  char buf[4] = {};
  ssize_t n = read(p[0], buf, sizeof buf);
  int st;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "cb");
}

}  // namespace
}  // namespace engine::libs::os
