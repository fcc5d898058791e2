// Prefix views: the keys they show and hide, the bounds they derive, and
// what they pass through to their source unchanged.
#include "engine/db/prefix_db.h"

#include <gtest/gtest.h>

#include "engine/db/goleveldb.h"
#include "engine/db/memdb.h"
#include "engine/db/testutil_test.h"

namespace engine::db {
namespace {

namespace fe = framework::errors;
using testing::Drain;
using testing::Keys;
using testing::PanicText;
using testing::TempDir;

// Covers a plain increment, a carry, a carry through two bytes, a prefix with no successor, and a
// zero byte.
TEST(EnginePrefixDB, CpIncr) {
  struct Case {
    Bytes in;
    OptBytes want;
  };
  // Values holding a zero byte are given with their length, since a bare literal would be cut at
  // the first zero.
  const std::vector<Case> cases = {
      {"\x61\x62", Bytes("\x61\x63")},
      {"\x61\xff", Bytes("\x62\x00", 2)},
      {"\xff\xff", std::nullopt},
      {Bytes("\x00", 1), Bytes("\x01")},
      {"\x61\xff\xff", Bytes("\x62\x00\x00", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(cpIncr(c.in), c.want) << framework::core::HexUpper(c.in);
  EXPECT_EQ(PanicText([] { (void)cpIncr(""); }), "cpIncr expects non-zero bz length");
}

TEST(EnginePrefixDB, ViewShowsItsKeysWithoutThePrefix) {
  std::shared_ptr<DB> src = NewMemDB();
  const Bytes P = "P";
  // O and Q are neighbours on either side of the prefix and P is the bare prefix; all three must
  // stay hidden. Each value carries its source key, so a read shows which record it came from.
  for (const auto& k : {P, P + "A", P + "B", Bytes("O"), Bytes("Q")}) ASSERT_FALSE(src->Set(k, "v" + k));
  auto view = NewPrefixDB(src, P);
  EXPECT_EQ(Keys(view->Iterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"A", "B"}));
  EXPECT_EQ(Keys(view->ReverseIterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"B", "A"}));
  EXPECT_EQ(Keys(view->Iterator("B", std::nullopt)), (std::vector<Bytes>{"B"}));
  // The end bound is exclusive in descending order too, so B is left out.
  EXPECT_EQ(Keys(view->ReverseIterator(std::nullopt, "B")), (std::vector<Bytes>{"A"}));
  EXPECT_TRUE(fe::Is(view->Get("").error(), errKeyEmpty));
  EXPECT_EQ(view->Get("A"), Result<OptBytes>(OptBytes("vPA")));
  // The view looks up "PO", which does not exist. A missing key is an absent value, not an error,
  // even though the source holds "O".
  EXPECT_EQ(view->Get("O"), Result<OptBytes>(OptBytes()));

  // Writes land under the prefix and touch nothing else.
  ASSERT_FALSE(view->Set("k", Bytes()));
  // An empty value is stored as present, unlike the absent result for the deleted key below.
  EXPECT_EQ(src->Get("Pk"), Result<OptBytes>(OptBytes(Bytes())));
  ASSERT_FALSE(view->Delete("A"));
  EXPECT_EQ(src->Get("PA"), Result<OptBytes>(OptBytes()));
  EXPECT_EQ(src->Get("P"), Result<OptBytes>(OptBytes("vP")));
  auto b = view->NewBatch();
  ASSERT_FALSE(b->Set("x", "1"));
  ASSERT_FALSE(b->Delete("B"));
  // A refused operation leaves the batch usable: the Write below still succeeds and applies x and
  // the delete of B.
  EXPECT_TRUE(fe::Is(b->Set("", "1"), errKeyEmpty));
  EXPECT_TRUE(fe::Is(b->Set("y", std::nullopt), errValueNil));
  ASSERT_FALSE(b->Write());
  EXPECT_TRUE(fe::Is(b->Set("z", "1"), errBatchClosed));
  // PA went through the direct delete and PB through the batch; Pk and Px were added, and the
  // refused y and z left nothing behind.
  EXPECT_EQ(Keys(src->Iterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"O", "P", "Pk", "Px", "Q"}));
}

// FF FF has no successor, so the source is read with no end bound and the last key, FF FF FF FF,
// must still appear as FF FF.
TEST(EnginePrefixDB, AllOnesPrefixRunsToTheEndOfTheSource) {
  std::shared_ptr<DB> src = NewMemDB();
  const Bytes P = "\xff\xff";
  for (const auto& k : {Bytes("\xfe"), P + "a", P + "\xff\xff"}) ASSERT_FALSE(src->Set(k, "v"));
  auto view = NewPrefixDB(src, P);
  EXPECT_EQ(Keys(view->Iterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"a", "\xff\xff"}));
  EXPECT_EQ(Keys(view->ReverseIterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"\xff\xff", "a"}));
}

// Unlike a view, this walk returns keys whole and includes the key equal to the prefix. The end
// bound "ac" is exclusive, so that key stays out.
TEST(EnginePrefixDB, IteratePrefixKeepsThePrefix) {
  auto db = NewMemDB();
  for (const auto& k : {Bytes("a"), Bytes("ab"), Bytes("ab\x00", 3), Bytes("abz"), Bytes("ac"), Bytes("b")}) {
    ASSERT_FALSE(db->Set(k, "v"));
  }
  EXPECT_EQ(Keys(IteratePrefix(*db, "\x61\x62")), (std::vector<Bytes>{"ab", Bytes("ab\x00", 3), "abz"}));
  EXPECT_EQ(Keys(IteratePrefix(*db, "")).size(), 6u);
}

