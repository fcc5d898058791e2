// Validator reward periods and reference counts: the records a new
// validator gets, the ratio arithmetic against the Python vectors, the
// zero-token path, slashes, and a seeded sequence of period ends that keeps
// every stored count equal to the holders expected.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "framework/types/coin_proto.h"
#include "framework/x/distribution/keeper/testutil_test.h"
#include "framework/x/distribution/types/errors.h"
#include "framework/x/distribution/types/testutil_test.h"

namespace framework::x::distribution::keeper {
namespace {

using testutil::Addr;
using testutil::Dec;
using testutil::Fixture;
using testutil::PanicText;

// Exercises the period bookkeeping by planting rewards in a validator's current record, ending the
// period and reading back what was stored. SetCurrent does the planting, IncrementValidatorPeriod
// or a slash ends the period, and Ratio fetches the cumulative ratio kept under the ended period's
// number. Each test, and each vector row, has its own Fixture, so period numbers start afresh.
// initializeValidator has to run before a period can end, since ending period 1 reads the record
// of period 0; one test leaves it out to see the failure.
DecCoins Ratio(const Keeper& k, const Context& ctx, BytesView val, uint64_t period) {
  return framework::types::DecCoinsFromProto(
             k.GetValidatorHistoricalRewards(ctx, val, period)->cumulative_reward_ratio())
      .value();
}

// Replaces the rewards but keeps the period number, so the validator must be initialized first.
// Outstanding rewards are not adjusted; a test that takes the zero-token path has to set them
// itself. A failed ASSERT here leaves this helper, not the calling test.
void SetCurrent(const Keeper& k, const Context& ctx, BytesView val, const DecCoins& rewards) {
  auto cur = k.GetValidatorCurrentRewards(ctx, val).value();
  cur.clear_rewards();
  framework::types::DecCoinsToProto(rewards, cur.mutable_rewards());
  ASSERT_FALSE(k.SetValidatorCurrentRewards(ctx, val, cur));
}

// Follows the validator's single hold as it moves: period 0 has count 1 and period 1 is current,
// then ending period 1 releases 0, stores 1 with count 1 and makes 2 current.
TEST(RewardPeriods, NewValidatorAndItsFirstPeriodEnd) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const auto v = f.NewVal('v', 1000);
  const Bytes val = Addr('v');
  ASSERT_FALSE(k.initializeValidator(f.ctx, v));
  EXPECT_EQ(k.GetValidatorHistoricalRewards(f.ctx, val, 0)->reference_count(), 1u);
  EXPECT_EQ(k.GetValidatorCurrentRewards(f.ctx, val)->period(), 1u);
  EXPECT_EQ(f.Entries("\x07").size(), 1u);  // present, if empty
  EXPECT_EQ(f.Entries("\x02").size(), 1u);

  EXPECT_EQ(*k.IncrementValidatorPeriod(f.ctx, v), 1u);
  // This getter reads a missing record as count 0 without an error, unlike the strict read used
  // when a period ends.
  EXPECT_EQ(k.GetValidatorHistoricalRewards(f.ctx, val, 0)->reference_count(), 0u);  // deleted
  EXPECT_EQ(k.GetValidatorHistoricalRewards(f.ctx, val, 1)->reference_count(), 1u);
  EXPECT_EQ(k.GetValidatorCurrentRewards(f.ctx, val)->period(), 2u);
  // The sum over stored records: period 0 is gone and period 1 counts once.
  EXPECT_EQ(k.GetValidatorHistoricalReferenceCount(f.ctx), 1u);
}

TEST(RewardPeriods, RatioIncrementsMatchTheVectors) {
  const auto rows = dt::testutil::Vectors("ratio");
  // Without this check, an empty vector list would let the test pass with nothing compared.
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1] + " over " + r[2]);
    // A new fixture per row keeps the ratio of period 0 empty, so the ratio at period 1 is the
    // row's quotient alone and not a running sum.
    Fixture f;
    const Keeper& k = *f.keeper;
    const auto v = f.NewVal('v', std::stoll(r[2]));
    ASSERT_FALSE(k.initializeValidator(f.ctx, v));
    // A second denomination whose quotient is always zero is dropped.
    SetCurrent(k, f.ctx, Addr('v'), Dec({{"0.000000000000000001", "atom"}, {r[1].c_str(), "stake"}}));
    ASSERT_EQ(*k.IncrementValidatorPeriod(f.ctx, v), 1u);
    const DecCoins ratio = Ratio(k, f.ctx, Addr('v'), 1);
    // A quotient that truncates to zero leaves no coin at all, so the expected zero is checked as
    // an empty list and not as a coin of amount zero.
    if (r[3] == "0.000000000000000000") {
      EXPECT_TRUE(ratio.empty()) << ratio.String();
    } else {
      ASSERT_EQ(ratio.size(), 1u) << ratio.String();
      EXPECT_EQ(ratio[0].Amount.String(), r[3]);
    }
  }
}

