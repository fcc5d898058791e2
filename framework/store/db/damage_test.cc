// Damaged database files: each case must give an error, never a wrong value
// or a silently missing key.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <leveldb/db.h>
#include <leveldb/options.h>
#include <rocksdb/db.h>

#include "framework/store/db/goleveldb.h"
#include "framework/store/db/pebbledb.h"
#include "framework/store/db/testutil_test.h"

namespace framework::store::db {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Backend {
  const char* name;
  std::function<Result<std::unique_ptr<db::DB>>(const std::string& dir)> open;
  const char* tableExt;
};

std::vector<Backend> Backends() {
  return {
      {"goleveldb",
       [](const std::string& dir) -> Result<std::unique_ptr<db::DB>> {
         auto d = NewGoLevelDB("d", dir, nullptr);
         if (!d) return errors::Fail(d.error());
         return std::unique_ptr<db::DB>(std::move(*d));
       },
       ".ldb"},
      {"pebbledb", [](const std::string& dir) { return NewPebbleDB("d", dir, nullptr); }, ".sst"},
  };
}

// Random (incompressible) values, so the table stores them as they are and
// a flipped byte lands in a value.
std::map<Bytes, Bytes> Fill(db::DB& d, int n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::map<Bytes, Bytes> want;
  for (int i = 0; i < n; ++i) {
    Bytes k = "key" + std::to_string(1000 + i);
    Bytes v(1000, '\0');
    for (auto& c : v) c = static_cast<char>(rng());
    EXPECT_FALSE(d.Set(k, v));
    want[k] = v;
  }
  return want;
}

void FlipByte(const fs::path& p, double where) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f) << p;
  const auto size = fs::file_size(p);
  ASSERT_GT(size, 64u) << p;
  const auto off = static_cast<std::streamoff>(static_cast<double>(size) * where);
  f.seekg(off);
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5a);
  f.seekp(off);
  f.write(&c, 1);
}

std::vector<fs::path> FilesWithExt(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ext) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads everything back: each key gives its value or an error, and the
// damage must show as at least one error (at open, on a read or on the
// iterator).
// Every error names the damaged file.
void ExpectErrorNeverWrongData(const Backend& b, const std::string& dir, const std::map<Bytes, Bytes>& want,
                               const fs::path& damaged) {
  auto names = [&](const errors::Error& e) {
    EXPECT_NE(e.Message().find(damaged.string()), std::string::npos) << b.name << ": " << e.Message();
  };
  auto opened = b.open(dir);
  if (!opened) {
    names(opened.error());
    return;
  }
  auto& d = **opened;
  int errorsSeen = 0;
  for (const auto& [k, v] : want) {
    auto got = d.Get(k);
    if (!got) {
      if (errorsSeen == 0) names(got.error());
      ++errorsSeen;
      continue;
    }
    ASSERT_TRUE(got->has_value()) << b.name << ": key " << k << " silently missing";
    ASSERT_EQ(**got, v) << b.name << ": key " << k << " has a wrong value";
  }
  auto it = std::move(*d.Iterator(std::nullopt, std::nullopt));
  auto w = want.begin();
  for (; it->Valid(); it->Next(), ++w) {
    ASSERT_NE(w, want.end());
    ASSERT_EQ(it->Key(), w->first) << b.name << ": iteration skipped a key";
    ASSERT_EQ(it->Value(), w->second) << b.name << ": iteration gave a wrong value";
  }
  if (w != want.end()) {
    ASSERT_TRUE(it->Error()) << b.name << ": iteration ended early without an error";
    names(it->Error());
    ++errorsSeen;
  }
  EXPECT_GT(errorsSeen, 0) << b.name << ": damage went unnoticed";
}

