/*
 * Exercises the LevelDB adapter against real directories: batch sizes, printing, compaction, and
 * what still works after Close. Iterators, batches and engine handles are taken before the close
 * and used after it, which pins down what each keeps alive. Errors are values that are true on
 * failure, so success is checked with EXPECT_FALSE.
 */
#include "framework/store/db/goleveldb.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

using testing::Drain;
using testing::TempDir;

TEST(GoLevelDBTest, StatsBatchSizeAndPrint) {
  TempDir d;
  MapOptions opts;
  opts.Set("maxopenfiles", 100);
  auto db = std::move(*NewGoLevelDB("s", d.path(), &opts));
  auto stats = db->Stats();
  EXPECT_TRUE(stats.contains("leveldb.stats"));
  EXPECT_FALSE(stats.contains("leveldb.num-files-at-level{n}"));

  auto b = db->NewBatch();
  EXPECT_EQ(*b->GetByteSize(), 0);
  ASSERT_FALSE(b->Set("abc", "12345"));
  // "abc" and "12345" are 3 + 5 = 8 bytes, so a size above 8 shows that the batch counts its
  // encoding as well as the raw data.
  EXPECT_GT(*b->GetByteSize(), 8);
  ASSERT_FALSE(b->Write());
  // A successful Write closes the batch, so even asking for its size is an error afterwards.
  EXPECT_EQ(b->GetByteSize().error(), errBatchClosed);

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(db->Print());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Keys and values are printed as upper-case hex: "abc" is 616263. Only the end is compared, as
  // other text precedes the record.
  EXPECT_TRUE(out.ends_with("\n[616263]:\t[3132333435]\n")) << out;

  EXPECT_FALSE(db->ForceCompact(std::nullopt, std::nullopt));
  EXPECT_FALSE(db->ForceCompact(OptView("a"), OptView("b")));
  EXPECT_EQ(*db->Get("abc"), OptBytes("12345"));
}

TEST(GoLevelDBTest, ClosedDatabaseAnswersWithErrors) {
  TempDir d;
  auto db = std::move(*NewGoLevelDB("c", d.path(), nullptr));
  ASSERT_FALSE(db->Set("k", "v"));
  // The iterator and the batch are created before Close so that their behaviour across it can be
  // checked.
  auto it = std::move(*db->Iterator(std::nullopt, std::nullopt));
  auto b = db->NewBatch();
  ASSERT_FALSE(b->Set("k2", "v"));
  EXPECT_NE(db->DB(), nullptr);
  EXPECT_FALSE(db->Close());
  EXPECT_EQ(db->DB(), nullptr);
  EXPECT_EQ(db->Get("k").error().Message(), "leveldb: closed");
  EXPECT_EQ(db->Set("k", "v").Message(), "leveldb: closed");
  EXPECT_EQ(db->Iterator(std::nullopt, std::nullopt).error().Message(), "leveldb: closed");
  // The failed write leaves the batch open with its records.
  EXPECT_EQ(b->Write().Message(), "leveldb: closed");
  EXPECT_GT(*b->GetByteSize(), 0);
  EXPECT_FALSE(b->Close());
  // The open iterator still reads its snapshot.
  EXPECT_EQ(Drain(*it), (std::vector<Bytes>{"k"}));
  EXPECT_FALSE(db->Close());  // closing twice is harmless
}

// Batches reuse the buffers of earlier ones: a new batch starts empty
// whether the one before was written, closed or dropped with records.
TEST(GoLevelDBTest, ReusedBatchesStartEmpty) {
  TempDir d;
  auto db = std::move(*NewGoLevelDB("r", d.path(), nullptr));
  auto b1 = db->NewBatch();
  // The large value makes a buffer that was reused without clearing show up clearly in the next
  // batch's size.
  ASSERT_FALSE(b1->Set("a", std::string(5000, 'a')));
  ASSERT_FALSE(b1->Set("b", "1"));
  ASSERT_FALSE(b1->WriteSync());
  auto b2 = db->NewBatch();
  EXPECT_EQ(*b2->GetByteSize(), 0);
  ASSERT_FALSE(b2->Set("closed", "x"));
  ASSERT_FALSE(b2->Close());
  {
    auto b3 = db->NewBatch();
    EXPECT_EQ(*b3->GetByteSize(), 0);
    ASSERT_FALSE(b3->Set("dropped", "x"));
  }
  auto b4 = db->NewBatch();
  auto b5 = db->NewBatch();  // two at once: each its own buffer
  EXPECT_EQ(*b4->GetByteSize(), 0);
  EXPECT_EQ(*b5->GetByteSize(), 0);
  ASSERT_FALSE(b4->Set("c", "2"));
  ASSERT_FALSE(b5->Delete("b"));
  ASSERT_FALSE(b4->Write());
  ASSERT_FALSE(b5->Write());
  auto it = std::move(*db->Iterator(std::nullopt, std::nullopt));
  // Records left over from earlier batches would appear here as "closed" or "dropped"; "b" is
  // missing because b5 deleted it.
  EXPECT_EQ(Drain(*it), (std::vector<Bytes>{"a", "c"}));
}

TEST(GoLevelDBTest, EngineHandleOutlivesClose) {
  TempDir d;
  auto db = std::move(*NewGoLevelDB("h", d.path(), nullptr));
  ASSERT_FALSE(db->Set("k", "v"));
  // The handle has to be taken before Close, since DB() returns null afterwards. Holding it keeps
  // the engine alive.
  auto engine = db->DB();
  ASSERT_FALSE(db->Close());
  EXPECT_EQ(db->DB(), nullptr);
  // The handle taken before Close still reaches a live engine.
  std::string value;
  ASSERT_TRUE(engine->Get(leveldb::ReadOptions(), "k", &value).ok());
  EXPECT_EQ(value, "v");
}

}  // namespace
}  // namespace framework::store::db