// Ends one period with 3 tokens and one with none. The first stores 2 / 3, cut to 18 places; the
// second moves its 5 stake to the pool, lowers outstanding from 8 to 3 and carries the ratio
// forward unchanged.
TEST(RewardPeriods, ZeroTokenValidatorSendsTheRewardsToThePool) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const Bytes val = Addr('v');
  auto v = f.NewVal('v', 3);
  ASSERT_FALSE(k.initializeValidator(f.ctx, v));
  SetCurrent(k, f.ctx, val, Dec({{"2", "stake"}}));
  ASSERT_TRUE(k.IncrementValidatorPeriod(f.ctx, v));  // ratio 0.666666666666666666 at period 1
  ASSERT_FALSE(k.FeePool.Set(f.ctx, dt::FeePool()));
  ValidatorOutstandingRewards out;
  framework::types::DecCoinsToProto(Dec({{"8", "stake"}}), out.mutable_rewards());
  ASSERT_FALSE(k.SetValidatorOutstandingRewards(f.ctx, val, out));
  SetCurrent(k, f.ctx, val, Dec({{"5", "stake"}}));
  // Changing the local value is enough, because IncrementValidatorPeriod takes the tokens from its
  // argument and does not reload the validator.
  v.Tokens = math::ZeroInt();
  EXPECT_EQ(*k.IncrementValidatorPeriod(f.ctx, v), 2u);
  EXPECT_EQ(framework::types::DecCoinsFromProto(k.FeePool.Get(f.ctx)->community_pool())->String(),
            "5.000000000000000000stake");
  EXPECT_EQ(k.GetValidatorOutstandingRewardsCoins(f.ctx, val)->String(), "3.000000000000000000stake");
  EXPECT_EQ(Ratio(k, f.ctx, val, 2).String(), "0.666666666666666666stake");

  // Outstanding smaller than the period's rewards breaks the accounting.
  SetCurrent(k, f.ctx, val, Dec({{"4", "stake"}}));
  // 3 outstanding less 4 is negative. The subtraction comes before either record is written, so
  // the panic leaves pool and outstanding as they were.
  EXPECT_EQ(PanicText([&] { (void)k.IncrementValidatorPeriod(f.ctx, v); }), "negative coin amount");
}

// With no current record the period reads as 0, and 0 - 1 in uint64_t wraps to
// 18446744073709551615. The 10 tokens keep the call off the community pool path, so the strict
// historical read is what fails.
TEST(RewardPeriods, MissingCurrentRecordAsksForPeriodZeroMinusOne) {
  Fixture f;
  const auto v = f.NewVal('v', 10);
  auto got = f.keeper->IncrementValidatorPeriod(f.ctx, v);
  ASSERT_FALSE(got);
  EXPECT_TRUE(errors::Is(got.error(), dt::ErrNoValidatorDistInfo));
  EXPECT_NE(got.error().Message().find("period 18446744073709551615"), std::string::npos) << got.error().Message();
}

