// A goleveldb database opened for reading: nothing in its directory changes,
// whatever state its last run left, and where it cannot be read without a
// write the usual open recovers it whole.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>
#include <leveldb/options.h>

#include "framework/store/db/goleveldb.h"
#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

using testing::ChangedFiles;
using testing::FileContents;
using testing::TempDir;

// The database the crash child writes; the other cases use the same name.
constexpr char kName[] = "crash";

std::map<Bytes, Bytes> Write(DB& d, int n, size_t valueSize) {
  std::map<Bytes, Bytes> want;
  for (int i = 0; i < n; ++i) {
    Bytes k = fmt::format("k{:05}", i);
    Bytes v = fmt::format("v{:05}", i) + Bytes(valueSize, static_cast<char>('a' + i % 26));
    EXPECT_FALSE(d.Set(k, v));
    want[k] = v;
  }
  return want;
}

std::map<Bytes, Bytes> ReadAll(DB& d) {
  std::map<Bytes, Bytes> got;
  auto it = std::move(*d.Iterator(std::nullopt, std::nullopt));
  for (; it->Valid(); it->Next()) got[it->Key()] = it->Value();
  EXPECT_FALSE(it->Error());
  EXPECT_FALSE(it->Close());
  return got;
}

Result<std::unique_ptr<DB>> OpenForReading(const std::string& dir) {
  MapOptions ro;
  ro.Set(std::string(kReadOnlyOption), true);
  return NewDBwithOptions(kName, std::string(GoLevelDBBackend), dir, &ro);
}

struct Case {
  const char* what;
  // Makes the database kName in dir, returning what it holds.
  std::function<std::map<Bytes, Bytes>(const std::string& dir)> make;
};

TEST(ReadOnlyOpen, ReadsEveryRecordAndChangesNoFile) {
  const Case cases[] = {
      {"closed with its records in the log",
       [](const std::string& dir) {
         auto d = std::move(*NewGoLevelDB(kName, dir, nullptr));
         auto want = Write(*d, 1000, 20);
         EXPECT_FALSE(d->Close());
         return want;
       }},
      {"closed with its records in tables and an empty log",
       [](const std::string& dir) {
         auto d = std::move(*NewGoLevelDB(kName, dir, nullptr));
         auto want = Write(*d, 1000, 20);
         EXPECT_FALSE(d->ForceCompact(std::nullopt, std::nullopt));
         EXPECT_FALSE(d->Close());
         return want;
       }},
      {"killed while running",
       [](const std::string& dir) {
         constexpr int kBatches = 20;
         EXPECT_TRUE(testing::WriteBatchesAndKill(std::string(GoLevelDBBackend), dir, kBatches));
         std::map<Bytes, Bytes> want;
         for (int b = 0; b < kBatches; ++b) {
           for (int k = 0; k < 10; ++k) want[fmt::format("b{:04}k{}", b, k)] = fmt::format("v{:04}k{}", b, k);
         }
         return want;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto want = c.make(dir.path());
    const auto before = FileContents(dir.path());
    for (int round = 0; round < 2; ++round) {
      auto d = OpenForReading(dir.path());
      ASSERT_TRUE(d) << d.error().Message();
      EXPECT_EQ(ReadAll(**d), want);
      EXPECT_EQ(*(*d)->Get(want.begin()->first), OptBytes(want.begin()->second));
      const errors::Error refused = (*d)->Set("new", "value");
      ASSERT_TRUE(refused);
      EXPECT_NE(refused.Message().find("database opened for reading only"), std::string::npos) << refused.Message();
      EXPECT_FALSE((*d)->Close());
      EXPECT_EQ(ChangedFiles(before, FileContents(dir.path())), "");
    }
    // The usual open afterwards finds the same records and writes again.
    auto d = std::move(*NewDB(kName, std::string(GoLevelDBBackend), dir.path()));
    EXPECT_EQ(ReadAll(*d), want);
    EXPECT_FALSE(d->Set("new", "value"));
  }
}

// A log holding more than the memory table takes must be moved into a
// table before it can be read: the usual open does it, and nothing is lost.
TEST(ReadOnlyOpen, ALogTooLargeToReplayInMemoryIsOpenedAsUsual) {
  TempDir dir;
  std::map<Bytes, Bytes> want;
  {
    leveldb::Options large;
    large.write_buffer_size = 64 << 20;
    auto d = std::move(*NewGoLevelDBWithOpts(kName, dir.path(), large));
    want = Write(*d, 600, 10000);  // 6 MB in the log, above the default 4 MB table
    EXPECT_FALSE(d->Close());
  }
  auto d = OpenForReading(dir.path());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(ReadAll(**d), want);
  EXPECT_FALSE((*d)->Set("new", "value"));
}

TEST(ReadOnlyOpen, AMissingDatabaseIsCreatedAsUsual) {
  TempDir dir;
  auto d = OpenForReading(dir.path());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_FALSE((*d)->Set("k", "v"));
  EXPECT_EQ(*(*d)->Get("k"), OptBytes("v"));
}

}  // namespace
}  // namespace framework::store::db
