// The bonded-set update and the completion of matured validator
// unbondings, in the form genesis and the end block need.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::RecHooks;

using testutil::M;

struct SetFixture : Fixture {
  std::shared_ptr<RecHooks> rec = std::make_shared<RecHooks>();
  SetFixture() {
    keeper->SetHooks(rec);
    Params p = *keeper->GetParams(ctx);
    p.set_max_validators(2);
    if (auto err = keeper->SetParams(ctx, p)) throw errors::Panic(err);
  }
  // Unbonded validators with their tokens in the not-bonded pool.
  void Candidate(char c, int64_t tokens) {
    NewVal(c, tokens);
    Fund(NotBondedPoolName, tokens);
  }
  st::Validator Get(char c) { return keeper->GetValidator(ctx, Addr(c)).value(); }
  std::vector<std::pair<std::string, int64_t>> Powers(const std::vector<ValidatorUpdate>& ups) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& u : ups) {
      for (char c : {'a', 'b', 'c', 'd', 'e'}) {
        if (u.pub_key().ed25519() == Bytes(32, c)) out.emplace_back(std::string(1, c), u.power());
      }
    }
    return out;
  }
  using P = std::vector<std::pair<std::string, int64_t>>;
};

TEST(ValidatorSetUpdateLeastForm, EnteringValidatorsBondFromTheTop) {
  SetFixture f;
  f.Candidate('a', 5 * M);
  f.Candidate('b', 9 * M);
  f.Candidate('c', 7 * M);
  auto jailed = f.NewVal('d', 20 * M);
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, jailed));  // not in the power index

  auto ups = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
  ASSERT_TRUE(ups) << ups.error().Message();
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"b", 9}, {"c", 7}}));
  EXPECT_EQ(f.Get('b').Status, st::Bonded);
  EXPECT_EQ(f.Get('c').Status, st::Bonded);
  EXPECT_EQ(f.Get('a').Status, st::Unbonded);
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 16 * M);
  EXPECT_EQ(f.PoolBalance(NotBondedPoolName).Int64(), 5 * M);
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 16);
  EXPECT_EQ(f.Powers(*f.keeper->GetValidatorUpdates(f.ctx)), f.Powers(*ups));
  EXPECT_EQ(f.keeper->GetLastValidators(f.ctx)->size(), 2u);
  EXPECT_EQ(f.rec->Names(), (std::vector<std::string>{"AfterValidatorBonded", "AfterValidatorBonded"}));

  // Nothing changed: no updates, the stored list emptied.
  auto again = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_TRUE(f.keeper->GetValidatorUpdates(f.ctx)->empty());
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 16);

  // A power change of a bonded validator is an update of its own.
  f.Fund(BondedPoolName, 2 * M);
  ASSERT_TRUE(f.keeper->AddValidatorTokensAndShares(f.ctx, f.Get('b'), math::NewInt(2 * M)));
  ups = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"b", 11}}));
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 18);
}