TEST(EnginePrefixDB, CloseAndCompactGoToTheSource) {
  TempDir dir;
  auto level = NewGoLevelDB("shared", dir.path());
  ASSERT_TRUE(level.has_value());
  std::shared_ptr<DB> src = std::move(*level);
  ASSERT_FALSE(src->Set("pa", "1"));
  // Two views with different prefixes share one source, so closing through one must show up in the
  // other.
  auto a = NewPrefixDB(src, "p");
  auto b = NewPrefixDB(src, "q");
  ASSERT_FALSE(a->Close());
  // The source is closed for every user.
  EXPECT_EQ(b->Get("x").error().Message(), "leveldb: closed");
  EXPECT_EQ(src->Get("pa").error().Message(), "leveldb: closed");
}

// A source that records what reaches it and, when asked, yields a key
// outside any prefix.
class RecordingDB final : public DB {
 public:
  // Bounds are recorded as owned copies, because the views passed in may point at buffers that are
  // gone by the time a test compares them.
  std::vector<std::pair<OptBytes, OptBytes>> compacted;
  // Both directions append here, in call order.
  std::vector<std::pair<OptBytes, OptBytes>> ranges;
  std::unique_ptr<MemDB> mem = NewMemDB();

  // Does nothing, so the in-memory store stays open after a view is closed.
  Error Close() override { return {}; }
  Error Compact(OptView s, OptView e) override {
    compacted.emplace_back(s ? OptBytes(Bytes(*s)) : std::nullopt, e ? OptBytes(Bytes(*e)) : std::nullopt);
    return {};
  }
  Error Delete(BytesView k) override { return mem->Delete(k); }
  Error DeleteSync(BytesView k) override { return mem->Delete(k); }
  Result<OptBytes> Get(BytesView k) override { return mem->Get(k); }
  Result<bool> Has(BytesView k) override { return mem->Has(k); }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView s, OptView e) override {
    ranges.emplace_back(s ? OptBytes(Bytes(*s)) : std::nullopt, e ? OptBytes(Bytes(*e)) : std::nullopt);
    // Hands out the whole database, as a faulty backend would.
    return mem->Iterator(std::nullopt, std::nullopt);
  }
  std::unique_ptr<Batch> NewBatch() override { return mem->NewBatch(); }
  Error Print() override { return {}; }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView s, OptView e) override {
    ranges.emplace_back(s ? OptBytes(Bytes(*s)) : std::nullopt, e ? OptBytes(Bytes(*e)) : std::nullopt);
    // Ignores the bounds like the ascending form, which leaves the filtering to the view's
    // iterator.
    return mem->ReverseIterator(std::nullopt, std::nullopt);
  }
  Error Set(BytesView k, OptView v) override { return mem->Set(k, v); }
  Error SetSync(BytesView k, OptView v) override { return mem->Set(k, v); }
  std::map<std::string, std::string> Stats() override { return {{"database.size", "3"}}; }
};

TEST(EnginePrefixDB, BoundsCompactionAndStatsAsTheSourceSeesThem) {
  // Keeps the concrete type, so the test can read the recorded calls after handing the source to
  // the view.
  auto rec = std::make_shared<RecordingDB>();
  auto view = NewPrefixDB(rec, "ab");
  ASSERT_FALSE(view->Compact(Bytes("x"), std::nullopt));
  // The bound arrives as "x", not "abx": compaction bounds are passed on untouched.
  EXPECT_EQ(rec->compacted, (std::vector<std::pair<OptBytes, OptBytes>>{{Bytes("x"), std::nullopt}}));
  ASSERT_TRUE(view->Iterator(std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(view->ReverseIterator("c", "d").has_value());
  // The open range becomes "ab" to "ac", the successor of the prefix; "c" and "d" simply gain the
  // prefix.
  EXPECT_EQ(rec->ranges, (std::vector<std::pair<OptBytes, OptBytes>>{{Bytes("ab"), Bytes("ac")},
                                                                     {Bytes("abc"), Bytes("abd")}}));
  EXPECT_EQ(view->Stats(), (std::map<std::string, std::string>{{"prefixdb.prefix.string", "ab"},
                                                               {"prefixdb.prefix.hex", "6162"},
                                                               {"prefixdb.source.database.size", "3"}}));
}

TEST(EnginePrefixDB, KeyOutsideThePrefixFromTheSourceEndsTheWalk) {
  auto rec = std::make_shared<RecordingDB>();
  ASSERT_FALSE(rec->Set("abk", "1"));
  // "zz" lies past the requested end "ac", but this source yields it anyway.
  ASSERT_FALSE(rec->Set("zz", "2"));
  auto view = NewPrefixDB(rec, "ab");
  auto it = view->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.has_value());
  ASSERT_TRUE((*it)->Valid());
  EXPECT_EQ((*it)->Key(), "k");
  (*it)->Next();
  EXPECT_FALSE((*it)->Valid());
  EXPECT_FALSE((*it)->Error());  // left the prefix by moving: the end, not an error

  // A source whose very first key lies outside.
  auto rec2 = std::make_shared<RecordingDB>();
  ASSERT_FALSE(rec2->Set("aa", "0"));
  ASSERT_FALSE(rec2->Set("abk", "1"));
  // The temporary view is gone after this line; the iterator goes on working from its own copy of
  // the prefix, while rec2 keeps the source alive.
  auto it2 = NewPrefixDB(rec2, "ab")->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it2.has_value());
  // "aa" sorts before "abk", so the walk is over at once; the iterator does not search ahead for a
  // matching key.
  EXPECT_FALSE((*it2)->Valid());
  EXPECT_EQ(PanicText([&] { (void)(*it2)->Key(); }), "iterator is invalid");
  ASSERT_FALSE((*it2)->Close());
}

}  // namespace
}  // namespace engine::db
