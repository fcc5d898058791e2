// Historical info: the pruning walk, the stored set's order, reads that
// unpack the keys, and the begin-block step around them.
#include <gtest/gtest.h>

#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/metrics.h"
#include "framework/x/staking/keeper/ops_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::M;
using testutil::OpsFixture;

// The setup helpers throw when the keeper returns an error, so a failed setup stops the test
// instead of showing up later as a wrong list of heights.
struct HistFixture : OpsFixture {
  void Entries(uint32_t n) {
    Params p = *keeper->GetParams(ctx);
    p.set_historical_entries(n);
    if (auto err = keeper->SetParams(ctx, p)) throw errors::Panic(err);
  }
  // Header height and key height are set to the same value because Heights() reports the header's,
  // not the key's.
  void Record(int64_t h) {
    st::HistoricalInfo hi;
    hi.Header.set_height(h);
    if (auto err = keeper->SetHistoricalInfo(ctx, h, hi)) throw errors::Panic(err);
  }
  // Comes out ascending, since the walk follows the big-endian height in the key; the expected
  // lists rely on that.
  std::vector<int64_t> Heights() const {
    std::vector<int64_t> out;
    for (const auto& hi : keeper->GetAllHistoricalInfo(ctx).value()) out.push_back(hi.Header.height());
    return out;
  }
  errors::Error Track(int64_t h) const { return keeper->TrackHistoricalInfo(ctx.WithBlockHeight(h)); }
};

// The walk starts at height - entries. Lowering the window to 2 at height 10 starts at 8, deletes
// 8, 7, 6 and 5, stops at the missing 4 and then writes 10. With the gap, height 7 and 3 entries
// start at 4, delete it and stop at 3, so 1 and 2 stay. With 0 entries the walk finds nothing at 5
// and returns before the write; at height 2 with 5 entries the start is -3 and the loop never
// runs.
TEST(HistoricalInfo, PruningWalksDownToTheFirstGap) {
  struct Row {
    std::string name;
    std::vector<int64_t> before;
    uint32_t entries;
    int64_t height;
    std::vector<int64_t> after;
  };
  for (const Row& r : std::vector<Row>{
           {"window of 3 kept", {1, 2, 3, 4}, 3, 5, {3, 4, 5}},
           {"window lowered from 5 to 2", {5, 6, 7, 8, 9}, 2, 10, {9, 10}},
           {"no entries: nothing written, nothing pruned", {3, 4}, 0, 5, {3, 4}},
           {"a gap ends the walk", {1, 2, 4, 5, 6}, 3, 7, {1, 2, 5, 6, 7}},
           {"height below the window", {1}, 5, 2, {1, 2}},
       }) {
    SCOPED_TRACE(r.name);
    HistFixture f;
    f.Entries(r.entries);
    for (int64_t h : r.before) f.Record(h);
    ASSERT_FALSE(f.Track(r.height));
    EXPECT_EQ(f.Heights(), r.after);
  }
  // Block by block with 3 entries from height 1.
  HistFixture f;
  f.Entries(3);
  // Heights 1 to 3 find nothing to prune, 4 deletes 1 and 5 deletes 2.
  for (int64_t h = 1; h <= 5; ++h) ASSERT_FALSE(f.Track(h));
  EXPECT_EQ(f.Heights(), (std::vector<int64_t>{3, 4, 5}));
  auto pruned = f.keeper->GetHistoricalInfo(f.ctx, 2);
  EXPECT_TRUE(errors::Is(pruned.error(), st::ErrNoHistoricalInfo));
  EXPECT_EQ(pruned.error().Message(), "no historical info found");
}

