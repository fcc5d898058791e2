#include "engine/libs/autofile/autofile.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace engine::libs::autofile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// A file moved away (as log rotation does) keeps receiving writes until the
// handle is closed; after a hang-up or a close tick, writes go to a new file
// at the path.
TEST(AutoFileTest, HangupAndTickCloseTheHandle) {
  TempDir d;
  std::string path = d.path / "log";
  auto af = AutoFile::Open(path);
  ASSERT_TRUE(af.has_value());
  (*af)->Write("a");
  fs::rename(path, d.path / "log.1");
  raise(SIGHUP);
  for (int i = 0; i < 200 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(5ms);
    (*af)->Size();  // reopens once closed
  }
  (*af)->Write("b");
  EXPECT_EQ(ReadAll(d.path / "log.1"), "a");
  EXPECT_EQ(ReadAll(path), "b");

  fs::rename(path, d.path / "log.2");
  std::this_thread::sleep_for(1500ms);  // one close tick
  (*af)->Write("c");
  EXPECT_EQ(ReadAll(d.path / "log.2"), "b");
  EXPECT_EQ(ReadAll(path), "c");
}

}  // namespace
}  // namespace engine::libs::autofile
