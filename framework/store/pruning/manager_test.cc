/*
 * Checks the pruning manager by fixed heights: from the options alone, with snapshots in flight or
 * completed, after a restart, and with corrupt records or a failing database. Records are written
 * and read as hex directly in the database, so a change of the stored format fails here even if
 * the manager could still read its own writes. A wrapper database refuses reads or synced writes
 * on demand. Tests that expect snapshots to count set the options first, because the manager
 * ignores them under its starting strategy.
 */
#include "framework/store/pruning/manager.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"

namespace framework::store::pruning {
namespace {

using core::Bytes;
using core::BytesView;
using core::HexDecode;
using core::HexUpper;
using core::OptView;
using S = PruningStrategy;

// The record's key, spelled out rather than taken from the header.
constexpr char kKey[] = "s/prunesnapshotheights";

// A memdb whose reads or synced writes can be made to fail.
class FaultyDB final : public db::DB {
 public:
  // Both switches may be flipped while a manager holds the database, so one test can see a write
  // fail and then succeed.
  bool fail_get = false;
  bool fail_set = false;
  db::MemDB inner;

  errors::Error Close() override { return inner.Close(); }
  errors::Error Delete(BytesView k) override { return inner.Delete(k); }
  errors::Error DeleteSync(BytesView k) override { return inner.DeleteSync(k); }
  errors::Result<core::OptBytes> Get(BytesView k) override {
    if (fail_get) return errors::Fail(errors::New("disk on fire"));
    return inner.Get(k);
  }
  errors::Result<bool> Has(BytesView k) override { return inner.Has(k); }
  errors::Result<std::unique_ptr<db::Iterator>> Iterator(OptView s, OptView e) override {
    return inner.Iterator(s, e);
  }
  std::unique_ptr<db::Batch> NewBatch() override { return inner.NewBatch(); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int n) override { return inner.NewBatchWithSize(n); }
  errors::Error Print() override { return inner.Print(); }
  errors::Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView s, OptView e) override {
    return inner.ReverseIterator(s, e);
  }
  errors::Error Set(BytesView k, OptView v) override { return inner.Set(k, v); }
  errors::Error SetSync(BytesView k, OptView v) override {
    // Refused before inner is reached, so the stored record stays as it was. Plain Set is not
    // affected; the manager writes with SetSync.
    if (fail_set) return errors::New("write refused");
    return inner.SetSync(k, v);
  }
  std::map<std::string, std::string> Stats() override { return inner.Stats(); }
};

std::string RecordHex(db::DB& d) {
  auto v = d.Get(kKey);
  if (!v || !v->has_value()) return "<none>";
  return HexUpper(**v);
}

// The hex must be valid, since the decoded result is dereferenced unchecked. A failed ASSERT_FALSE
// leaves only this helper, and the calling test goes on.
void PutRecord(db::DB& d, std::string_view hex) { ASSERT_FALSE(d.Set(kKey, OptView(*HexDecode(hex)))); }

struct Fixture : testing::Test {
  std::shared_ptr<db::MemDB> store = std::make_shared<db::MemDB>();
  // Declared after store, which its initializer uses. Sharing the database lets tests read the
  // record the manager wrote.
  Manager m{store, nullptr};

  // Replaces the options and the interval but leaves the lists alone, so a test may call it again
  // midway.
  void Configure(S strategy, uint64_t snapshot_interval) {
    m.SetOptions(NewPruningOptions(strategy));
    m.SetSnapshotInterval(snapshot_interval);
  }
};

using ManagerTest = Fixture;

TEST_F(ManagerTest, StartsWithNothingAndTheListOfZero) {
  EXPECT_EQ(m.GetOptions(), NewPruningOptions(S::PruningNothing));
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{0});
  EXPECT_TRUE(m.InflightSnapshotHeights().empty());
  EXPECT_EQ(m.GetPruningHeight(1000), 0);
}

