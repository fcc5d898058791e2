// The contract every engine database keeps, run unchanged on goleveldb,
// pebbledb, memdb and a prefix view; then the registry, and what the disk
// backends do with damaged or foreign files.
#include "engine/db/db.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/db/goleveldb.h"
#include "engine/db/memdb.h"
#include "engine/db/pebbledb.h"
#include "engine/db/prefix_db.h"
#include "engine/db/testutil_test.h"

namespace engine::db {
namespace {

namespace fe = framework::errors;
using testing::Drain;
using testing::PanicText;
using testing::TempDir;

// One byte each, ascending, so the expected result of a range can be read straight off the
// numbers.
const Bytes k1("\x01", 1), k2("\x02", 1), k3("\x03", 1), k4("\x04", 1);

// The prefix view shares its source with keys just outside the prefix and
// with the prefix alone, none of which the view may show.
std::shared_ptr<DB> PrefixSource() {
  std::shared_ptr<DB> src = NewMemDB();
  // The two neighbours sit right at the edges: "pfw\xff" sorts below "pfx", and "pfy" is the
  // exclusive upper bound of all keys that begin with "pfx". A view that scans one key too far in
  // either direction shows one of them.
  EXPECT_FALSE(src->Set("pfw\xff", "below"));
  EXPECT_FALSE(src->Set("pfx", "prefix alone"));
  EXPECT_FALSE(src->Set("pfy", "above"));
  return src;
}

// The parameter is a backend name. Each test gets a new fixture, hence an empty store of its own.
class EngineDB : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { Open(); }
  // A failed ASSERT leaves only Open, but gtest does not run a test body after a fatal failure in
  // SetUp, so the tests may use db_ without checking it.
  void Open() {
    if (GetParam() == "prefix") {
      // "prefix" is no registered backend and is built by hand over a memdb. The source is kept in
      // the fixture, so that a further Open would wrap the same data.
      if (!source_) source_ = PrefixSource();
      db_ = NewPrefixDB(source_, "pfx");
      return;
    }
    auto r = NewDB("test", GetParam(), dir_.path());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    db_ = std::move(*r);
  }
  // The value is "v" followed by the key, so k1 holds the bytes 76 01. A failed Set ends this
  // helper only; the calling test goes on.
  void Put(const std::vector<Bytes>& keys) {
    for (const auto& k : keys) ASSERT_FALSE(db_->Set(k, "v" + k));
  }
  // An error and an absent key both return nullopt, but the error also fails the test. The message
  // is evaluated only on failure, when there is an error to read.
  OptBytes MustGet(BytesView k) {
    auto r = db_->Get(k);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? *r : std::nullopt;
  }