// The first slash ends period 1 and leaves its count at 2, for validator and event. The second
// ends period 2, which takes the validator's hold off period 1, so the counts become 1 and 2.
TEST(RewardPeriods, SlashesEndPeriodsAndLeaveEvents) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const Bytes val = Addr('v');
  const auto v = f.NewVal('v', 100);
  ASSERT_FALSE(k.initializeValidator(f.ctx, v));
  // Both ends of the range are accepted, including a slash of nothing, which still ends a period
  // and leaves an event.
  for (const char* ok : {"0", "1"}) ASSERT_FALSE(k.updateValidatorSlashFraction(f.ctx, val, math::LegacyMustNewDecFromStr(ok)));
  // Two slashes in one block: same height, consecutive periods, each held
  // by its event and (for the latest) the validator.
  std::vector<std::pair<uint64_t, uint64_t>> events;
  k.IterateValidatorSlashEvents(f.ctx, [&](BytesView, uint64_t h, const ValidatorSlashEvent& ev) {
    events.emplace_back(h, ev.validator_period());
    return false;
  });
  EXPECT_EQ(events, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 1}, {10, 2}}));
  EXPECT_EQ(k.GetValidatorHistoricalRewards(f.ctx, val, 1)->reference_count(), 1u);
  EXPECT_EQ(k.GetValidatorHistoricalRewards(f.ctx, val, 2)->reference_count(), 2u);
  EXPECT_EQ(k.GetValidatorSlashEvent(f.ctx, val, 10, 2).event.fraction(), dt::DecToWire(math::LegacyOneDec()));

  // One smallest decimal step outside each bound. The check comes first in the method, so no
  // period ends before the panic.
  for (const char* bad : {"-0.000000000000000001", "1.000000000000000001"}) {
    EXPECT_EQ(PanicText([&] { (void)k.updateValidatorSlashFraction(f.ctx, val, math::LegacyMustNewDecFromStr(bad)); }),
              std::string("fraction must be >=0 and <=1, current fraction: ") +
                  math::LegacyMustNewDecFromStr(bad).String());
  }
  // An unknown validator is an error, not a record.
  EXPECT_TRUE(k.updateValidatorSlashFraction(f.ctx, Addr('u'), math::LegacyZeroDec()));
}