// The snapshot interval stays 0, so the answers come from the options alone.
TEST_F(ManagerTest, PruningHeightWithoutSnapshots) {
  struct Case {
    PruningOptions opts;
    int64_t height;
    int64_t want;
  };
  // At a multiple of the interval the answer is height - KeepRecent - 1: 362890 - 362880 - 1 = 9,
  // and 100 - 2 - 1 = 97. Height 362881 is above KeepRecent but not a multiple of 10, so it gives
  // 0.
  const Case cases[] = {
      {NewPruningOptions(S::PruningDefault), 362890, 9},
      {NewPruningOptions(S::PruningDefault), 362891, 0},  // not a multiple of 10
      {NewPruningOptions(S::PruningDefault), 362880, 0},  // not above KeepRecent
      {NewPruningOptions(S::PruningDefault), 362881, 0},
      {NewPruningOptions(S::PruningEverything), 100, 97},
      {NewPruningOptions(S::PruningEverything), 10, 7},
      {NewPruningOptions(S::PruningEverything), 0, 0},
      {NewPruningOptions(S::PruningEverything), -10, 0},
      {NewPruningOptions(S::PruningNothing), 100, 0},
      {NewCustomPruningOptions(2, 0), 100, 0},  // interval 0 never prunes
      {NewCustomPruningOptions(0, 1), 5, 4},
      // A KeepRecent beyond int64 keeps everything instead of wrapping.
      {NewCustomPruningOptions(uint64_t{1} << 63, 10), 100, 0},
      {NewCustomPruningOptions(~uint64_t{0}, 10), 100, 0},
  };
  for (const Case& c : cases) {
    m.SetOptions(c.opts);
    EXPECT_EQ(m.GetPruningHeight(c.height), c.want) << c.opts.KeepRecent << "/" << c.opts.Interval << " @" << c.height;
  }
}

TEST_F(ManagerTest, SnapshotsHoldBackPruning) {
  Configure(S::PruningEverything, 1000);
  // The options alone would allow 1497; the starting list [0] limits it to 0 + 1000 - 1.
  EXPECT_EQ(m.GetPruningHeight(1500), 999);  // the snapshot at 1000 needs its version
  m.AnnounceSnapshotHeight(1000);
  EXPECT_EQ(m.GetPruningHeight(1500), 999);
  m.HandleSnapshotHeight(1000);
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{1000});
  EXPECT_TRUE(m.InflightSnapshotHeights().empty());
  // The list is now [1000] and its limit 1999, so the options' 1497 is the lower value.
  EXPECT_EQ(m.GetPruningHeight(1500), 1497);

  m.AnnounceSnapshotHeight(2000);
  // The completed list (1000 + 1000 - 1) and the snapshot in flight (2000 - 1) give the same
  // limit.
  EXPECT_EQ(m.GetPruningHeight(2500), 1999);
  m.HandleSnapshotHeight(2000);
  EXPECT_EQ(m.GetPruningHeight(2500), 2497);
  // The options would allow 3997, but the list [2000] stops at 2999.
  EXPECT_EQ(m.GetPruningHeight(4000), 2999);  // the next snapshot at 3000 is still due
}

TEST_F(ManagerTest, InflightFrontIsTheLimit) {
  Configure(S::PruningEverything, 10);
  m.AnnounceSnapshotHeight(50);
  // The candidates are now 97 from the options, 49 from the first announced height and 9 from the
  // completed list [0] with interval 10. The lowest wins.
  m.AnnounceSnapshotHeight(40);
  // The first announced height bounds the answer.
  EXPECT_EQ(m.GetPruningHeight(100), 9);
  m.HandleSnapshotHeight(50);
  EXPECT_EQ(m.InflightSnapshotHeights(), std::vector<int64_t>{40});
  // Handling a height that was never announced leaves the others in flight.
  m.HandleSnapshotHeight(10);
  EXPECT_EQ(m.InflightSnapshotHeights(), std::vector<int64_t>{40});
  // Handling 50 left [0, 50], a gap that kept 0 in front. Handling 10 continues the run from 0, so
  // 0 is dropped, while 50 still stands apart.
  EXPECT_EQ(m.PruneSnapshotHeights(), (std::vector<int64_t>{10, 50}));
  // The front 10 gives 10 + 10 - 1 = 19, below the 39 allowed by the snapshot in flight at 40.
  EXPECT_EQ(m.GetPruningHeight(100), 19);
}