TEST(ValidatorSetUpdateLeastForm, LeavingValidatorsStartUnbonding) {
  SetFixture f;
  f.Candidate('a', 5 * M);
  f.Candidate('b', 9 * M);
  f.Candidate('c', 7 * M);
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  f.rec->events.clear();

  // a grows past c: a enters, c leaves.
  f.Fund(NotBondedPoolName, 5 * M);
  ASSERT_TRUE(f.keeper->AddValidatorTokensAndShares(f.ctx, f.Get('a'), math::NewInt(5 * M)));
  const Context later = f.ctx.WithBlockHeight(20).WithBlockTime(core::Time::Unix(2000, 0));
  auto ups = f.keeper->ApplyAndReturnValidatorSetUpdates(later);
  ASSERT_TRUE(ups);
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"a", 10}, {"c", 0}}));
  const st::Validator c = f.Get('c');
  EXPECT_EQ(c.Status, st::Unbonding);
  EXPECT_EQ(c.UnbondingHeight, 20);
  EXPECT_EQ(c.UnbondingTime, core::Time::Unix(2000 + 21 * 24 * 3600, 0));
  EXPECT_EQ(c.UnbondingIds, std::vector<uint64_t>{1});
  EXPECT_EQ(f.rec->Names(), (std::vector<std::string>{"AfterValidatorBonded", "AfterValidatorBeginUnbonding",
                                                      "AfterUnbondingInitiated"}));
  EXPECT_EQ(f.rec->events.back(), "AfterUnbondingInitiated(1)");
  // Only the difference moved: 10 in, 7 out.
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 19 * M);
  EXPECT_EQ(f.PoolBalance(NotBondedPoolName).Int64(), 7 * M);
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 19);
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey), std::vector<Bytes>{st::GetValidatorQueueKey(c.UnbondingTime, 20)});
  EXPECT_EQ(f.Keys(st::LastValidatorPowerKey).size(), 2u);

  // A jailed bonded validator leaves with power 0, and c, still unbonding,
  // takes its place again: it leaves the unbonding queue.
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('b')));
  ups = f.keeper->ApplyAndReturnValidatorSetUpdates(later);
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"c", 7}, {"b", 0}}));
  EXPECT_EQ(f.Get('b').Status, st::Unbonding);
  EXPECT_EQ(f.Get('c').Status, st::Bonded);
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 17 * M);
  st::ValAddresses queued;
  ASSERT_TRUE(queued.ParseFromString(*f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Get(f.Keys(st::ValidatorQueueKey).at(0))));
  EXPECT_EQ(queued.addresses_size(), 1);
  EXPECT_EQ(queued.addresses(0), f.ValText(Addr('b')));
}

TEST(ValidatorSetUpdateLeastForm, MatureUnbondingsComplete) {
  SetFixture f;
  f.Candidate('a', 5 * M);
  f.Candidate('b', 9 * M);
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  // Both leave the set by being jailed; b is then held.
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('a')));
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('b')));
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  auto held = f.Get('b');
  held.UnbondingOnHoldRefCount = 1;
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, held));
  // One more, without shares, in a slice of its own one block later.
  auto empty = f.NewVal('e', 0, st::Unbonding);
  empty.UnbondingTime = f.Get('a').UnbondingTime;
  empty.UnbondingHeight = 11;
  empty.DelegatorShares = math::LegacyZeroDec();
  f.Store(empty);
  ASSERT_FALSE(f.keeper->InsertUnbondingValidatorQueue(f.ctx, empty));

  const core::Time due = f.Get('a').UnbondingTime;
  // Not yet mature: nothing happens.
  ASSERT_FALSE(f.keeper->UnbondAllMatureValidators(f.ctx.WithBlockTime(core::Time::Unix(due.UnixSeconds() - 1, 0))));
  EXPECT_EQ(f.Get('a').Status, st::Unbonding);
  // Mature at height 10: a completes (and keeps its record, having shares),
  // b is on hold, e's slice is at height 11.
  ASSERT_FALSE(f.keeper->UnbondAllMatureValidators(f.ctx.WithBlockTime(due)));
  EXPECT_EQ(f.Get('a').Status, st::Unbonded);
  EXPECT_TRUE(f.Get('a').UnbondingIds.empty());
  EXPECT_EQ(f.Get('b').Status, st::Unbonding);
  EXPECT_EQ(f.Get('e').Status, st::Unbonding);
  EXPECT_TRUE(f.Keys(Bytes(st::UnbondingIndexKey) + st::BE64(f.Get('b').UnbondingIds[0])).size() == 1);
  EXPECT_TRUE(f.Keys(Bytes(st::UnbondingIndexKey) + st::BE64(1)).empty());  // a's id unindexed

  ASSERT_FALSE(f.keeper->UnbondAllMatureValidators(f.ctx.WithBlockTime(due).WithBlockHeight(11)));
  EXPECT_TRUE(errors::Is(f.keeper->GetValidator(f.ctx, Addr('e')).error(), st::ErrNoValidatorFound));
  EXPECT_EQ(f.Get('b').Status, st::Unbonding);
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey).size(), 1u);  // b waits in its slice
}

}  // namespace
}  // namespace framework::x::staking::keeper
