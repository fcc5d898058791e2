// The keeper's construction, point reads and writes with their zero values
// and failing reads, and the walks and deletion passes.
#include <gtest/gtest.h>

#include "collections/errors.h"
#include "framework/core/hex.h"
#include "framework/types/coin_proto.h"
#include "framework/x/distribution/keeper/testutil_test.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {
namespace {

using testutil::Addr;
using testutil::Dec;
using testutil::Fixture;
using testutil::PanicText;

// Builds a slash event for the tests below, which each start from a new Fixture. They call the
// keeper's methods and also look at the raw entries under a record's leading byte, so both results
// and stored layout are held fixed. Where a broken record is needed, it is written straight into
// the store, past the keeper.
ValidatorSlashEvent Event(uint64_t period, const char* fraction) {
  ValidatorSlashEvent ev;
  ev.set_validator_period(period);
  ev.set_fraction(dt::DecToWire(math::LegacyMustNewDecFromStr(fraction)));
  return ev;
}

TEST(DistributionKeeperStore, NewKeeperNeedsTheModuleAccountBeforeAnyStore) {
  Fixture f(false);
  // The entry count is taken before the failing construction, to show that the panic comes before
  // anything is written.
  const size_t before = f.Entries().size();
  EXPECT_EQ(PanicText([&] { f.NewKeeper(); }), "distribution module account has not been set");
  EXPECT_EQ(f.Entries().size(), before);
  Fixture g;
  EXPECT_EQ(g.keeper->GetAuthority(), testutil::sk::testutil::kAuthority);
  // No parameters stored yet: the collections' not-found error.
  EXPECT_TRUE(errors::Is(g.keeper->GetCommunityTax(g.ctx).error(), collections::ErrNotFound));
  // The community tax reads a stored parameter and has no built-in fallback, so the default of
  // 0.02 shows up only after this write.
  ASSERT_FALSE(g.keeper->Params.Set(g.ctx, dt::DefaultParams()));
  EXPECT_EQ(g.keeper->GetCommunityTax(g.ctx)->String(), "0.020000000000000000");
  EXPECT_TRUE(*g.keeper->GetWithdrawAddrEnabled(g.ctx));
  // The parameters are a single record under the leading byte 09: none in the fixture whose keeper
  // was refused, one in the other.
  EXPECT_EQ(f.Entries("\x09").size(), 0u);
  EXPECT_EQ(g.Entries("\x09").size(), 1u);
}

TEST(DistributionKeeperStore, AbsentRecordsReadAsZeroValues) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const Bytes val = Addr('v'), del = Addr('d');
  // An unset withdraw address is the one absent record that reads as something other than zero:
  // the delegator itself.
  EXPECT_EQ(*k.GetDelegatorWithdrawAddr(f.ctx, AccAddress(del)), AccAddress(del));
  auto info = k.GetDelegatorStartingInfo(f.ctx, val, del);
  EXPECT_EQ(info->previous_period(), 0u);
  EXPECT_EQ(info->height(), 0u);
  // The read above succeeded although nothing is stored; Has is what shows the absence.
  EXPECT_FALSE(*k.HasDelegatorStartingInfo(f.ctx, val, del));
  auto hist = k.GetValidatorHistoricalRewards(f.ctx, val, 3);
  EXPECT_EQ(hist->reference_count(), 0u);
  EXPECT_EQ(hist->cumulative_reward_ratio_size(), 0);
  EXPECT_EQ(k.GetValidatorCurrentRewards(f.ctx, val)->period(), 0u);
  EXPECT_EQ(k.GetValidatorAccumulatedCommission(f.ctx, val)->commission_size(), 0);
  EXPECT_EQ(k.GetValidatorOutstandingRewardsCoins(f.ctx, val)->size(), 0u);
  auto ev = k.GetValidatorSlashEvent(f.ctx, val, 5, 1);
  // Both flags are checked because an absent event is neither found nor an error.
  EXPECT_FALSE(ev.found);
  EXPECT_FALSE(ev.err);