TEST_F(ManagerTest, HandleTrimsRunsAndPersistsTheLargest) {
  Configure(S::PruningEverything, 1000);
  m.HandleSnapshotHeight(1000);
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{1000});
  EXPECT_EQ(RecordHex(*store), "00000000000003E8");
  // 2000 is missing, so both heights stay listed, yet the record already moves to 3000 (0xBB8).
  m.HandleSnapshotHeight(3000);
  EXPECT_EQ(m.PruneSnapshotHeights(), (std::vector<int64_t>{1000, 3000}));
  EXPECT_EQ(RecordHex(*store), "0000000000000BB8");
  // Filling the gap joins 1000, 2000 and 3000 into one run, of which the last is kept. The record
  // is written again with the same largest height.
  m.HandleSnapshotHeight(2000);
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{3000});
  EXPECT_EQ(RecordHex(*store), "0000000000000BB8");
  // A height that needs all eight bytes is written big-endian.
  m.HandleSnapshotHeight(0x0102030405060708);
  // Every byte differs, so a swapped or lost byte would show.
  EXPECT_EQ(RecordHex(*store), "0102030405060708");
}

TEST_F(ManagerTest, IgnoredUnderNothingOrBelowOne) {
  Configure(S::PruningNothing, 1000);
  m.AnnounceSnapshotHeight(1000);
  m.HandleSnapshotHeight(1000);
  EXPECT_TRUE(m.InflightSnapshotHeights().empty());
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{0});
  EXPECT_EQ(RecordHex(*store), "<none>");

  // The lists were left untouched above, so the starting [0] is still what must be found after the
  // ignored heights.
  Configure(S::PruningEverything, 1000);
  for (int64_t h : {0, -1}) {
    m.AnnounceSnapshotHeight(h);
    m.HandleSnapshotHeight(h);
  }
  EXPECT_TRUE(m.InflightSnapshotHeights().empty());
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{0});
  EXPECT_EQ(RecordHex(*store), "<none>");
}

TEST(ManagerRestartTest, LoadedHeightHoldsUntilFirstSnapshot) {
  auto store = std::make_shared<db::MemDB>();
  // Stored before the manager exists, as an earlier run would have left it.
  PutRecord(*store, "0000000000001388");  // 5000
  Manager m(store, nullptr);
  m.SetOptions(NewPruningOptions(S::PruningEverything));
  m.SetSnapshotInterval(1000);
  // Must follow SetOptions: under the starting strategy the load returns without reading.
  ASSERT_FALSE(m.LoadSnapshotHeights(*store));
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{5000});
  EXPECT_EQ(m.GetPruningHeight(5010), 4999);
  // The options would allow 99997. A loaded height gets no interval added, so the limit stays 5000
  // - 1 however far the commits go.
  EXPECT_EQ(m.GetPruningHeight(100000), 4999);

  // The first snapshot of the run replaces the loaded height.
  m.HandleSnapshotHeight(7000);
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{7000});
  // The limit is 7000 + 1000 - 1 again, counted from a snapshot of this run.
  EXPECT_EQ(m.GetPruningHeight(100000), 7999);
  EXPECT_EQ(RecordHex(*store), "0000000000001B58");
}

TEST(ManagerRestartTest, PersistenceRoundTrip) {
  auto store = std::make_shared<db::MemDB>();
  {
    // The inner scope destroys the first manager, so only the database carries anything over to
    // the second.
    Manager first(store, nullptr);
    first.SetOptions(NewPruningOptions(S::PruningDefault));
    first.SetSnapshotInterval(500);
    first.HandleSnapshotHeight(500);
    first.HandleSnapshotHeight(1500);
  }
  Manager second(store, nullptr);
  second.SetOptions(NewPruningOptions(S::PruningDefault));
  second.SetSnapshotInterval(500);
  ASSERT_FALSE(second.LoadSnapshotHeights(*store));
  // The first manager ended with [500, 1500], but the record holds just the largest height.
  EXPECT_EQ(second.PruneSnapshotHeights(), std::vector<int64_t>{1500});
}

