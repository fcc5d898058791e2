// Withdraw addresses, reward and commission withdrawals, total rewards and
// funding the community pool.
#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/x/distribution/keeper/rewards_testutil_test.h"
#include "framework/x/distribution/types/errors.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::distribution::keeper {
namespace {

using framework::types::NewInt64Coin;
using framework::types::ValAddress;
using testutil::Addr;
using testutil::Dec;
using testutil::RewardsFixture;

// Each row runs on a fresh fixture, so no address or parameter carries over. The row that is both
// blocked and disabled expects the blocked text, which fixes the order of the two checks: the
// address is judged before the parameter is consulted.
TEST(DistributionWithdrawals, SetWithdrawAddr) {
  struct Case {
    const char* name;
    bool enabled, blocked, own;
    const char* want;  // error text, or "" for success
  };
  for (const Case c : {Case{"enabled", true, false, false, ""},
                       Case{"own address", true, false, true, ""},
                       Case{"blocked before the parameter", false, true, false,
                            "%s is not allowed to receive external funds: unauthorized"},
                       Case{"disabled", false, false, false, "set withdraw address disabled"},
                       Case{"disabled own", false, false, true, "set withdraw address disabled"}}) {
    SCOPED_TRACE(c.name);
    RewardsFixture f;
    auto p = f.K().Params.Get(f.ctx).value();
    p.set_withdraw_addr_enabled(c.enabled);
    ASSERT_FALSE(f.K().Params.Set(f.ctx, p));
    // With own set, the withdraw address equals the delegator. That row shows that naming oneself
    // gets no exemption when the parameter is off.
    const AccAddress del(Addr('d')), w = c.own ? del : AccAddress(Addr('w'));
    if (c.blocked) f.blocked->insert(w.String());
    const errors::Error err = f.K().SetWithdrawAddr(f.ctx, del, w);
    std::string want = c.want;
    // The address text is known only once w exists, so the table carries "%s" and the row fills it
    // in here; substr(2) drops those two characters.
    if (want.starts_with("%s")) want = w.String() + want.substr(2);
    if (!want.empty()) {
      EXPECT_EQ(err.Message(), want);
      EXPECT_TRUE(f.Events().empty());
      // 0x03 is DelegatorWithdrawAddrPrefix, so a refused call must leave no withdraw record
      // behind as well as emit no event.
      EXPECT_TRUE(f.Entries("\x03").empty());
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(f.K().GetDelegatorWithdrawAddr(f.ctx, del)->Bytes(), w.Bytes());
    EXPECT_EQ(f.Entries("\x03").size(), 1u);  // stored even when it is the delegator's own
    EXPECT_EQ(f.Events(), std::vector<std::string>{"set_withdraw_address(withdraw_address=" + w.String() + ")"});
  }
}

// Follows one payout from reward to remainder: of 21 stake, 2.1 is commission and 18.9 belongs to
// the delegator. Coins are whole units, so 18 is paid and 0.9 moves to the community pool, which
// accounts for the full 18.9. Afterwards the starting info must describe a new interval beginning
// at the withdrawal.
TEST(DistributionWithdrawals, WithdrawDelegationRewardsStartsAFreshInterval) {
  RewardsFixture f;
  f.InstallHooks();
  f.Val('v', 0);
  ASSERT_FALSE(f.Delegate('d', 'v', 100));
  f.Reward('v', 21);  // 18.9 to the delegator after the commission
  // The withdrawal runs at height 12, and the starting info read below must carry the same height,
  // which ties that record to this call.
  f.ctx = f.ctx.WithBlockHeight(12);
  const AccAddress del(Addr('d'));
  auto paid = f.K().WithdrawDelegationRewards(f.ctx, del, ValAddress(Addr('v')));
  ASSERT_TRUE(paid) << paid.error().Message();
  EXPECT_EQ(paid->String(), "18stake");
  EXPECT_EQ(f.Balance(del).String(), "18stake");
  EXPECT_EQ(f.Pool().String(), "0.900000000000000000stake");
  auto info = f.K().GetDelegatorStartingInfo(f.ctx, Addr('v'), Addr('d')).value();
  EXPECT_EQ(info.height(), 12u);
  // The new interval counts from the period just before the validator's current one, so rewards
  // already paid out lie behind its starting point.
  EXPECT_EQ(info.previous_period(), f.K().GetValidatorCurrentRewards(f.ctx, Addr('v'))->period() - 1);

  // No delegation to that validator: staking's error, nothing changed.
  const auto before = f.Entries();
  auto none = f.K().WithdrawDelegationRewards(f.ctx, AccAddress(Addr('x')), ValAddress(Addr('v')));
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), staking::types::ErrNoDelegation)) << none.error().Message();
  EXPECT_EQ(f.Entries(), before);
  // This delegator has no delegation to 'n' either, yet the validator error is expected: a missing
  // validator is reported ahead of a missing delegation.
  auto noval = f.K().WithdrawDelegationRewards(f.ctx, del, ValAddress(Addr('n')));
  ASSERT_FALSE(noval);
  EXPECT_TRUE(errors::Is(noval.error(), staking::types::ErrNoValidatorFound)) << noval.error().Message();
}