  // The two failing reads.
  EXPECT_EQ(k.GetPreviousProposerConsAddr(f.ctx).error().Message(), "previous proposer not set");
  // The same validator and period read as zero above; only the strict argument turns the absence
  // into an error.
  auto strict = k.getValidatorHistoricalRewards(f.ctx, val, 3, true);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(errors::Is(strict.error(), dt::ErrNoValidatorDistInfo));
  EXPECT_EQ(strict.error().Message(), "no historical rewards for validator " + f.valCodec->BytesToString(val).value() +
                                          " period 3: no validator distribution info");
}

TEST(DistributionKeeperStore, WritesLeaveTheLayoutsBytes) {
  Fixture f;
  const Keeper& k = *f.keeper;
  // Three different addresses, so a mixed-up key or value would show in the entries.
  const Bytes val = Addr('v'), del = Addr('d'), wd = Addr('w');
  ASSERT_FALSE(k.SetDelegatorWithdrawAddr(f.ctx, AccAddress(del), AccAddress(wd)));
  ASSERT_FALSE(k.SetPreviousProposerConsAddr(f.ctx, framework::types::ConsAddress(Bytes(20, '\xcc'))));
  // An all-zero commission is a present, zero-length value.
  ValidatorAccumulatedCommission zero;
  framework::types::DecCoinsToProto(Dec({{"0", "stake"}}), zero.mutable_commission());
  ASSERT_FALSE(k.SetValidatorAccumulatedCommission(f.ctx, val, zero));

  // Entries come in key order, not in the order of the writes: the proposer was stored second but
  // its key 01 sorts first.
  const auto entries = f.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "\x01");
  // A BytesValue on the wire: 0a marks field 1 with a length, 14 is that length of 20, and the 20
  // address bytes follow.
  EXPECT_EQ(core::HexLower(entries[0].second), "0a14cccccccccccccccccccccccccccccccccccccccc");
  EXPECT_EQ(entries[1], std::make_pair(dt::GetDelegatorWithdrawAddrKey(del), wd));
  // The zero stake amount is gone from the value, yet the key remains, so the walk below still
  // visits this validator.
  EXPECT_EQ(entries[2], std::make_pair(dt::GetValidatorAccumulatedCommissionKey(val), Bytes()));
  EXPECT_EQ(k.GetPreviousProposerConsAddr(f.ctx)->Bytes(), Bytes(20, '\xcc'));
  EXPECT_EQ(*k.GetDelegatorWithdrawAddr(f.ctx, AccAddress(del)), AccAddress(wd));
  int visited = 0;
  k.IterateValidatorAccumulatedCommissions(f.ctx, [&](BytesView v, const ValidatorAccumulatedCommission& c) {
    EXPECT_EQ(v, val);
    EXPECT_EQ(c.commission_size(), 0);
    // The comma expression counts the visit and then returns false, which lets the walk go on.
    return ++visited, false;
  });
  EXPECT_EQ(visited, 1);

  // The second address plays no part in the deletion.
  ASSERT_FALSE(k.DeleteDelegatorWithdrawAddr(f.ctx, AccAddress(del), AccAddress(Addr('z'))));
  // With the record gone, the delegator is its own withdraw address again.
  EXPECT_EQ(*k.GetDelegatorWithdrawAddr(f.ctx, AccAddress(del)), AccAddress(del));
}

