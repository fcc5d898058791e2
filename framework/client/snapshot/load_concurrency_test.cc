// The load command's two tasks, the archive reader and the writer saving
// the chunks it hands over, under ThreadSanitizer: a whole archive of 16
// chunks, and one whose reading fails half-way.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/client/snapshot/testutil_test.h"

namespace framework::client::snapshot {
namespace {

using namespace testing;  // NOLINT(build/namespaces)

class SnapshotLoadConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = TempHome("src");
    dst_ = TempHome("dst");
    std::vector<std::string> chunks;
    for (int i = 0; i < 16; ++i) chunks.push_back(ChunkBytes(i, 64 * 1024 + i));
    auto store = OpenStore(src_);
    record_ = SaveChunks(*store, 16, 3, chunks);
    archive_ = src_ / "sixteen.tar.gz";
    ASSERT_FALSE(DumpArchive(*store, 16, 3, archive_.string()));
  }
  void TearDown() override {
    fs::remove_all(src_);
    fs::remove_all(dst_);
  }
  fs::path src_, dst_, archive_;
  ss::types::Snapshot record_;
};

TEST_F(SnapshotLoadConcurrency, SixteenChunksThroughTheWriterTask) {
  auto store = OpenStore(dst_);
  std::ostringstream log;
  ASSERT_FALSE(LoadArchive(*store, archive_.string(), log)) << log.str();
  auto got = store->Get(16, 3);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, record_);
  EXPECT_EQ(ChunkFiles(dst_).size(), 16u);
}

TEST_F(SnapshotLoadConcurrency, ReadingFailureHalfWayEndsBothTasks) {
  const std::string whole = ReadFile(archive_);
  const fs::path cut = dst_ / "cut.tar.gz";
  WriteFile(cut, whole.substr(0, whole.size() / 2));
  auto store = OpenStore(dst_);
  std::ostringstream log;
  errors::Error err = LoadArchive(*store, cut.string(), log);
  ASSERT_TRUE(err);
  auto list = store->List();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(ChunkFiles(dst_), std::vector<std::string>{});
  // The store takes the same snapshot afterwards: no save of it is left running.
  ASSERT_FALSE(LoadArchive(*store, archive_.string(), log)) << log.str();
}

}  // namespace
}  // namespace framework::client::snapshot