  // Members are destroyed in reverse order: the database goes first, then the source it may be
  // reading, then the directory.
  TempDir dir_;
  std::shared_ptr<DB> source_;
  std::unique_ptr<DB> db_;
};

// A missing key is a successful read of nullopt, and deleting one succeeds; an empty value is a
// present value of length zero. Only nullopt as a value is refused.
TEST_P(EngineDB, AbsentAndEmptyStayApart) {
  EXPECT_EQ(MustGet("missing"), std::nullopt);
  EXPECT_EQ(db_->Has("missing"), Result<bool>(false));
  EXPECT_FALSE(db_->Delete("missing"));
  EXPECT_FALSE(db_->DeleteSync("missing"));

  ASSERT_FALSE(db_->Set("empty", Bytes()));
  EXPECT_EQ(MustGet("empty"), OptBytes(Bytes()));
  EXPECT_EQ(db_->Has("empty"), Result<bool>(true));
  EXPECT_TRUE(fe::Is(db_->Set("k", std::nullopt), errValueNil));
  EXPECT_TRUE(fe::Is(db_->SetSync("k", std::nullopt), errValueNil));
  EXPECT_EQ(MustGet("k"), std::nullopt);

  // Synced and plain calls act on the same data, so a plain Set replaces a synced one and a synced
  // delete removes it.
  ASSERT_FALSE(db_->SetSync("k", "v1"));
  ASSERT_FALSE(db_->Set("k", "v2"));
  EXPECT_EQ(MustGet("k"), OptBytes("v2"));
  ASSERT_FALSE(db_->DeleteSync("k"));
  EXPECT_EQ(MustGet("k"), std::nullopt);
  // Binary keys and values, a zero byte inside.
  const Bytes bk("\x00\xff", 2), bv("\x00\x01\x00", 3);
  // Both were built with explicit lengths, since a literal alone ends at its first zero byte: bk
  // would come out empty and be refused as an empty key.
  ASSERT_FALSE(db_->Set(bk, bv));
  EXPECT_EQ(MustGet(bk), OptBytes(bv));
}

// Reads refuse an empty key with an error too, rather than reporting it as absent.
TEST_P(EngineDB, EmptyKeysAreRefusedEverywhere) {
  EXPECT_TRUE(fe::Is(db_->Get("").error(), errKeyEmpty));
  EXPECT_TRUE(fe::Is(db_->Has("").error(), errKeyEmpty));
  EXPECT_TRUE(fe::Is(db_->Set("", "v"), errKeyEmpty));
  EXPECT_TRUE(fe::Is(db_->Set("", std::nullopt), errKeyEmpty));  // the key is looked at first
  EXPECT_TRUE(fe::Is(db_->SetSync("", "v"), errKeyEmpty));
  EXPECT_TRUE(fe::Is(db_->Delete(""), errKeyEmpty));
  EXPECT_TRUE(fe::Is(db_->DeleteSync(""), errKeyEmpty));
  EXPECT_EQ(db_->Get("").error().Message(), "key cannot be empty");
}

// One scan and the keys it must yield, in order. A nullopt bound is open; start is inclusive and
// end exclusive in both directions.
struct RangeCase {
  const char* name;
  OptBytes start, end;
  // Turns the order round but not the bounds: start remains the lower one, so 2 to 4 gives k2, k3
  // forwards and k3, k2 in reverse.
  bool reverse;
  std::vector<Bytes> want;
};

TEST_P(EngineDB, IteratorBounds) {
  Put({k1, k2, k3, k4});
  // A longer key sorts after its own prefix, so 01 00 lies between k1 and k2, and 03 00 between k3
  // and k4. On the disk cursor, a reverse scan with start and end both k2 seeks to k2, steps back
  // to k1 because end is excluded, and is then invalid because k1 is below start.
  const std::vector<RangeCase> cases = {
      {"all", std::nullopt, std::nullopt, false, {k1, k2, k3, k4}},
      {"all reversed", std::nullopt, std::nullopt, true, {k4, k3, k2, k1}},
      {"from 2", k2, std::nullopt, false, {k2, k3, k4}},
      {"to 3", std::nullopt, k3, false, {k1, k2}},
      {"2 to 4", k2, k4, false, {k2, k3}},
      {"2 to 4 reversed", k2, k4, true, {k3, k2}},
      // The largest key below end comes first, never end itself.
      {"to 3 reversed", std::nullopt, k3, true, {k2, k1}},
      // A key equal to start comes last.
      {"from 2 reversed", k2, std::nullopt, true, {k4, k3, k2}},
      {"bounds between keys", Bytes("\x01\x00", 2), Bytes("\x03\x00", 2), false, {k2, k3}},
      {"bounds between keys reversed", Bytes("\x01\x00", 2), Bytes("\x03\x00", 2), true, {k3, k2}},
      {"end past the last key reversed", std::nullopt, Bytes("\x09"), true, {k4, k3, k2, k1}},
      {"start equals end", k2, k2, false, {}},
      {"start equals end reversed", k2, k2, true, {}},
      {"no key in range", Bytes("\x05"), Bytes("\x09"), false, {}},
      {"no key in range reversed", Bytes("\x05"), Bytes("\x09"), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = c.reverse ? db_->ReverseIterator(framework::core::View(c.start), framework::core::View(c.end))
                        : db_->Iterator(framework::core::View(c.start), framework::core::View(c.end));
    ASSERT_TRUE(it.has_value()) << it.error().Message();
    // The bounds come back as the caller gave them, open ones as nullopt. For the prefix view that
    // means without the prefix.
    auto [ds, de] = (*it)->Domain();
    EXPECT_EQ(ds, framework::core::View(c.start));
    EXPECT_EQ(de, framework::core::View(c.end));
    EXPECT_EQ(Drain(**it), c.want);
  }
}

// An empty bound is not an open one: nullopt means unbounded, while an empty string is an error,
// reported when the iterator is made and not later through Error().
TEST_P(EngineDB, EmptyBoundsAreRefusedBeforeAnythingElse) {
  for (bool reverse : {false, true}) {
    auto a = reverse ? db_->ReverseIterator(Bytes(), std::nullopt) : db_->Iterator(Bytes(), std::nullopt);
    auto b = reverse ? db_->ReverseIterator(std::nullopt, Bytes()) : db_->Iterator(std::nullopt, Bytes());
    ASSERT_FALSE(a.has_value());
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(fe::Is(a.error(), errKeyEmpty));
    EXPECT_TRUE(fe::Is(b.error(), errKeyEmpty));
  }
}

TEST_P(EngineDB, InvalidIteratorPanics) {
  Put({k1});
  // The only key is 01, below this start, so the iterator is invalid from the beginning.
  auto it = db_->Iterator(Bytes("\x05"), std::nullopt);
  ASSERT_TRUE(it.has_value());
  Iterator& i = **it;
  EXPECT_FALSE(i.Valid());
  EXPECT_EQ(PanicText([&] { (void)i.Key(); }), "iterator is invalid");
  EXPECT_EQ(PanicText([&] { (void)i.Value(); }), "iterator is invalid");
  EXPECT_EQ(PanicText([&] { i.Next(); }), "iterator is invalid");
  // Finding no entry is not an error, and an invalid iterator can still be closed.
  EXPECT_FALSE(i.Error());
  EXPECT_FALSE(i.Close());
}

TEST_P(EngineDB, KeysOrderBytewiseWithPrefixesFirst) {
  // 0x80 catches a comparison of signed chars, which would put it before "a" (0x61). a0 belongs
  // between "a" and "ab", because its second byte 00 is below 'b'.
  const Bytes hi("\x80", 1), a("a"), a0("a\x00", 2), ab("ab");
  Put({ab, hi, a0, a});
  auto it = db_->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.has_value());
  std::vector<Bytes> values;
  std::vector<Bytes> keys;
  for (; (*it)->Valid(); (*it)->Next()) {
    // Copied, because on the disk backends the key is a view into the engine's iterator, which
    // holds only until the next move.
    keys.emplace_back((*it)->Key());
    values.emplace_back((*it)->Value());
  }
  ASSERT_FALSE((*it)->Close());
  EXPECT_EQ(keys, (std::vector<Bytes>{a, a0, ab, hi}));
  EXPECT_EQ(values, (std::vector<Bytes>{"va", "v" + a0, "vab", "v" + hi}));
}

TEST_P(EngineDB, BatchesApplyInOrderAndClose) {
  // Stored outside the batch, so that the batch's Delete has an existing entry to remove.
  ASSERT_FALSE(db_->Set("gone", "x"));
  auto b = db_->NewBatch();
  ASSERT_FALSE(b->Set("a", "1"));
  ASSERT_FALSE(b->Delete("a"));     // set then delete: absent
  ASSERT_FALSE(b->Delete("b"));
  ASSERT_FALSE(b->Set("b", "2"));   // delete then set: present
  ASSERT_FALSE(b->Set("e", Bytes()));
  ASSERT_FALSE(b->Delete("gone"));
  // Nothing is visible before the write.
  EXPECT_EQ(MustGet("b"), std::nullopt);
  EXPECT_EQ(MustGet("gone"), OptBytes("x"));
  ASSERT_FALSE(b->WriteSync());
  EXPECT_EQ(MustGet("a"), std::nullopt);
  EXPECT_EQ(MustGet("b"), OptBytes("2"));
  EXPECT_EQ(MustGet("e"), OptBytes(Bytes()));
  EXPECT_EQ(MustGet("gone"), std::nullopt);

  // A written batch is closed; its checks keep their order.
  EXPECT_TRUE(fe::Is(b->Set("", std::nullopt), errKeyEmpty));
  // The checks run key, value, closed: an empty key is reported whatever else is wrong, a nil
  // value comes next, and only valid arguments get as far as errBatchClosed.
  EXPECT_TRUE(fe::Is(b->Set("k", std::nullopt), errValueNil));
  EXPECT_TRUE(fe::Is(b->Set("k", "v"), errBatchClosed));
  EXPECT_EQ(b->Set("k", "v").Message(), "batch has been written or closed");
  EXPECT_TRUE(fe::Is(b->Delete(""), errKeyEmpty));
  EXPECT_TRUE(fe::Is(b->Delete("k"), errBatchClosed));
  EXPECT_TRUE(fe::Is(b->Write(), errBatchClosed));
  EXPECT_TRUE(fe::Is(b->WriteSync(), errBatchClosed));
  // Close succeeds after a write and may be repeated, unlike Set, Delete and the writes.
  EXPECT_FALSE(b->Close());
  EXPECT_FALSE(b->Close());

  // A closed batch writes nothing.
  auto c = db_->NewBatch();
  ASSERT_FALSE(c->Set("c", "3"));
  ASSERT_FALSE(c->Close());
  EXPECT_TRUE(fe::Is(c->Write(), errBatchClosed));
  EXPECT_EQ(MustGet("c"), std::nullopt);

  // Argument errors on an open batch record nothing.
  auto d = db_->NewBatch();
  EXPECT_TRUE(fe::Is(d->Set("", "v"), errKeyEmpty));
  EXPECT_TRUE(fe::Is(d->Set("d", std::nullopt), errValueNil));
  // The refused calls left the batch open and empty, and writing an empty batch succeeds.
  ASSERT_FALSE(d->Write());
  EXPECT_EQ(MustGet("d"), std::nullopt);
}

TEST_P(EngineDB, CompactKeepsEverything) {
  Put({k1, k2, k3});
  // Unbounded, bounded and half-open ranges must all be accepted on each backend, and none may
  // change what a scan returns.
  EXPECT_FALSE(db_->Compact(std::nullopt, std::nullopt));
  EXPECT_FALSE(db_->Compact(k1, k2));
  EXPECT_FALSE(db_->Compact(k2, std::nullopt));
  auto it = db_->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.has_value());
  EXPECT_EQ(Drain(**it), (std::vector<Bytes>{k1, k2, k3}));
}