TEST(ManagerLoadTest, Records) {
  struct Case {
    const char* record_hex;  // nullptr: no record
    std::vector<int64_t> want_list;
    std::string want_err;
  };
  // Sixteen hex digits make one height, so the third row reads 2000, 3000, 1000. A row with an
  // error expects the starting [0]: the valid 1000 ahead of the -5 is not taken over either.
  const Case cases[] = {
      {nullptr, {0}, ""},
      {"", {0}, ""},
      // Any number of entries; the largest wins.
      {"00000000000007D0" "0000000000000BB8" "00000000000003E8", {3000}, ""},
      {"0000000000000000", {0}, ""},
      {"00000000000003E8" "FFFFFFFFFFFFFFFB", {0}, "failed to get pruned heights: -5"},
      {"00000000000003E8" "00", {0},
       "failed to get post-snapshot pruned heights: corrupt record of 9 bytes, not a multiple of 8"},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<db::MemDB>();
    // A null pointer leaves the key absent, while "" stores an empty value; both must load as no
    // heights.
    if (c.record_hex != nullptr) PutRecord(*store, c.record_hex);
    Manager m(store, nullptr);
    m.SetOptions(NewPruningOptions(S::PruningEverything));
    const errors::Error err = m.LoadSnapshotHeights(*store);
    // An empty want_err stands for success, as an error that is not set gives an empty message.
    EXPECT_EQ(err.Message(), c.want_err) << (c.record_hex ? c.record_hex : "none");
    EXPECT_EQ(m.PruneSnapshotHeights(), c.want_list) << (c.record_hex ? c.record_hex : "none");
  }
}

TEST(ManagerLoadTest, NegativeHeightIsTyped) {
  auto store = std::make_shared<db::MemDB>();
  // Just the top bit is set, which decodes to the smallest int64, the extreme case for the sign
  // check and the message.
  PutRecord(*store, "8000000000000000");
  Manager m(store, nullptr);
  m.SetOptions(NewPruningOptions(S::PruningEverything));
  const errors::Error err = m.LoadSnapshotHeights(*store);
  const NegativeHeightsError* neg = AsNegativeHeightsError(err);
  ASSERT_NE(neg, nullptr);
  EXPECT_EQ(neg->Height, INT64_MIN);
  EXPECT_EQ(err.Message(), "failed to get pruned heights: -9223372036854775808");
  EXPECT_EQ(AsNegativeHeightsError(errors::New("other")), nullptr);

  // Under "nothing" the record is not read at all.
  m.SetOptions(NewPruningOptions(S::PruningNothing));
  // The negative record is still in the database, so a load that read it would fail.
  EXPECT_FALSE(m.LoadSnapshotHeights(*store));
}

TEST(ManagerFaultTest, ReadFailureIsWrapped) {
  auto store = std::make_shared<FaultyDB>();
  store->fail_get = true;
  Manager m(store, nullptr);
  m.SetOptions(NewPruningOptions(S::PruningEverything));
  const errors::Error err = m.LoadSnapshotHeights(*store);
  EXPECT_EQ(err.Message(), "failed to get post-snapshot pruned heights: disk on fire");
  // The database's error must remain reachable as an object, not just as text inside the message.
  ASSERT_TRUE(err->HasCause());
  EXPECT_EQ(err->Cause().Message(), "disk on fire");
}

TEST(ManagerFaultTest, WriteFailurePanicsAndChangesNothing) {
  auto store = std::make_shared<FaultyDB>();
  Manager m(store, nullptr);
  m.SetOptions(NewPruningOptions(S::PruningEverything));
  m.SetSnapshotInterval(1000);
  // Puts a height in flight, so the checks after the failed write can show that it was not
  // removed.
  m.AnnounceSnapshotHeight(1000);
  store->fail_set = true;
  try {
    m.HandleSnapshotHeight(1000);
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "write refused");
  }
  EXPECT_EQ(m.PruneSnapshotHeights(), std::vector<int64_t>{0});
  EXPECT_EQ(m.InflightSnapshotHeights(), std::vector<int64_t>{1000});
  // The limit is unchanged as well: both [0] with interval 1000 and the snapshot in flight at 1000
  // give 999.
  EXPECT_EQ(m.GetPruningHeight(1500), 999);

  store->fail_set = false;
  // Handling the same height again works, which also shows that the lock was released when the
  // panic was thrown.
  m.HandleSnapshotHeight(1000);
  EXPECT_EQ(m.GetPruningHeight(1500), 1497);
  EXPECT_EQ(RecordHex(*store), "00000000000003E8");
}

}  // namespace
}  // namespace framework::store::pruning
