/*
 * Checks archive writing and reading against a reference archive kept in the test data directory.
 * The dump test saves the same three chunks into a fresh store and compares what DumpArchive
 * writes byte for byte; the reader test walks the reference file entry by entry; the last test
 * gives Open content that is not gzip. Each test gets its own temporary home, removed when it
 * ends.
 */
#include "framework/client/snapshot/archive.h"

#include <gtest/gtest.h>

#include "framework/client/snapshot/testutil_test.h"

namespace framework::client::snapshot {
namespace {

using namespace testing;  // NOLINT(build/namespaces)

const fs::path kTestdata = QV_SNAPSHOT_TESTDATA;

class SnapshotArchive : public ::testing::Test {
 protected:
  void SetUp() override { home_ = TempHome("home"); }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(SnapshotArchive, DumpIsByteEqualToTheIndependentArchive) {
  auto store = OpenStore(home_);
  std::vector<std::string> chunks;
  for (int i = 0; i < 3; ++i) chunks.push_back(ReadFile(kTestdata / ("snapshot_1200_3.chunk" + std::to_string(i))));
  SaveChunks(*store, 1200, 3, chunks);
  const fs::path out = home_ / "out.tar.gz";
  ASSERT_FALSE(DumpArchive(*store, 1200, 3, out.string()));
  const std::string want = ReadFile(kTestdata / "snapshot_1200_3.tar.gz");
  const std::string got = ReadFile(out);
  // The sizes must match before going on: the three-iterator std::mismatch below reads `want` for
  // as long as `got` lasts.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  // The gzip header: no name, mtime 0, extra flags 4, OS 255.
  EXPECT_EQ(got.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
}

TEST_F(SnapshotArchive, ReaderReadsTheIndependentArchive) {
  const std::string path = (kTestdata / "snapshot_1200_3.tar.gz").string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto r = ArchiveReader::Open(fd);
  ASSERT_TRUE(r) << r.error().Message();
  std::vector<std::string> names;
  for (;;) {
    auto e = (*r)->Next();
    ASSERT_TRUE(e) << e.error().Message();
    // A successful result holding no entry is the end of the archive. A read failure is a
    // different outcome and stops at the assertion above.
    if (!*e) break;
    names.push_back((*e)->Name);
    auto data = (*r)->ReadAll();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), (*e)->Size);
    if ((*e)->Name != "_snapshot") {
      EXPECT_EQ(*data, ReadFile(kTestdata / ("snapshot_1200_3.chunk" + (*e)->Name)));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"_snapshot", "0", "1", "2"}));
  ::close(fd);
}

TEST_F(SnapshotArchive, NoGzipStreamFailsAtOpen) {
  for (const std::string& content : {std::string(), std::string("PK\x03\x04 not gzip")}) {
    WriteFile(home_ / "bad", content);
    const int fd = ::open((home_ / "bad").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto r = ArchiveReader::Open(fd);
    EXPECT_FALSE(r);
    ::close(fd);
  }
}

}  // namespace
}  // namespace framework::client::snapshot