TEST_P(EngineDB, PrintWritesEveryEntryInHex) {
  Put({k1, k2});
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(db_->Print());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Keys and values are in hex: k1 is 01, and its value "v" plus 01 gives 7601, as 'v' is 0x76.
  const std::string entries = "[01]:\t[7601]\n[02]:\t[7602]\n";
  ASSERT_TRUE(out.ends_with(entries)) << out;
  if (GetParam() == "memdb" || GetParam() == "pebbledb") {
    EXPECT_EQ(out, entries);
  } else if (GetParam() == "prefix") {
    // 706678 is "pfx" in hex. The entries below it carry their keys without the prefix.
    EXPECT_EQ(out, "prefix: 706678\n" + entries);
  } else {
    EXPECT_NE(out.find("Compactions"), std::string::npos) << out;  // the store's statistics first
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineDB, ::testing::Values("goleveldb", "pebbledb", "memdb", "prefix"),
                         [](const auto& info) { return info.param; });

TEST(EngineDBRegistry, UnknownBackendNamesEveryRegisteredOne) {
  TempDir dir;
  auto r = NewDB("x", "rocksdb", dir.path());
  ASSERT_FALSE(r.has_value());
  const std::string msg = r.error().Message();
  const std::string head = "unknown db_backend rocksdb, expected one of ";
  ASSERT_TRUE(msg.starts_with(head)) << msg;
  // The whole list is compared, so this has to run before another name is registered in the
  // process, as the next test does; gtest by default runs a suite in the order of definition.
  // Sorting leaves the order in the message open.
  std::vector<std::string> names;
  std::string rest = msg.substr(head.size());
  // Each pass takes the text up to the first comma and erases it with the comma: "a,b,c" yields a
  // and b and leaves c, which is added after the loop.
  for (size_t p; (p = rest.find(',')) != std::string::npos; rest.erase(0, p + 1)) names.push_back(rest.substr(0, p));
  names.push_back(rest);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"goleveldb", "memdb", "pebbledb"}));
}

