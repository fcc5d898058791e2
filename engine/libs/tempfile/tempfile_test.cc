/*
 * Runs WriteFileAtomic on real files in throwaway directories and, where a step must be watched or
 * broken, through a substitute FileLayer. Recorder logs the order of calls and forwards them to
 * the POSIX layer unless told to fail one, while AlwaysExists never touches the disk. The tests
 * judge the outcome from outside: the target's content, the returned error and the number of
 * entries left in the directory. The last test uses the default layer in a forked child that is
 * killed mid-loop.
 */
#include "engine/libs/tempfile/tempfile.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace engine::libs::tempfile {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a vanished target fails the content
// checks instead of throwing.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qv-wfa-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // Counts direct children only; 1 means the target stands alone, with no temporary file beside
  // it.
  size_t Entries() const { return std::distance(fs::directory_iterator(path), fs::directory_iterator()); }
};

// Records the calls and can fail one of them.
class Recorder final : public FileLayer {
 public:
  std::vector<std::string> calls;
  std::string fail_on;
  // Logs the call before deciding, so a failed call shows up in `calls` too.
  bool Fails(const std::string& op) {
    calls.push_back(op);
    if (op == fail_on) {
      errno = EIO;
      return true;
    }
    return false;
  }
  int OpenExclusive(const std::string& p, mode_t m) override {
    return Fails("open") ? -1 : PosixFileLayer()->OpenExclusive(p, m);
  }
  ssize_t Write(int fd, const void* p, size_t n) override {
    // Really writes half the bytes and returns that count, with no error: "new content" is 11
    // bytes, so 5 reach the file.
    if (fail_on == "short") {
      calls.push_back("write");
      return PosixFileLayer()->Write(fd, p, n / 2);
    }
    return Fails("write") ? -1 : PosixFileLayer()->Write(fd, p, n);
  }
  int Fsync(int fd) override { return Fails("fsync") ? -1 : PosixFileLayer()->Fsync(fd); }
  int Close(int fd) override {
    // The descriptor is closed for real even when a failure is to be reported, so the failing case
    // does not leak it.
    int r = PosixFileLayer()->Close(fd);
    return Fails("close") ? -1 : r;
  }
  int Rename(const std::string& a, const std::string& b) override {
    return Fails("rename") ? -1 : PosixFileLayer()->Rename(a, b);
  }
  int SyncDir(const std::string& d) override { return Fails("syncdir") ? -1 : PosixFileLayer()->SyncDir(d); }
  int Unlink(const std::string& p) override {
    calls.push_back("unlink");
    return PosixFileLayer()->Unlink(p);
  }
};

TEST(WriteFileAtomicTest, SyncsFileBeforeRenameAndDirectoryAfter) {
  TempDir d;
  std::string target = d.path / "priv_validator_state.json";
  Recorder rec;
  ASSERT_TRUE(WriteFileAtomic(target, "new", 0600, &rec).IsAbsent());
  // The exact list also proves that a successful write makes no unlink call.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"open", "write", "fsync", "close", "rename", "syncdir"}));
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(d.Entries(), 1u);
}

TEST(WriteFileAtomicTest, FailuresLeaveTargetAndNoTemporary) {
  struct Case {
    std::string fail_on, err_prefix;
  } cases[] = {
      {"open", "open "}, {"write", "write "}, {"short", "short write"}, {"fsync", "sync "},
      {"close", "close "}, {"rename", "rename "},
  };
  for (const auto& tc : cases) {
    TempDir d;
    std::string target = d.path / "state";
    std::ofstream(target) << "old";
    Recorder rec;
    rec.fail_on = tc.fail_on;
    Error e = WriteFileAtomic(target, "new content", 0600, &rec);
    ASSERT_TRUE(e) << tc.fail_on;
    EXPECT_TRUE(e.Message().starts_with(tc.err_prefix)) << e.Message();
    EXPECT_EQ(ReadAll(target), "old") << tc.fail_on;
    EXPECT_EQ(d.Entries(), 1u) << tc.fail_on;
  }
  // A failed directory sync is reported: the rename may not be durable.
  TempDir d;
  // Kept out of the table because the rename has already happened by then, so the target would no
  // longer hold its old content.
  Recorder rec;
  rec.fail_on = "syncdir";
  EXPECT_TRUE(WriteFileAtomic(d.path / "state", "x", 0600, &rec).Message().starts_with("sync "));
}

TEST(WriteFileAtomicTest, ReplacesWholeAndRefusesMissingDirectory) {
  TempDir d;
  std::string target = d.path / "f";
  // The old content is longer than the new, so a leftover tail would show up in the comparison.
  std::ofstream(target) << std::string(1000, 'o');
  ASSERT_TRUE(WriteFileAtomic(target, "short", 0644).IsAbsent());
  EXPECT_EQ(ReadAll(target), "short");
  Error e = WriteFileAtomic(d.path / "missing" / "f", "x", 0600);
  EXPECT_TRUE(e.Message().starts_with("open ")) << e.Message();
  EXPECT_FALSE(fs::exists(d.path / "missing"));
}

class AlwaysExists final : public FileLayer {
 public:
  int opens = 0;
  int OpenExclusive(const std::string&, mode_t) override {
    ++opens;
    errno = EEXIST;
    return -1;
  }
  ssize_t Write(int, const void*, size_t) override { return -1; }
  int Fsync(int) override { return -1; }
  int Close(int) override { return -1; }
  int Rename(const std::string&, const std::string&) override { return -1; }
  int SyncDir(const std::string&) override { return -1; }
  int Unlink(const std::string&) override { return -1; }
};

TEST(WriteFileAtomicTest, GivesUpAfterCollisions) {
  // This local hides the namespace alias fs within the test.
  AlwaysExists fs;
  EXPECT_EQ(WriteFileAtomic("/tmp/x", "d", 0600, &fs).Message(),
            "could not create atomic write file after 1000 attempts");
  EXPECT_EQ(fs.opens, 1000);
  std::string s = randWriteFileSuffix();
  EXPECT_FALSE(s.empty());
  EXPECT_NE(s[0], '-');
  EXPECT_NE(s, randWriteFileSuffix());
}

// A child rewrites the target in a loop and is killed at a random moment:
// the target always holds one whole version.
TEST(WriteFileAtomicTest, KillDuringWritesLeavesOldOrNew) {
  TempDir d;
  std::string target = d.path / "state";
  // Different letters and lengths (262144 and 196608 bytes) make a mixed or truncated file equal
  // to neither version.
  const std::string a(256 * 1024, 'a'), b(192 * 1024, 'b');
  ASSERT_TRUE(WriteFileAtomic(target, a, 0600).IsAbsent());
  srand(12345);
  for (int round = 0; round < 20; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot fall through into the rest of the test;
      // only the signal ends it.
      for (int i = 0;; ++i) WriteFileAtomic(target, i % 2 ? a : b, 0600);
    }
    usleep(1000 + rand() % 20000);
    kill(pid, SIGKILL);
    int st;
    // Reaping the child first ensures that no rename can land while the target is being read.
    waitpid(pid, &st, 0);
    std::string got = ReadAll(target);
    ASSERT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
  }
}

}  // namespace
}  // namespace engine::libs::tempfile