TEST(DamagedFilesTest, FlippedByteInATableFile) {
  for (const auto& b : Backends()) {
    TempDir t;
    std::map<Bytes, Bytes> want;
    {
      auto d = std::move(*b.open(t.path()));
      want = Fill(*d, 200, 1);
      ASSERT_FALSE(d->Close());
    }
    {
      // A reopen recovers the log into a table file.
      auto d = std::move(*b.open(t.path()));
      ASSERT_FALSE(d->Close());
    }
    auto tables = FilesWithExt(fs::path(t.path()) / "d.db", b.tableExt);
    ASSERT_FALSE(tables.empty()) << b.name;
    FlipByte(tables.front(), 0.3);
    ExpectErrorNeverWrongData(b, t.path(), want, tables.front());
  }
}

TEST(DamagedFilesTest, FlippedByteInTheLog) {
  for (const auto& b : Backends()) {
    TempDir t;
    std::map<Bytes, Bytes> want;
    {
      auto d = std::move(*b.open(t.path()));
      want = Fill(*d, 50, 2);
      ASSERT_FALSE(d->Close());
    }
    auto logs = FilesWithExt(fs::path(t.path()) / "d.db", ".log");
    ASSERT_FALSE(logs.empty()) << b.name;
    FlipByte(logs.back(), 0.5);
    ExpectErrorNeverWrongData(b, t.path(), want, logs.back());
  }
}

TEST(DamagedFilesTest, MissingCurrentIsRefusedAndNothingIsDeleted) {
  for (const auto& b : Backends()) {
    TempDir t;
    const fs::path dir = fs::path(t.path()) / "d.db";
    {
      auto d = std::move(*b.open(t.path()));
      Fill(*d, 100, 3);
      ASSERT_FALSE(d->Close());
    }
    {
      // A reopen moves the log into a table file, which is what a lost
      // CURRENT would otherwise cost.
      auto d = std::move(*b.open(t.path()));
      ASSERT_FALSE(d->Close());
    }
    std::map<std::string, uintmax_t> before;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == b.tableExt) before[e.path().filename()] = e.file_size();
    }
    ASSERT_FALSE(before.empty()) << b.name;
    fs::remove(dir / "CURRENT");
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = b.open(t.path());
      ASSERT_FALSE(opened) << b.name << ": opened a database without CURRENT";
      EXPECT_NE(opened.error().Message().find("no CURRENT file"), std::string::npos) << opened.error().Message();
      EXPECT_NE(opened.error().Message().find(dir.string()), std::string::npos) << opened.error().Message();
    }
    EXPECT_FALSE(fs::exists(dir / "CURRENT")) << b.name;
    for (const auto& [name, size] : before) {
      ASSERT_TRUE(fs::exists(dir / name)) << b.name << ": table file " << name << " was deleted";
      EXPECT_EQ(fs::file_size(dir / name), size);
    }
  }
}

// A database of `tables` table files, each written by its own flush of
// `perTable` keys with random values (key "key<n>"), closed.
std::map<Bytes, Bytes> FillTables(const Backend& b, const std::string& dir, int tables, int perTable) {
  std::map<Bytes, Bytes> want;
  std::mt19937_64 rng(11);
  auto put = [&](db::DB& d, int n) {
    Bytes v(400, '\0');
    for (auto& c : v) c = static_cast<char>(rng());
    Bytes k = "key" + std::to_string(100000 + n);
    EXPECT_FALSE(d.Set(k, v));
    want[k] = v;
  };
  if (std::string_view(b.name) == "pebbledb") {
    auto d = std::move(*b.open(dir));
    auto engine = dynamic_cast<PebbleDB&>(*d).DB();
    for (int t = 0; t < tables; ++t) {
      for (int i = 0; i < perTable; ++i) put(*d, t * perTable + i);
      EXPECT_TRUE(engine->Flush(rocksdb::FlushOptions()).ok());
    }
  } else {
    // The engine's smallest memory table (64 KiB) is written out every
    // 160 keys or so.
    leveldb::Options o;
    o.write_buffer_size = 64 << 10;
    auto d = std::move(*NewGoLevelDBWithOpts("d", dir, o));
    for (int n = 0; n < tables * perTable; ++n) put(*d, n);
  }
  return want;
}

