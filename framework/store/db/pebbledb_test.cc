/*
 * Exercises the RocksDB-backed database on temporary directories, then its logger and the
 * ForceSync parser without one. The database tests centre on what still works after Close: an
 * iterator or engine handle taken earlier keeps reading, while calls on the database itself fail
 * or return null.
 */
#include "framework/store/db/pebbledb.h"

#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>

#include <cstdarg>

#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

using testing::Drain;
using testing::TempDir;

// Calls the logger's Logv directly, past the level check that rocksdb::Log makes first, so the
// logger's own handling of each level is exercised.
void LogAt(rocksdb::Logger& l, rocksdb::InfoLogLevel level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  l.Logv(level, format, ap);
  va_end(ap);
}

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
  // Keys and values print as hex: the value "a" is byte 0x61, hence [61].
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[01]:\t[61]\n[02]:\t[62]\n");

  // Taken before Close on purpose: it is drained after both Close calls and must still yield both
  // keys, highest first.
  auto it = std::move(*db->ReverseIterator(std::nullopt, std::nullopt));
  EXPECT_FALSE(db->Close());
  EXPECT_FALSE(db->Close());
  EXPECT_EQ(db->Get("k").error().Message(), "pebble: closed");
  EXPECT_EQ(db->Delete("k").Message(), "pebble: closed");
  EXPECT_EQ(Drain(*it), (std::vector<Bytes>{Bytes("\x02"), Bytes("\x01")}));
}

TEST(PebbleDBTest, EngineHandleOutlivesClose) {
  TempDir d;
  auto opened = std::move(*NewPebbleDB("h", d.path(), nullptr));
  // DB() belongs to the adapter, not to the base interface; the cast holds because NewPebbleDB
  // builds a PebbleDB.
  auto& db = static_cast<PebbleDB&>(*opened);
  ASSERT_FALSE(db.Set("k", "v"));
  // Locals are destroyed in reverse order, so this reference goes before the directory is removed.
  auto engine = db.DB();
  ASSERT_FALSE(db.Close());
  EXPECT_EQ(db.DB(), nullptr);
  std::string value;
  ASSERT_TRUE(engine->Get(rocksdb::ReadOptions(), "k", &value).ok());
  EXPECT_EQ(value, "v");
}

// The engine writes its options dump at the header level, which ranks above
// the fatal level: only a fatal line may end the process.
TEST(PebbleDBTest, LoggerEndsTheProcessOnlyOnAFatalLine) {
  // This style runs the test again in a fresh process up to the death statement, instead of
  // continuing in a fork that has only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto logger = pebbledb_internal::NewEngineLogger();
  for (auto level : {rocksdb::InfoLogLevel::DEBUG_LEVEL, rocksdb::InfoLogLevel::INFO_LEVEL,
                     rocksdb::InfoLogLevel::WARN_LEVEL, rocksdb::InfoLogLevel::ERROR_LEVEL,
                     rocksdb::InfoLogLevel::HEADER_LEVEL}) {
    rocksdb::Log(level, logger.get(), "line at level %d", static_cast<int>(level));
    LogAt(*logger, level, "direct line");
  }
  rocksdb::Header(logger.get(), "header %s", "line");
  EXPECT_EXIT(rocksdb::Log(rocksdb::InfoLogLevel::FATAL_LEVEL, logger.get(), "fatal %s", "condition"),
              ::testing::ExitedWithCode(1), "fatal condition");
}

TEST(PebbleDBTest, ForceSyncSetting) {
  EXPECT_TRUE(ParseForceSync("1"));
  // The match is on the whole text: "10" is no prefix match, and " 1" and "1 " are not trimmed.
  for (const char* off : {"0", "", "10", "true", " 1", "1 "}) EXPECT_FALSE(ParseForceSync(off)) << off;
  EXPECT_FALSE(IsForceSync());  // the default build
}

}  // namespace
}  // namespace framework::store::db
