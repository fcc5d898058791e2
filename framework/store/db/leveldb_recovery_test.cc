// Reading the LevelDB engine's own files, and the rule that finds the tables
// a damaged MANIFEST forgot.
#include "framework/store/db/leveldb_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/options.h>

#include "framework/store/db/open_dir.h"
#include "framework/store/db/testutil_test.h"

namespace framework::store::db::leveldb_recovery {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Check values of CRC-32C (Castagnoli) published with its definition
// (RFC 3720, B.4) and the common check input.
TEST(LevelDBRecoveryTest, Crc32cVectors) {
  std::string ascending(32, '\0');
  for (int i = 0; i < 32; ++i) ascending[i] = static_cast<char>(i);
  EXPECT_EQ(Crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(Crc32c(std::string(32, '\0')), 0x8A9136AAu);
  EXPECT_EQ(Crc32c(std::string(32, '\xff')), 0x62A8AB43u);
  EXPECT_EQ(Crc32c(ascending), 0x46DD794Eu);
}

// The engine writes, we read: each write is one logged batch (sequence,
// count, then the write); a 100 KB value spans several 32 KiB blocks; a
// damaged record ends the reading there.
TEST(LevelDBRecoveryTest, ReadsTheEnginesWriteAheadLog) {
  TempDir t;
  const std::string big(100000, 'v');
  {
    leveldb::Options o;
    o.create_if_missing = true;
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(o, t.path(), &raw).ok());
    std::unique_ptr<leveldb::DB> d(raw);
    ASSERT_TRUE(d->Put({}, "a", "1").ok());
    ASSERT_TRUE(d->Put({}, "big", big).ok());
    ASSERT_TRUE(d->Put({}, "c", "3").ok());
  }
  fs::path log;
  for (const auto& e : fs::directory_iterator(t.path())) {
    if (e.path().extension() == ".log" && e.file_size() > 0) log = e.path();
  }
  ASSERT_FALSE(log.empty());
  std::string file = ReadAll(log);
  auto records = ReadLogRecords(file);
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_GE(records[i].size(), 12u);
    EXPECT_EQ(static_cast<uint8_t>(records[i][0]), i + 1) << "sequence of write " << i;  // 1, 2, 3 (little-endian)
    EXPECT_EQ(records[i].substr(8, 4), std::string("\x01\x00\x00\x00", 4)) << "count of write " << i;
  }
  EXPECT_NE(records[1].find(big), std::string::npos);
  EXPECT_TRUE(records[2].ends_with("c\x01" "3"));

  // A flipped byte in the big write's record: the reading stops before it.
  file[50000] ^= 1;
  EXPECT_EQ(ReadLogRecords(file).size(), 1u);
  // A file cut inside a record ends with the records before it.
  EXPECT_EQ(ReadLogRecords(std::string_view(ReadAll(log)).substr(0, 40000)).size(), 1u);
}

// The MANIFEST of a database the engine wrote: its tables are on disk, and
// its log number names a write-ahead log that is there. Tables it does not
// list (a flush or compaction cut short by closing, inputs of a finished
// compaction not yet removed) are no forgotten tables since the log is there.
// How far the background compaction got at the close varies from run to run,
// so only what holds at every close is checked.
TEST(LevelDBRecoveryTest, ManifestOfTheEnginesDatabase) {
  TempDir t;
  {
    leveldb::Options o;
    o.create_if_missing = true;
    o.write_buffer_size = 64 << 10;
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(o, t.path(), &raw).ok());
    std::unique_ptr<leveldb::DB> d(raw);
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(d->Put({}, "key" + std::to_string(i), std::string(300, 'x')).ok());
  }
  std::string current = ReadAll(fs::path(t.path()) / "CURRENT");
  ASSERT_TRUE(current.ends_with("\n"));
  current.pop_back();
  Manifest m;
  ASSERT_TRUE(ApplyManifest(ReadLogRecords(ReadAll(fs::path(t.path()) / current)), &m));
  std::set<uint64_t> tables, logs, listed;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path())) {
    const std::string name = e.path().filename();
    names.push_back(name);
    if (name.ends_with(".ldb")) tables.insert(std::stoull(name));
    if (name.ends_with(".log")) logs.insert(std::stoull(name));
  }
  for (const auto& [number, level] : m.liveTables) listed.insert(number);
  EXPECT_GE(listed.size(), 1u);
  for (uint64_t n : listed) EXPECT_TRUE(tables.contains(n)) << n;
  EXPECT_TRUE(logs.contains(m.logNumber)) << m.logNumber;
  EXPECT_TRUE(ForgottenTables(names, listed, m.logNumber).empty());
  EXPECT_FALSE(ApplyManifest({std::string("\x63", 1)}, &m));  // an unknown field
}

TEST(LevelDBRecoveryTest, ForgottenTablesAreThoseAboveAMissingLog) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::set<uint64_t> listed;
    uint64_t logNumber;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the log is there", {"000005.ldb", "000008.log", "000009.ldb"}, {5}, 8, {}},
      {"no log yet", {"000005.ldb"}, {}, 0, {}},
      {"the log is gone",
       {"000003.ldb", "000005.ldb", "000009.sst", "000012.log", "000011.ldb", "MANIFEST-000013"},
       {5},
       8,
       {"000009.sst", "000011.ldb"}},
      {"gone, nothing unlisted above it", {"000003.ldb", "000012.log"}, {}, 8, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ForgottenTables(c.files, c.listed, c.logNumber), c.want) << c.name;
}

}  // namespace
}  // namespace framework::store::db::leveldb_recovery