TEST(EngineDBRegistry, FirstRegistrationWinsAndCreatorErrorsAreWrapped) {
  TempDir dir;
  const fe::Error cause = fe::New("disk on fire");
  // The creator may be called after this test has returned, so it captures cause by value.
  registerDBCreator("failing-test-backend",
                    [cause](const std::string&, const std::string&) -> Result<std::unique_ptr<DB>> {
                      return fe::Fail(cause);
                    });
  // A second registration of the name changes nothing.
  registerDBCreator("failing-test-backend", [](const std::string&, const std::string&) -> Result<std::unique_ptr<DB>> {
    // Would succeed if it were used, so the failure below proves that the first creator still
    // answers.
    return std::unique_ptr<DB>(NewMemDB());
  });
  auto r = NewDB("x", "failing-test-backend", dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "failed to initialize database: disk on fire");
  EXPECT_TRUE(fe::Is(r.error(), cause));
  // A built-in cannot be replaced either.
  registerDBCreator("memdb", [cause](const std::string&, const std::string&) -> Result<std::unique_ptr<DB>> {
    return fe::Fail(cause);
  });
  // The other way round: the attempted replacement always fails, so success shows the built-in is
  // still in place.
  EXPECT_TRUE(NewDB("x", "memdb", dir.path()).has_value());
}

