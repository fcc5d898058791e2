// Power loss through the fault-injecting environment: what a synced write
// made durable survives, what was written after the last sync is gone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/store/db/fault_env.h"
#include "framework/store/db/goleveldb.h"
#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

using testing::TempDir;

std::unique_ptr<GoLevelDB> OpenFaulty(const std::string& dir, FaultEnv& env) {
  auto d = NewGoLevelDB("p", dir, nullptr, &env);
  EXPECT_TRUE(d) << d.error().Message();
  return std::move(*d);
}

// Guards the sync flag of SetSync, DeleteSync and WriteSync: without it the
// synced records are lost with the unsynced ones.
TEST(PowerLossTest, SyncedWritesSurviveUnsyncedOnesVanish) {
  TempDir t;
  FaultEnv env;
  {
    auto d = OpenFaulty(t.path(), env);
    ASSERT_FALSE(d->SetSync("gone", "x"));
    auto a = d->NewBatch();
    ASSERT_FALSE(a->Set("a1", "1"));
    ASSERT_FALSE(a->Set("a2", "2"));
    ASSERT_FALSE(a->WriteSync());
    ASSERT_FALSE(d->SetSync("s", "3"));
    ASSERT_FALSE(d->DeleteSync("gone"));
    auto b = d->NewBatch();
    ASSERT_FALSE(b->Set("b1", "4"));
    ASSERT_FALSE(b->Write());
    ASSERT_FALSE(d->Set("u", "5"));
    ASSERT_FALSE(d->Delete("s"));
    env.PowerOff();
    EXPECT_TRUE(d->SetSync("late", "6"));  // no write reaches the disk now
    ASSERT_FALSE(d->Close());
  }
  ASSERT_TRUE(env.DropUnsyncedData().ok());
  auto d = OpenFaulty(t.path(), env);
  for (const char* k : {"a1", "a2", "s"}) EXPECT_TRUE(d->Get(k)->has_value()) << k;
  for (const char* k : {"gone", "b1", "u", "late"}) EXPECT_FALSE(d->Get(k)->has_value()) << k;
}

// A power failure at every point of a run of synced writes: each batch that
// reported success is whole after the restart, none is ever half there.
TEST(PowerLossTest, EachPointOfSyncedBatchesKeepsWholeBatches) {
  for (int64_t point = 0; point < 40; ++point) {
    TempDir t;
    FaultEnv env;
    int done = 0;
    {
      auto d = OpenFaulty(t.path(), env);
      env.FailAfter(point);
      for (int i = 0; i < 10; ++i) {
        auto b = d->NewBatch();
        for (int j = 0; j < 3; ++j) ASSERT_FALSE(b->Set(fmt::format("k{}-{}", i, j), "v"));
        if (b->WriteSync()) break;
        done = i + 1;
      }
      ASSERT_FALSE(d->Close());
    }
    ASSERT_TRUE(env.DropUnsyncedData().ok());
    auto d = OpenFaulty(t.path(), env);
    for (int i = 0; i < 10; ++i) {
      int present = 0;
      for (int j = 0; j < 3; ++j) present += d->Get(fmt::format("k{}-{}", i, j))->has_value() ? 1 : 0;
      if (i < done) {
        EXPECT_EQ(present, 3) << "point " << point << " batch " << i;
      }
      EXPECT_TRUE(present == 0 || present == 3) << "point " << point << " batch " << i;
    }
  }
}

}  // namespace
}  // namespace framework::store::db