// Only whole units are paid and the fraction stays as accumulated commission. For 2.75 stake the
// operator gets 2, 0.75 remains, and the outstanding rewards fall by the amount paid, from 5 to 3.
// With 0.4 atom and 3.2 stake, each denomination is truncated by itself, so atom pays nothing.
TEST(DistributionWithdrawals, WithdrawValidatorCommission) {
  struct Case {
    const char* name;
    DecCoins commission;
    bool record;
    // An empty string is not the same as null: 0.5 truncates to no coins and the call still
    // succeeds, while a missing record or a zero commission is an error.
    const char* paid;  // null: "no validator commission to withdraw"
    const char* left;
    const char* outstanding;
  };
  const std::vector<Case> cases = {
      {"half a unit", Dec({{"0.5", "stake"}}), true, "", "0.500000000000000000stake", "5.000000000000000000stake"},
      {"two and three quarters", Dec({{"2.75", "stake"}}), true, "2stake", "0.750000000000000000stake",
       "3.000000000000000000stake"},
      {"two denominations", Dec({{"0.4", "atom"}, {"3.2", "stake"}}), true, "3stake",
       "0.400000000000000000atom,0.200000000000000000stake", "2.000000000000000000stake"},
      {"no record", DecCoins(), false, nullptr, "", "5.000000000000000000stake"},
      {"all zero", DecCoins(), true, nullptr, "", "5.000000000000000000stake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewardsFixture f;
    f.Val('v', 10);
    // The payout leaves the module account, so that account needs real coins; 5 stake covers the
    // largest payment in the table, which is 3.
    f.Mint("distribution", {NewInt64Coin("stake", 5)});
    ValidatorOutstandingRewards out;
    framework::types::DecCoinsToProto(Dec({{"5", "stake"}}), out.mutable_rewards());
    ASSERT_FALSE(f.K().SetValidatorOutstandingRewards(f.ctx, Addr('v'), out));
    if (c.record) {
      ValidatorAccumulatedCommission acc;
      framework::types::DecCoinsToProto(c.commission, acc.mutable_commission());
      ASSERT_FALSE(f.K().SetValidatorAccumulatedCommission(f.ctx, Addr('v'), acc));
    } else {
      // Deleting the record makes this row start without one, whatever the validator's set-up left
      // in the store.
      ASSERT_FALSE(f.K().DeleteValidatorAccumulatedCommission(f.ctx, Addr('v')));
    }
    auto paid = f.K().WithdrawValidatorCommission(f.ctx, ValAddress(Addr('v')));
    if (c.paid == nullptr) {
      ASSERT_FALSE(paid);
      EXPECT_TRUE(errors::Is(paid.error(), dt::ErrNoValidatorCommission));
      continue;
    }
    ASSERT_TRUE(paid) << paid.error().Message();
    EXPECT_EQ(paid->String(), c.paid);
    EXPECT_EQ(f.Commission(Addr('v')).String(), c.left);
    EXPECT_EQ(f.Outstanding(Addr('v')).String(), c.outstanding);
    // No withdraw address was set, so the commission lands on the account that has the same bytes
    // as the validator address.
    EXPECT_EQ(f.Balance(AccAddress(Addr('v'))).String(), c.paid);
    // The event is expected even when nothing was paid; the half-unit row gives an empty amount.
    EXPECT_EQ(f.Events(), std::vector<std::string>{std::string("withdraw_commission(amount=") + c.paid + ")"});
  }
}

TEST(CommunityPoolOps, FundAndTotalRewards) {
  RewardsFixture f;
  EXPECT_TRUE(f.K().GetTotalRewards(f.ctx).empty());
  const AccAddress s(Addr('s'));
  f.MintTo(s, {NewInt64Coin("stake", 5)});
  // The bank refuses more than the sender holds: nothing changes.
  const auto before = f.Entries();
  // An Error converts to true when it holds a failure, so EXPECT_TRUE here demands a refusal. Six
  // is one more than the sender's balance of 5.
  EXPECT_TRUE(f.K().FundCommunityPool(f.ctx, {NewInt64Coin("stake", 6)}, s));
  EXPECT_EQ(f.Entries(), before);
  EXPECT_EQ(f.Balance(s).String(), "5stake");

  ASSERT_FALSE(f.K().FundCommunityPool(f.ctx, {NewInt64Coin("stake", 5)}, s));
  EXPECT_EQ(f.Pool().String(), "5.000000000000000000stake");
  EXPECT_EQ(f.Balance(f.ModuleAddr("distribution")).String(), "5stake");

  f.Val('a', 10);
  f.Val('b', 10);
  f.Reward('a', 3);
  f.Reward('b', 4);
  // The total adds up over the validators, 3 + 4 = 7. The 5 stake funded above belongs to the
  // community pool and is not counted.
  EXPECT_EQ(f.K().GetTotalRewards(f.ctx).String(), "7.000000000000000000stake");
}

}  // namespace
}  // namespace framework::x::distribution::keeper
