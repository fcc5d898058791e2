#include "framework/store/db/pebbledb.h"

#include <gtest/gtest.h>

#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

using testing::Drain;
using testing::TempDir;

TEST(PebbleDBTest, BatchSizeStatsPrintAndClose) {
  TempDir d;
  MapOptions opts;
  opts.Set("maxopenfiles", 500);
  auto db = std::move(*NewPebbleDB("p", d.path(), &opts));
  EXPECT_TRUE(db->Stats().empty());

  auto b = db->NewBatch();
  EXPECT_EQ(*b->GetByteSize(), 12);  // the engine's batch header
  ASSERT_FALSE(b->Set(Bytes("\x01"), "a"));
  ASSERT_FALSE(b->Set(Bytes("\x02"), "b"));
  EXPECT_GT(*b->GetByteSize(), 12);
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(b->GetByteSize().error(), errBatchClosed);

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(db->Print());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[01]:\t[61]\n[02]:\t[62]\n");

  auto it = std::move(*db->ReverseIterator(std::nullopt, std::nullopt));
  EXPECT_FALSE(db->Close());
  EXPECT_FALSE(db->Close());
  EXPECT_EQ(db->Get("k").error().Message(), "pebble: closed");
  EXPECT_EQ(db->Delete("k").Message(), "pebble: closed");
  EXPECT_EQ(Drain(*it), (std::vector<Bytes>{Bytes("\x02"), Bytes("\x01")}));
}

TEST(PebbleDBTest, ForceSyncSetting) {
  EXPECT_TRUE(ParseForceSync("1"));
  for (const char* off : {"0", "", "10", "true", " 1", "1 "}) EXPECT_FALSE(ParseForceSync(off)) << off;
  EXPECT_FALSE(IsForceSync());  // the default build
}

}  // namespace
}  // namespace framework::store::db
