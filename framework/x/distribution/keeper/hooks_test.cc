// The distribution hooks driven by the real staking keeper: strict and
// lenient payouts, the no-ops, validator removal and slashes.
#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/x/distribution/keeper/rewards_testutil_test.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {
namespace {

using testutil::Addr;
using testutil::Dec;
using testutil::PanicText;
using testutil::RewardsFixture;
namespace st = ::framework::x::staking::types;

TEST(DistributionHooks, StrictRefusesABlockedWithdrawAddressLenientRedirects) {
  // Each pass builds its own fixture, so the refused delegation of the strict pass leaves nothing
  // behind for the lenient one.
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    RewardsFixture f;
    f.InstallHooks();
    f.Val('v', 0);
    ASSERT_FALSE(f.Delegate('d', 'v', 100));
    EXPECT_TRUE(*f.K().HasDelegatorStartingInfo(f.ctx, Addr('v'), Addr('d')));
    f.Reward('v', 50);  // 45 after the commission, all the delegator's
    // Moves past the height of the first delegation, so that the starting info read at the end can
    // be told from the one written then.
    f.ctx = f.ctx.WithBlockHeight(11);
    const AccAddress del(Addr('d')), module = f.ModuleAddr("fee_collector");
    ASSERT_FALSE(f.K().SetDelegatorWithdrawAddr(f.ctx, del, module));
    // Blocked after the address is stored, so the payout is the first step to meet a blocked
    // destination.
    f.blocked->insert(module.String());
    f.ClearEvents();

    // Adding to an existing delegation pays out its accrued rewards first, and that payout is
    // where the strict flag matters.
    const errors::Error err = f.Delegate('d', 'v', 10, strict);
    if (strict) {
      EXPECT_TRUE(errors::Is(err, framework::types::ErrUnauthorized)) << err.Message();
      EXPECT_EQ(err.Message(), module.String() + " is not allowed to receive funds: unauthorized");
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    // 50 less the commission of 5 reaches the delegator's own account and not the stored withdraw
    // address.
    EXPECT_EQ(f.Balance(del).String(), "45stake");
    const auto events = f.Events();
    ASSERT_GE(events.size(), 2u);
    // Counted from the end, because the delegation may emit other events earlier. The redirect
    // must follow the withdrawal it explains.
    EXPECT_EQ(events[events.size() - 1],
              "withdraw_addr_redirected(original_withdraw_address=" + module.String() + ",withdraw_address=" +
                  del.String() + ",validator=" + f.Get('v').GetOperator() + ",delegator=" + del.String() + ")");
    EXPECT_EQ(events[events.size() - 2], "withdraw_rewards(amount=45stake,validator=" + f.Get('v').GetOperator() +
                                             ",delegator=" + del.String() + ")");
    // The new interval starts at this height with the whole stake.
    auto info = f.K().GetDelegatorStartingInfo(f.ctx, Addr('v'), Addr('d')).value();
    EXPECT_EQ(info.height(), 11u);
    // The first 100 plus the 10 just delegated.
    EXPECT_EQ(*dt::DecFromWire(info.stake()), math::LegacyNewDec(110));
  }
}

TEST(DistributionHooks, NoOpsWriteNothing) {
  RewardsFixture f;
  f.Val('v', 10);
  auto hooks = f.K().Hooks();
  // Taken after the validator is created, since creation writes records of its own.
  const auto before = f.Entries();
  const Bytes v = Addr('v'), c = Addr('c'), d = Addr('d');
  // The braced list is built before the loop starts, so all six hooks have run before the first
  // result is checked. The entry comparison below therefore covers them together.
  for (const errors::Error& err :
       {hooks->AfterUnbondingInitiated(f.ctx, 1), hooks->AfterValidatorBeginUnbonding(f.ctx, c, v),
        hooks->AfterValidatorBonded(f.ctx, c, v), hooks->AfterValidatorConsKeyUpdated(f.ctx, c, d, v),
        hooks->BeforeDelegationRemoved(f.ctx, d, v), hooks->BeforeValidatorModified(f.ctx, v)}) {
    EXPECT_FALSE(err) << err.Message();
  }
  EXPECT_EQ(f.Entries(), before);
}

// Starts from 12.5 outstanding. With a commission of 10.25 the operator gets the whole 10, and the
// pool gets the 0.25 left over plus the 2.25 that was not commission, 2.5 in total. Without a
// commission the full 12.5 goes to the pool.
TEST(DistributionHooks, RemovalPaysTheCommissionAndPoolsTheRest) {
  struct Case {
    const char* name;
    const char* commission;  // "" for none
    const char* operatorGets;
    const char* pool;
  };
  // Ties the commission case to the shared split vectors: element 2 of this row must name the same
  // whole amount as operatorGets.
  const auto split = dt::testutil::Vectors("split")[5];  // 10.25
  for (const Case c : {Case{"commission", "10.25", "10stake", "2.500000000000000000stake"},
                       Case{"no commission", "", "", "12.500000000000000000stake"}}) {
    SCOPED_TRACE(c.name);
    RewardsFixture f;
    const auto v = f.Val('v', 10);
    // The module account has to cover the rewards in whole coins, so 12.5 is rounded up to 13.
    f.Mint("distribution", {framework::types::NewInt64Coin("stake", 13)});
    ValidatorOutstandingRewards out;
    framework::types::DecCoinsToProto(Dec({{"12.5", "stake"}}), out.mutable_rewards());
    ASSERT_FALSE(f.K().SetValidatorOutstandingRewards(f.ctx, Addr('v'), out));
    // Tests the first character, so the empty string skips the commission record.
    if (*c.commission) {
      ValidatorAccumulatedCommission acc;
      framework::types::DecCoinsToProto(Dec({{c.commission, "stake"}}), acc.mutable_commission());
      ASSERT_FALSE(f.K().SetValidatorAccumulatedCommission(f.ctx, Addr('v'), acc));
      EXPECT_EQ(split[2] + "stake", c.operatorGets);
    } else {
      // Without a commission the strict flag is never read: a blocked
      // operator does not matter.
      f.blocked->insert(AccAddress(Addr('v')).String());
    }
    // Gives the validator slash records before it is removed, so the cleanup check at the end
    // covers them as well.
    ASSERT_FALSE(f.K().updateValidatorSlashFraction(f.ctx, Addr('v'), math::LegacyMustNewDecFromStr("0.1")));
    f.ClearEvents();
    // The strict flag travels in the Context, as the hook has no parameter for it.
    const Context strict = st::WithStrictWithdraw(f.ctx);
    ASSERT_FALSE(f.K().Hooks()->AfterValidatorRemoved(strict, *v.GetConsAddr(), Addr('v')));
    EXPECT_EQ(f.Balance(AccAddress(Addr('v'))).String(), c.operatorGets);
    EXPECT_EQ(f.Pool().String(), c.pool);
    EXPECT_TRUE(f.Events().empty());  // no withdraw_commission
    // Nothing of the validator is left: the fee pool and parameters only.
    for (const auto& [key, value] : f.Entries()) {
      // The key's first byte is printed as a number, because it is a binary prefix and would be
      // unreadable as a character.
      EXPECT_TRUE(key == dt::FeePoolKey || key[0] == 0x09) << int(key[0]);
    }
  }
}

TEST(DistributionHooks, SlashRecordsAnEventAndRefusesFractionsAboveOne) {
  RewardsFixture f;
  f.Val('v', 10);
  auto hooks = f.K().Hooks();
  // The refusal is a panic, so there is no returned error to inspect and the result is discarded.
  EXPECT_EQ(PanicText([&] { (void)hooks->BeforeValidatorSlashed(f.ctx, Addr('v'), math::LegacyNewDec(2)); }),
            "fraction must be >=0 and <=1, current fraction: 2.000000000000000000");
  ASSERT_FALSE(hooks->BeforeValidatorSlashed(f.ctx, Addr('v'), math::LegacyMustNewDecFromStr("0.25")));
  // The event is keyed by the height of the slash and the period it ended, here 10 and 1.
  auto ev = f.K().GetValidatorSlashEvent(f.ctx, Addr('v'), 10, 1);
  ASSERT_TRUE(ev.found);
  EXPECT_EQ(*dt::DecFromWire(ev.event.fraction()), math::LegacyMustNewDecFromStr("0.25"));
}

}  // namespace
}  // namespace framework::x::distribution::keeper