std::map<std::string, uintmax_t> TableSizes(const Backend& b, const fs::path& dir) {
  std::map<std::string, uintmax_t> out;
  for (const auto& f : FilesWithExt(dir, b.tableExt)) out[f.filename()] = fs::file_size(f);
  return out;
}

// A MANIFEST cut to half its size forgets the tables its lost records
// listed, and the engine deletes a table its MANIFEST does not list. The
// open is refused, naming a forgotten table, and no file is touched: with
// the MANIFEST put back, everything reads again.
TEST(DamagedFilesTest, CutManifestIsRefusedAndNoTableIsDeleted) {
  for (const auto& b : Backends()) {
    TempDir t;
    const fs::path dir = fs::path(t.path()) / "d.db";
    auto want = FillTables(b, t.path(), 3, 200);
    const auto tables = TableSizes(b, dir);
    ASSERT_GE(tables.size(), 3u) << b.name;
    std::string current;
    std::ifstream(dir / "CURRENT") >> current;
    const fs::path manifest = dir / current;
    const fs::path saved = fs::path(t.path()) / "manifest.saved";
    fs::copy_file(manifest, saved);
    fs::resize_file(manifest, fs::file_size(manifest) / 2);

    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = b.open(t.path());
      ASSERT_FALSE(opened) << b.name << ": opened a database whose MANIFEST lost tables";
      const std::string& msg = opened.error().Message();
      EXPECT_NE(msg.find("its MANIFEST has lost records"),
                std::string::npos)
          << b.name << ": " << msg;
      bool named = false;
      for (const auto& [name, size] : tables) named = named || msg.find((dir / name).string()) != std::string::npos;
      EXPECT_TRUE(named) << b.name << ": " << msg;
      EXPECT_EQ(TableSizes(b, dir), tables) << b.name;
    }
    fs::copy_file(saved, manifest, fs::copy_options::overwrite_existing);
    auto d = b.open(t.path());
    ASSERT_TRUE(d) << b.name << ": " << d.error().Message();
    for (const auto& [k, v] : want) ASSERT_EQ((*d)->Get(k).value(), OptBytes(v)) << b.name << " " << k;
  }
}

// A table its MANIFEST does not list that holds only writes the database
// has (the leftover of an interrupted flush or compaction, here a copy of a
// listed table under a number never given out) is no reason to refuse: the
// engine removes it as usual.
TEST(DamagedFilesTest, UnlistedTableOfOlderWritesIsLeftToTheEngine) {
  for (const auto& b : Backends()) {
    TempDir t;
    const fs::path dir = fs::path(t.path()) / "d.db";
    auto want = FillTables(b, t.path(), 2, 200);
    const auto tables = TableSizes(b, dir);
    ASSERT_FALSE(tables.empty()) << b.name;
    const fs::path leftover = dir / (std::string("900000") + b.tableExt);
    fs::copy_file(dir / tables.begin()->first, leftover);
    auto d = b.open(t.path());
    ASSERT_TRUE(d) << b.name << ": " << d.error().Message();
    for (const auto& [k, v] : want) ASSERT_EQ((*d)->Get(k).value(), OptBytes(v)) << b.name << " " << k;
    EXPECT_FALSE(fs::exists(leftover)) << b.name;
  }
}

TEST(DamagedFilesTest, AbsentOrEmptyDirectoryCreatesADatabase) {
  for (const auto& b : Backends()) {
    TempDir t;
    fs::create_directories(fs::path(t.path()) / "empty" / "d.db");
    for (const std::string& dir : {t.path() + "/absent", t.path() + "/empty"}) {
      auto d = b.open(dir);
      ASSERT_TRUE(d) << b.name << " " << dir << ": " << d.error().Message();
      ASSERT_FALSE((*d)->SetSync("k", "v"));
    }
  }
}

}  // namespace
}  // namespace framework::store::db
