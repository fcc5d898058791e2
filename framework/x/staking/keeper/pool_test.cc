// The pools: moves, burns, supply figures and power conversion; the last
// total power and validator updates.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Fixture;

// These tests drive the keeper against a fixture whose bank and account fakes count calls, so they
// check both the resulting balances and which collaborators were reached. Funding a pool also
// raises the total supply, which the ratio figures depend on. The last test covers the power
// conversion and the values stored by power.cc, reading each before and after it is written.
TEST(StakingPools, BurnsOfZeroOrLessTouchNothing) {
  Fixture f;
  f.Fund(BondedPoolName, 50);
  for (int64_t amt : {0, -3}) {
    // Both counters are taken anew for each amount; unchanged gas shows that the parameters were
    // not read either.
    const int calls = f.bank->calls;
    const uint64_t gas = f.Gas();
    EXPECT_FALSE(f.keeper->burnBondedTokens(f.ctx, math::NewInt(amt)));
    EXPECT_FALSE(f.keeper->burnNotBondedTokens(f.ctx, math::NewInt(amt)));
    EXPECT_EQ(f.bank->calls, calls);
    EXPECT_EQ(f.Gas(), gas);
  }
  ASSERT_FALSE(f.keeper->burnBondedTokens(f.ctx, math::NewInt(20)));
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 30);
  // Burnt tokens leave the supply as well as the pool: 50 - 20 = 30.
  EXPECT_EQ(f.keeper->StakingTokenSupply(f.ctx)->Int64(), 30);
  // More than the pool holds is the bank's refusal.
  EXPECT_TRUE(f.keeper->burnBondedTokens(f.ctx, math::NewInt(31)));
}

TEST(StakingPools, MovesReadTheBondDenominationFirst) {
  Fixture f;
  f.Fund(NotBondedPoolName, 100);
  ASSERT_FALSE(f.keeper->notBondedTokensToBonded(f.ctx, math::NewInt(40)));
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 40);
  ASSERT_FALSE(f.keeper->bondedTokensToNotBonded(f.ctx, math::NewInt(15)));
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 25);
  // 100 funded, 40 moved out and 15 moved back leave 75.
  EXPECT_EQ(f.PoolBalance(NotBondedPoolName).Int64(), 75);
  // The bonded pool holds 25 here, so 26 is one too many.
  EXPECT_TRUE(f.keeper->bondedTokensToNotBonded(f.ctx, math::NewInt(26)));  // the bank's error

  // Parameters that do not decode: the error comes back before the bank is asked.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::ParamsKey, core::OptView("\xff"));
  const int calls = f.bank->calls;
  EXPECT_TRUE(f.keeper->notBondedTokensToBonded(f.ctx, math::NewInt(1)));
  // The amount must be positive to get this far: a burn of zero would return success before the
  // broken parameters are read.
  EXPECT_TRUE(f.keeper->burnNotBondedTokens(f.ctx, math::NewInt(1)));
  EXPECT_EQ(f.bank->calls, calls);
}

TEST(StakingPools, SupplyAndBondedRatio) {
  Fixture f;
  // No supply: zero, and the bonded pool is not read.
  const int reads = f.accounts->module_account_reads;
  // The supply is checked before the pool account is fetched, which the read counter confirms.
  EXPECT_TRUE(f.keeper->BondedRatio(f.ctx)->IsZero());
  EXPECT_EQ(f.accounts->module_account_reads, reads);

  f.Fund(BondedPoolName, 1);
  f.Fund(NotBondedPoolName, 2);
  EXPECT_EQ(f.keeper->TotalValidatorPower(f.ctx)->Int64(), 1);
  EXPECT_EQ(f.keeper->StakingTokenSupply(f.ctx)->Int64(), 3);
  EXPECT_EQ(f.keeper->BondedRatio(f.ctx)->String(), "0.333333333333333333");  // truncated, not rounded
  f.Fund(BondedPoolName, 1);
  // The second funding adds to the first: 2 bonded of a supply of 4.
  EXPECT_EQ(f.keeper->BondedRatio(f.ctx)->String(), "0.500000000000000000");
}

TEST(StakingPools, PowerConversionAndStoredFigures) {
  Fixture f;
  EXPECT_EQ(f.keeper->PowerReduction().Int64(), 1000000);
  EXPECT_EQ(f.keeper->TokensToConsensusPower(math::NewInt(1999999)), 1);
  // One token short of the reduction gives no power at all, since the division drops the
  // remainder.
  EXPECT_EQ(f.keeper->TokensToConsensusPower(math::NewInt(999999)), 0);
  EXPECT_EQ(f.keeper->TokensFromConsensusPower(3).Int64(), 3000000);

  // A total that was never stored reads as zero, not as an error.
  EXPECT_TRUE(f.keeper->GetLastTotalPower(f.ctx)->IsZero());
  ASSERT_FALSE(f.keeper->SetLastTotalPower(f.ctx, math::NewInt(12345)));
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 12345);

  EXPECT_TRUE(f.keeper->GetValidatorUpdates(f.ctx)->empty());
  ValidatorUpdate u;
  u.mutable_pub_key()->set_ed25519(Bytes(32, 'k'));
  u.set_power(7);
  // The same update is passed twice to show that the list is stored as given, without merging
  // duplicates.
  ASSERT_FALSE(f.keeper->SetValidatorUpdates(f.ctx, {u, u}));
  auto got = f.keeper->GetValidatorUpdates(f.ctx);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].power(), 7);
  EXPECT_EQ((*got)[1].pub_key().ed25519(), Bytes(32, 'k'));
  EXPECT_EQ(f.keeper->GetKeyRotationFeePool(f.ctx)->GetName(), "key_rotation_fee_pool");
}

}  // namespace
}  // namespace framework::x::staking::keeper