TEST(EngineDBStats, EachBackendReportsItsOwn) {
  TempDir dir;
  auto level = NewGoLevelDB("s", dir.path());
  ASSERT_TRUE(level.has_value());
  auto ls = (*level)->Stats();
  EXPECT_TRUE(ls.contains("leveldb.stats"));
  // A property the store does not answer is left out.
  EXPECT_FALSE(ls.contains("leveldb.num-files-at-level{n}"));
  auto pebble = NewPebbleDB("p", dir.path());
  ASSERT_TRUE(pebble.has_value());
  EXPECT_TRUE((*pebble)->Stats().empty());
  auto mem = NewMemDB();
  EXPECT_EQ(mem->Stats(), (std::map<std::string, std::string>{{"database.type", "memDB"}, {"database.size", "0"}}));
}

// ---- what the disk backends do with bytes they did not write ----

// Flips one byte in the middle of the first table file of a database.
std::string DamageTable(const std::string& dbdir) {
  // directory_iterator promises no order, so which table is hit may vary. The path is returned so
  // that the caller can look for that name in the errors.
  for (const auto& e : std::filesystem::directory_iterator(dbdir)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".ldb") && !name.ends_with(".sst")) continue;
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    const auto size = std::filesystem::file_size(e.path());
    // A quarter of the way in, offset 50000 in a file of 200000 bytes, falls among the data
    // blocks. A table's index and footer are at its end, and damage there would show as a
    // different failure.
    f.seekg(static_cast<std::streamoff>(size / 4));
    char c = 0;
    f.get(c);
    // The read moved the position on by one, and a file stream needs a seek between reading and
    // writing.
    f.seekp(static_cast<std::streamoff>(size / 4));
    f.put(static_cast<char>(c ^ 0x5A));
    return e.path().string();
  }
  return "";
}

// The value of key i: bytes that do not compress, so that damage to a
// table shows as a wrong value unless checksums are verified.
std::string ValueOf(int i) {
  // Seeded with i, so a reader can compute the expected value again instead of keeping it; the
  // standard fixes the sequence mt19937 produces.
  std::mt19937 rng(static_cast<uint32_t>(i));
  std::string v(100, '\0');
  for (auto& c : v) c = static_cast<char>(rng());
  return v;
}

// A database with enough compacted data that its values sit in a table file.
void FillAndCompact(DB& db) {
  // About 218,000 bytes: 2000 keys of 9 bytes with values of 100. Without the compaction they
  // could still be in the log, leaving no table to damage.
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(db.Set(fmt::format("key-{:05}", i), ValueOf(i)));
  ASSERT_FALSE(db.Compact(std::nullopt, std::nullopt));
}

