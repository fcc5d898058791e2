#include "engine/libs/os/fault_fs.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace engine::libs::os {
namespace {

using Crash = FaultFileSystem::Crash;

int MustOpen(FaultFileSystem& fs, const std::string& path, int flags) {
  int fd = fs.Open(path, flags, 0600);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

void Append(FaultFileSystem& fs, int fd, const std::string& s) { ASSERT_TRUE(WriteAll(fs, fd, s.data(), s.size())); }

// The model the crash tests stand on: what survives each kind of crash.
TEST(FaultFileSystemTest, CrashKeepsWhatWasMadeDurable) {
  struct Case {
    std::string name;
    Crash crash;
    bool syncFile, syncDir;
    std::optional<std::string> want;
  } cases[] = {
      {"kill keeps the page cache", Crash::kKill, false, false, "durable+tail"},
      {"power loss: an entry never synced is gone", Crash::kPowerLoss, true, false, std::nullopt},
      {"power loss: bytes never synced are gone", Crash::kPowerLoss, false, true, ""},
      {"power loss after both syncs", Crash::kPowerLoss, true, true, "durable"},
      {"torn: half of the unsynced tail", Crash::kPowerLossTorn, true, true, "durable+t"},
  };
  for (const auto& tc : cases) {
    FaultFileSystem fs;
    ASSERT_EQ(fs.Mkdir("/d", 0700), 0);
    ASSERT_EQ(SyncDir(fs, "/"), Error());
    int fd = MustOpen(fs, "/d/f", O_RDWR | O_CREAT | O_APPEND);
    Append(fs, fd, "durable");
    if (tc.syncFile) {
      ASSERT_EQ(fs.Fdatasync(fd), 0);
    }
    if (tc.syncDir) {
      ASSERT_EQ(SyncDir(fs, "/d"), Error());
    }
    Append(fs, fd, "+tail");
    fs.PowerOff();
    EXPECT_EQ(fs.Close(fd), -1) << tc.name;
    fs.Restart(tc.crash);
    EXPECT_EQ(fs.Contents("/d/f"), tc.want) << tc.name;
  }
}

TEST(FaultFileSystemTest, RenamesAndRemovalsRevertUntilTheDirectoryIsSynced) {
  FaultFileSystem fs;
  fs.PutDurable("/a", "A");
  ASSERT_EQ(fs.Rename("/a", "/b"), 0);
  fs.Restart(Crash::kPowerLoss);
  EXPECT_EQ(fs.Contents("/a"), "A");
  EXPECT_EQ(fs.Contents("/b"), std::nullopt);

  ASSERT_EQ(fs.Rename("/a", "/b"), 0);
  ASSERT_EQ(SyncDir(fs, "/"), Error());
  ASSERT_EQ(fs.Unlink("/b"), 0);
  fs.Restart(Crash::kPowerLoss);
  EXPECT_EQ(fs.Contents("/b"), "A");
  EXPECT_EQ(fs.Contents("/a"), std::nullopt);
}

// A rewrite in place: under kPowerLoss the cut and the new bytes are lost
// together; when the cut reaches the disk first, only it survives.
// A second name is one more entry of the same file: it refuses a name in
// use, shares the content, and is lost with an unsynced directory.
TEST(FaultFileSystemTest, LinksAreEntriesOfOneFile) {
  FaultFileSystem fs;
  fs.PutDurable("/a", "A");
  fs.PutDurable("/taken", "T");
  EXPECT_EQ(fs.Link("/a", "/taken"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fs.Link("/missing", "/b"), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(fs.Link("/a", "/b"), 0);
  int fd = MustOpen(fs, "/b", O_WRONLY | O_APPEND);
  Append(fs, fd, "+");
  EXPECT_EQ(fs.Contents("/a"), "A+");
  fs.Restart(Crash::kPowerLoss);
  EXPECT_EQ(fs.Contents("/b"), std::nullopt);
  EXPECT_EQ(fs.Contents("/a"), "A");
  ASSERT_EQ(fs.Link("/a", "/b"), 0);
  ASSERT_EQ(SyncDir(fs, "/"), Error());
  fs.Restart(Crash::kPowerLoss);
  EXPECT_EQ(fs.Contents("/b"), "A");
}

TEST(FaultFileSystemTest, TruncationsCanReachTheDiskBeforeTheirBytes) {
  struct Case {
    std::string name;
    Crash crash;
    bool viaFtruncate;
    std::string want;
  } cases[] = {
      {"power loss: O_TRUNC reverts", Crash::kPowerLoss, false, "old content"},
      {"power loss: ftruncate reverts", Crash::kPowerLoss, true, "old content"},
      {"truncation first: O_TRUNC", Crash::kPowerLossTruncationFirst, false, ""},
      {"truncation first: the shortest cut", Crash::kPowerLossTruncationFirst, true, "ol"},
  };
  for (const auto& tc : cases) {
    FaultFileSystem fs;
    fs.PutDurable("/f", "old content");
    int fd = MustOpen(fs, "/f", tc.viaFtruncate ? O_RDWR : O_RDWR | O_TRUNC);
    if (tc.viaFtruncate) {
      ASSERT_EQ(fs.Ftruncate(fd, 2), 0);
      ASSERT_EQ(fs.Ftruncate(fd, 5), 0);
    }
    Append(fs, fd, "new bytes");
    fs.Restart(tc.crash);
    EXPECT_EQ(fs.Contents("/f"), tc.want) << tc.name;
  }
}

// Unsynced changes of "/" in name order: /a removed, /b replaced, /c
// created. The first and the third reach the disk, the second does not.
TEST(FaultFileSystemTest, SomeUnsyncedEntriesReachTheDisk) {
  FaultFileSystem fs;
  fs.PutDurable("/a", "A");
  fs.PutDurable("/b", "B");
  for (const char* name : {"/c", "/b.new"}) {
    int fd = MustOpen(fs, name, O_RDWR | O_CREAT);
    Append(fs, fd, "new");
    ASSERT_EQ(fs.Fsync(fd), 0);
  }
  ASSERT_EQ(fs.Unlink("/a"), 0);
  ASSERT_EQ(fs.Rename("/b.new", "/b"), 0);
  fs.Restart(Crash::kPowerLossSomeEntries);
  EXPECT_EQ(fs.Contents("/a"), std::nullopt);
  EXPECT_EQ(fs.Contents("/b"), "B");
  EXPECT_EQ(fs.Contents("/c"), "new");
}

TEST(FaultFileSystemTest, CountdownsEndTheProcess) {
  FaultFileSystem fs;
  fs.FailAfter(1);
  int fd = MustOpen(fs, "/f", O_RDWR | O_CREAT);  // the one writing call allowed
  EXPECT_EQ(fs.Write(fd, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(fs.IsOff());
  fs.Restart(Crash::kKill);

  fd = MustOpen(fs, "/g", O_RDWR | O_CREAT | O_APPEND);
  fs.KillAfterBytes(3);
  EXPECT_EQ(fs.Write(fd, "abcdef", 6), 3);
  EXPECT_EQ(fs.Write(fd, "g", 1), -1);
  fs.Restart(Crash::kKill);
  EXPECT_EQ(fs.Contents("/g"), "abc");
}

// With durable set, what EnsureDir and CopyFile make survives a power loss
// once the copy's directory is synced.
TEST(FaultFileSystemTest, DurableHelpersSurvivePowerLoss) {
  FaultFileSystem fs;
  fs.PutDurable("/src", "content");
  ASSERT_EQ(EnsureDir(fs, "/x/y", 0700, true), Error());
  ASSERT_EQ(CopyFile(fs, "/src", "/x/y/dst", true), Error());
  ASSERT_EQ(SyncDir(fs, "/x/y"), Error());
  fs.Restart(Crash::kPowerLoss);
  EXPECT_EQ(fs.Contents("/x/y/dst"), "content");

  // Without: the directory is gone, or the copy's bytes are.
  FaultFileSystem loose;
  loose.PutDurable("/src", "content");
  ASSERT_EQ(EnsureDir(loose, "/x/y", 0700, false), Error());
  ASSERT_EQ(CopyFile(loose, "/src", "/x/y/dst", true), Error());
  ASSERT_EQ(SyncDir(loose, "/x/y"), Error());
  loose.Restart(Crash::kPowerLoss);
  EXPECT_EQ(loose.Contents("/x/y/dst"), std::nullopt);

  FaultFileSystem unsynced;
  unsynced.PutDurable("/src", "content");
  ASSERT_EQ(EnsureDir(unsynced, "/x/y", 0700, true), Error());
  ASSERT_EQ(CopyFile(unsynced, "/src", "/x/y/dst", false), Error());
  ASSERT_EQ(SyncDir(unsynced, "/x/y"), Error());
  unsynced.Restart(Crash::kPowerLoss);
  EXPECT_EQ(unsynced.Contents("/x/y/dst"), "");
}

}  // namespace
}  // namespace engine::libs::os
