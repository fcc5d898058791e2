#include "engine/libs/autofile/autofile.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/core/wait_test.h"

namespace engine::libs::autofile {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qv-af-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(AutoFileTest, OpenWriteSizeAndID) {
  TempDir d;
  std::string path = d.path / "wal";
  auto af = AutoFile::Open(path);
  ASSERT_TRUE(af.has_value()) << af.error().Message();
  EXPECT_EQ((*af)->Path, path);
  ASSERT_EQ((*af)->ID.size(), 13 + path.size());
  EXPECT_EQ((*af)->ID.substr(12), ":" + path);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ((*af)->Write("hello").first, 5u);
  EXPECT_TRUE((*af)->Sync().IsAbsent());
  EXPECT_EQ((*af)->Size().first, 5);
  // Closed by Close, reopened (appending) by the next write.
  EXPECT_TRUE((*af)->Close().IsAbsent());
  EXPECT_EQ((*af)->Write(" world").first, 6u);
  EXPECT_EQ(ReadAll(path), "hello world");

  EXPECT_FALSE(AutoFile::Open(d.path / "no" / "such" / "dir").has_value());
}

// The kernel's file system, counting the handles open through it.
class HandleCounter final : public os::FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = k_.Open(path, flags, mode);
    if (fd >= 0) open_.fetch_add(1);
    return fd;
  }
  int Close(int fd) override {
    open_.fetch_sub(1);
    return k_.Close(fd);
  }
  ssize_t Read(int fd, void* buf, size_t n) override { return k_.Read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, size_t n) override { return k_.Write(fd, buf, n); }
  int Fdatasync(int fd) override { return k_.Fdatasync(fd); }
  int Fsync(int fd) override { return k_.Fsync(fd); }
  int Fstat(int fd, struct stat* st) override { return k_.Fstat(fd, st); }
  int Stat(const std::string& path, struct stat* st) override { return k_.Stat(path, st); }
  int Ftruncate(int fd, off_t size) override { return k_.Ftruncate(fd, size); }
  int Rename(const std::string& from, const std::string& to) override { return k_.Rename(from, to); }
  int Unlink(const std::string& path) override { return k_.Unlink(path); }
  int Mkdir(const std::string& path, mode_t mode) override { return k_.Mkdir(path, mode); }
  int ListDir(const std::string& dir, std::vector<std::string>* names) override { return k_.ListDir(dir, names); }
  int Open() const { return open_.load(); }

 private:
  os::FileSystem& k_ = os::DefaultFileSystem();
  std::atomic<int> open_{0};
};

// A file moved away (as log rotation does) keeps receiving writes until the
// handle is closed; after a hang-up or a close tick, writes go to a new file
// at the path. The closes come from the file's own tasks: the test waits
// until the handle is closed, not for a time.
TEST(AutoFileTest, HangupAndTickCloseTheHandle) {
  using framework::core::testing::WaitFor;
  TempDir d;
  HandleCounter files;
  std::string path = d.path / "log";
  auto af = AutoFile::Open(path, &files);
  ASSERT_TRUE(af.has_value());
  (*af)->Write("a");
  fs::rename(path, d.path / "log.1");
  raise(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return files.Open() == 0; })) << "the hang-up closed nothing";
  (*af)->Write("b");
  EXPECT_EQ(ReadAll(d.path / "log.1"), "a");
  EXPECT_EQ(ReadAll(path), "b");

  fs::rename(path, d.path / "log.2");
  ASSERT_TRUE(WaitFor([&] { return files.Open() == 0; })) << "no close tick";
  (*af)->Write("c");
  EXPECT_EQ(ReadAll(d.path / "log.2"), "b");
  EXPECT_EQ(ReadAll(path), "c");
}

}  // namespace
}  // namespace engine::libs::autofile