// Keeps a model of who holds which period next to the keeper and compares the two after each step.
// A hold belongs to the validator (its latest ended period), a delegation (its starting period) or
// a slash event.
TEST(RewardPeriods, SeededSequenceKeepsCountsEqualToHolders) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const Bytes val = Addr('v');
  const auto v = f.NewVal('v', 1000);
  ASSERT_FALSE(k.initializeValidator(f.ctx, v));
  // The fixed seed replays the same steps on each run, so a failing step number can be reproduced.
  std::mt19937 rng(124);
  std::map<uint64_t, uint32_t> holders{{0, 1}};  // period → expected count
  std::vector<uint64_t> delegations;             // each delegation's starting period
  auto end_period = [&] {
    // The temporary string lives until the end of this full expression, long enough for Dec to
    // copy from its pointer.
    SetCurrent(k, f.ctx, val, Dec({{std::to_string(rng() % 50).c_str(), "stake"}}));
    const uint64_t ended = k.IncrementValidatorPeriod(f.ctx, v).value();
    // The validator lets go of the previous period. A count of zero means the keeper deleted the
    // record, so the model drops its entry too.
    if (--holders[ended - 1] == 0) holders.erase(ended - 1);
    holders[ended] += 1;
    return ended;
  };
  for (int step = 0; step < 50; ++step) {
    SCOPED_TRACE(step);
    switch (rng() % 4) {
      case 0:
        end_period();
        break;
      case 1: {  // a delegation starts
        const uint64_t p = end_period();
        // The period has just ended and is held by the validator alone, so this takes its count
        // from 1 to 2, the most allowed.
        ASSERT_FALSE(k.incrementReferenceCount(f.ctx, val, p));
        holders[p] += 1;
        delegations.push_back(p);
        break;
      }
      case 2: {  // a delegation withdraws and goes
        end_period();
        if (delegations.empty()) break;
        const uint64_t p = delegations[rng() % delegations.size()];
        delegations.erase(std::find(delegations.begin(), delegations.end(), p));
        // end_period() has already moved the validator past p, leaving the delegation as its one
        // holder, so this decrement deletes the record.
        ASSERT_FALSE(k.decrementReferenceCount(f.ctx, val, p));
        if (--holders[p] == 0) holders.erase(p);
        break;
      }
      default: {
        f.ctx = f.ctx.WithBlockHeight(f.ctx.BlockHeight() + 1);
        // Read before the slash, which ends this period itself; the validator's hold is still on
        // the one before it.
        const uint64_t before = k.GetValidatorCurrentRewards(f.ctx, val)->period();
        ASSERT_FALSE(k.updateValidatorSlashFraction(f.ctx, val, math::LegacyNewDecWithPrec(rng() % 100, 2)));
        if (--holders[before - 1] == 0) holders.erase(before - 1);
        // One hold for the validator and one for the slash event. Nothing in this test removes
        // events, so such a period stays stored to the end.
        holders[before] += 2;
        break;
      }
    }
    std::map<uint64_t, uint32_t> stored;
    k.IterateValidatorHistoricalRewards(f.ctx, [&](BytesView, uint64_t p, const ValidatorHistoricalRewards& r) {
      EXPECT_TRUE(r.reference_count() == 1 || r.reference_count() == 2) << p;
      stored[p] = r.reference_count();
      return false;
    });
    // Comparing whole maps catches a record that should have been deleted as well as one that is
    // missing.
    ASSERT_EQ(stored, holders);
    uint64_t total = 0;
    for (auto [p, n] : holders) total += n;
    ASSERT_EQ(k.GetValidatorHistoricalReferenceCount(f.ctx), total);
  }
}

// Walks one record by hand from 1 to 2, back to 1 and away, with no validator involved. The
// refused third hold leaves the count at 2, since the panic comes before the write.
TEST(ReferenceCounts, BoundsAndDeletion) {
  Fixture f;
  const Keeper& k = *f.keeper;
  const Bytes val = Addr('v');
  ValidatorHistoricalRewards r;
  r.set_reference_count(1);
  ASSERT_FALSE(k.SetValidatorHistoricalRewards(f.ctx, val, 4, r));
  ASSERT_FALSE(k.incrementReferenceCount(f.ctx, val, 4));
  EXPECT_EQ(k.GetValidatorHistoricalRewards(f.ctx, val, 4)->reference_count(), 2u);
  EXPECT_EQ(PanicText([&] { (void)k.incrementReferenceCount(f.ctx, val, 4); }), "reference count should never exceed 2");
  ASSERT_FALSE(k.decrementReferenceCount(f.ctx, val, 4));
  EXPECT_EQ(k.GetValidatorHistoricalRewards(f.ctx, val, 4)->reference_count(), 1u);
  ASSERT_FALSE(k.decrementReferenceCount(f.ctx, val, 4));
  EXPECT_TRUE(f.Entries("\x05").empty());

  // Both methods read strictly, so a deleted period gives an error and is not recreated with a new
  // count.
  for (auto op : {&Keeper::incrementReferenceCount, &Keeper::decrementReferenceCount}) {
    errors::Error err = (k.*op)(f.ctx, val, 4);
    EXPECT_TRUE(errors::Is(err, dt::ErrNoValidatorDistInfo)) << err.Message();
  }
  // Zero has to be planted directly: decrementReferenceCount deletes a record at count 1 and never
  // stores 0.
  r.set_reference_count(0);
  ASSERT_FALSE(k.SetValidatorHistoricalRewards(f.ctx, val, 5, r));
  EXPECT_EQ(PanicText([&] { (void)k.decrementReferenceCount(f.ctx, val, 5); }), "cannot set negative reference count");
}

}  // namespace
}  // namespace framework::x::distribution::keeper