// Holds no database, since these tests open, close and reopen their own.
class EngineDBOnDisk : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineDBOnDisk, SyncedWritesSurviveReopening) {
  TempDir dir;
  {
    // The inner scope destroys this handle before the second open; both engines lock their
    // directory while they have it open.
    auto db = NewDB("test", GetParam(), dir.path());
    ASSERT_TRUE(db.has_value());
    ASSERT_FALSE((*db)->SetSync("a", "1"));
    // Not synced itself, but a synced batch and an orderly Close follow, so it has to survive as
    // well, and as an empty value rather than a missing one.
    ASSERT_FALSE((*db)->Set("e", Bytes()));
    auto b = (*db)->NewBatch();
    ASSERT_FALSE(b->Set("b", "2"));
    ASSERT_FALSE(b->WriteSync());
    ASSERT_FALSE((*db)->Close());
  }
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(dir.path()) / "test.db"));
  auto db = NewDB("test", GetParam(), dir.path());
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ((*db)->Get("a"), Result<OptBytes>(OptBytes("1")));
  EXPECT_EQ((*db)->Get("b"), Result<OptBytes>(OptBytes("2")));
  EXPECT_EQ((*db)->Get("e"), Result<OptBytes>(OptBytes(Bytes())));
}

TEST_P(EngineDBOnDisk, DamagedTableIsAnErrorNamingTheFile) {
  TempDir dir;
  {
    auto db = NewDB("d", GetParam(), dir.path());
    ASSERT_TRUE(db.has_value());
    FillAndCompact(**db);
    ASSERT_FALSE((*db)->Close());
  }
  const std::string file = DamageTable(dir.path() + "/d.db");
  ASSERT_FALSE(file.empty());
  auto db = NewDB("d", GetParam(), dir.path());
  // Opening succeeds because it does not read the damaged data block; the checksum fails only once
  // a read reaches it.
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  // Every read either answers the stored value or fails naming the file;
  // a wrong value or a missing key never comes back.
  int failures = 0;
  for (int i = 0; i < 2000; ++i) {
    auto v = (*db)->Get(fmt::format("key-{:05}", i));
    if (!v) {
      ++failures;
      // For LevelDB, LevelDamage can supply the name: it reads every table through once, at the
      // first corruption, and keeps the answer for later ones.
      EXPECT_NE(v.error().Message().find(std::filesystem::path(file).filename().string()), std::string::npos)
          << v.error().Message();
      continue;
    }
    ASSERT_EQ(*v, OptBytes(ValueOf(i))) << i;
  }
  // Proves that the flipped byte lies where reads look; without a failure the loop would have
  // shown nothing about damage.
  EXPECT_GT(failures, 0);
  auto it = (*db)->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.has_value());
  int seen = 0;
  // Valid() turns false at the end and on damage alike, so Error() has to be asked afterwards. The
  // disk cursor checks the engine's status at each move, because LevelDB's own iterator can pass
  // over a bad block and carry on behind it.
  for (; (*it)->Valid(); (*it)->Next()) ++seen;
  EXPECT_LT(seen, 2000);
  ASSERT_TRUE((*it)->Error());
  EXPECT_NE((*it)->Error().Message().find(std::filesystem::path(file).filename().string()), std::string::npos)
      << (*it)->Error().Message();
}

TEST_P(EngineDBOnDisk, DirectoryWithFilesButNoCurrentIsRefused) {
  TempDir dir;
  const auto dbdir = std::filesystem::path(dir.path()) / "d.db";
  {
    auto db = NewDB("d", GetParam(), dir.path());
    ASSERT_TRUE(db.has_value());
    FillAndCompact(**db);
  }
  // CURRENT names the MANIFEST in use. Without it an engine allowed to create would take the
  // directory for a new database and could remove the tables as leftovers.
  std::filesystem::remove(dbdir / "CURRENT");
  std::vector<std::string> before;
  // Listed after the removal, so that CURRENT itself makes no difference between the two lists.
  for (const auto& e : std::filesystem::directory_iterator(dbdir)) before.push_back(e.path().filename().string());
  auto db = NewDB("d", GetParam(), dir.path());
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db.error().Message().find("is not empty but has no CURRENT file"), std::string::npos)
      << db.error().Message();
  std::vector<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(dbdir)) after.push_back(e.path().filename().string());
  // Directory order is unspecified, so both lists are sorted. PrepareDatabaseDir runs before a
  // logger or an engine touches the directory, so a refusal there leaves even LOG under its name.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);  // no table was deleted
}

INSTANTIATE_TEST_SUITE_P(Disk, EngineDBOnDisk, ::testing::Values("goleveldb", "pebbledb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace engine::db