TEST(DistributionWalks, SlashEventsBetweenHeightsAndStops) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const Bytes v = Addr('v'), other = Addr('w');
  // Height and period are equal in each event, so the callback can check that the height from the
  // key belongs to the event it came with.
  for (uint64_t h : {5, 10, 11}) ASSERT_FALSE(k.SetValidatorSlashEvent(f.ctx, v, h, h, Event(h, "0.1")));
  // Height 7 lies inside the range walked below, so this event would turn up if the walk left the
  // validator's own keys.
  ASSERT_FALSE(k.SetValidatorSlashEvent(f.ctx, other, 7, 1, Event(1, "0.2")));
  std::vector<uint64_t> heights;
  k.IterateValidatorSlashEventsBetween(f.ctx, v, 5, 10, [&](uint64_t h, const ValidatorSlashEvent& ev) {
    EXPECT_EQ(ev.validator_period(), h);
    heights.push_back(h);
    return false;
  });
  // Both bounds are included, and 11, the first height past the end, is not.
  EXPECT_EQ(heights, (std::vector<uint64_t>{5, 10}));
  int visited = 0;
  // Returning true stops the walk after the first of the four stored events.
  k.IterateValidatorSlashEvents(f.ctx, [&](BytesView, uint64_t, const ValidatorSlashEvent&) { return ++visited, true; });
  EXPECT_EQ(visited, 1);

  k.DeleteValidatorSlashEvents(f.ctx, v);
  // Three of the four events belonged to v; the one left is the other validator's.
  EXPECT_EQ(f.Entries("\x08").size(), 1u);
  k.DeleteAllValidatorSlashEvents(f.ctx);
  EXPECT_TRUE(f.Entries("\x08").empty());
}

TEST(DistributionWalks, HistoricalRecordsByKeyOrderCountsAndDeletion) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const Bytes v = Addr('v'), w = Addr('w');
  EXPECT_EQ(k.GetValidatorHistoricalReferenceCount(f.ctx), 0u);
  ValidatorHistoricalRewards two, one;
  two.set_reference_count(2);
  one.set_reference_count(1);
  ASSERT_FALSE(k.SetValidatorHistoricalRewards(f.ctx, v, 1, two));
  ASSERT_FALSE(k.SetValidatorHistoricalRewards(f.ctx, v, 256, one));
  // The counts are added, not the records: 2 for period 1 and 1 for period 256 make 3.
  EXPECT_EQ(k.GetValidatorHistoricalReferenceCount(f.ctx), 3u);
  ASSERT_FALSE(k.SetValidatorHistoricalRewards(f.ctx, w, 0, one));
  // Little-endian periods: 256 (00 01 ...) comes before 1 (01 00 ...).
  std::vector<std::pair<Bytes, uint64_t>> seen;
  // The address is copied into the list because the view passed in does not outlast the callback.
  k.IterateValidatorHistoricalRewards(f.ctx, [&](BytesView val, uint64_t p, const ValidatorHistoricalRewards&) {
    seen.emplace_back(Bytes(val), p);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<Bytes, uint64_t>>{{v, 256}, {v, 1}, {w, 0}}));
  k.DeleteValidatorHistoricalRewards(f.ctx, v);
  // Both records of v are gone, so only the count of 1 from w remains.
  EXPECT_EQ(k.GetValidatorHistoricalReferenceCount(f.ctx), 1u);
  k.DeleteAllValidatorHistoricalRewards(f.ctx);
  EXPECT_TRUE(f.Entries("\x05").empty());
}

TEST(DistributionWalks, UndecodableValuesAndMalformedKeysPanic) {
  Fixture f;
  const Keeper& k = *f.keeper;
  // The raw store is used because the keeper's own setters encode real messages and could not
  // produce such a value.
  auto raw = f.ctx.MultiStore()->GetKVStore(f.distrKey);
  // Each ff byte announces another byte of the field tag, and the value ends before the tag does,
  // so parsing fails.
  raw->Set(dt::GetValidatorCurrentRewardsKey(Addr('v')), "\xff\xff");
  // Only the fact of a panic is checked, not the wording of the decoding error.
  EXPECT_NE(PanicText([&] { k.IterateValidatorCurrentRewards(f.ctx, [](BytesView, const auto&) { return false; }); }),
            "no panic");
  // A slash-event key too short for its height.
  raw->Set(Bytes("\x08\x01v\x00", 4), "");
  // The key's four bytes are the record byte 08, a length of 1, the address byte v and a zero. Its
  // length is given explicitly when it is built, as the zero byte would otherwise end the string
  // early.
  EXPECT_EQ(PanicText([&] { k.IterateValidatorSlashEvents(f.ctx, [](BytesView, uint64_t, const auto&) { return false; }); }),
            "expected key of length at least 12, got 4");
}

}  // namespace
}  // namespace framework::x::distribution::keeper