TEST(HistoricalInfo, TheLastSetByPowerWithKeysUnpacked) {
  HistFixture f;
  f.Entries(5);
  // Two of equal power, a stronger one, and one in the last set that is
  // not bonded and counts as power 0.
  for (auto [c, tokens, status] : {std::tuple{'a', 9 * M, st::Unbonded}, std::tuple{'b', 5 * M, st::Bonded},
                                   std::tuple{'c', 5 * M, st::Bonded}, std::tuple{'d', 7 * M, st::Bonded}}) {
    f.NewVal(c, tokens, status);
    // The last power only puts a validator in the set. The one marked 'a' has 9 here, yet both
    // expected orders place it last, because sorting goes by the record's status and tokens.
    ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr(c), tokens / M));
  }
  ASSERT_FALSE(f.keeper->TrackHistoricalInfo(f.ctx.WithBlockHeight(12)));
  auto hi = f.keeper->GetHistoricalInfo(f.ctx, 12);
  ASSERT_TRUE(hi) << hi.error().Message();
  EXPECT_EQ(hi->Header.height(), 12);
  EXPECT_EQ(hi->Header.time().seconds(), 1000);
  const Bytes cb = f.Get('b').GetConsAddr().value(), cc = f.Get('c').GetConsAddr().value();
  std::string order;
  for (const auto& v : hi->Valset) {
    for (char c : {'a', 'b', 'c', 'd'}) {
      if (f.ValText(Addr(c)) == *v.OperatorAddress) order += c;
    }
  }
  // Equal powers by consensus address bytes (std::string compares unsigned).
  EXPECT_EQ(order, cb < cc ? "dbca" : "dcba");
  // Keys come back unpacked.
  for (const auto& v : hi->Valset) EXPECT_TRUE(v.ConsPubKey()) << *v.OperatorAddress;
  EXPECT_TRUE(hi->Equal(*f.keeper->GetHistoricalInfo(f.ctx, 12)));
  st::HistoricalInfo other = *hi;
  other.Header.set_height(13);
  EXPECT_FALSE(hi->Equal(other));
  other = *hi;
  other.Valset.pop_back();
  EXPECT_FALSE(hi->Equal(other));

  // A key that does not unpack fails the read.
  st::HistoricalInfo bad = *hi;
  codec::types::Any junk;
  junk.TypeUrl = "/no.such.Key";
  bad.Valset[0].ConsensusPubkey = junk;
  // The write succeeds because encoding does not resolve the key's type; only reads unpack it. One
  // such record also fails the full listing, although height 12 is still good.
  ASSERT_FALSE(f.keeper->SetHistoricalInfo(f.ctx, 13, bad));
  EXPECT_FALSE(f.keeper->GetHistoricalInfo(f.ctx, 13));
  EXPECT_FALSE(f.keeper->GetAllHistoricalInfo(f.ctx));
}

TEST(StakingBeginBlock, TracksAndIsTimed) {
  telemetry::Config cfg;
  cfg.Enabled = true;
  auto sink = telemetry::New(cfg).value()->InMemory();
  {
    HistFixture f;
    f.Entries(2);
    for (int64_t h = 1; h <= 3; ++h) ASSERT_FALSE(f.keeper->BeginBlocker(f.ctx.WithBlockHeight(h)));
    EXPECT_EQ(f.Heights(), (std::vector<int64_t>{2, 3}));
    // A parameter read that fails is the step's error, timed all the same.
    f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::ParamsKey, "\xff");
    EXPECT_TRUE(f.keeper->BeginBlocker(f.ctx.WithBlockHeight(4)));
  }
  auto samples = sink->Samples("begin_blocker");
  // Telemetry is turned off before the assertions below, since a failing ASSERT leaves the
  // function and would keep it on for later tests.
  cfg.Enabled = false;
  (void)telemetry::New(cfg);
  ASSERT_EQ(samples.size(), 1u);
  // Three blocks that succeeded plus the one that failed.
  EXPECT_EQ(samples[0].Count, 4);
  ASSERT_FALSE(samples[0].Labels.empty());
  EXPECT_EQ(samples[0].Labels[0].Name, "module");
  EXPECT_EQ(samples[0].Labels[0].Value, "staking");
}

}  // namespace
}  // namespace framework::x::staking::keeper
