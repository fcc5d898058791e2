// The validator store in the form the delegation stores and the set update
// need: records and their two indexes, tokens and shares, removal, jailing,
// last powers and the unbonding-validator queue.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::PanicText;

TEST(ValidatorStoreLeastForm, RecordsAndLookups) {
  Fixture f;
  EXPECT_TRUE(errors::Is(f.keeper->GetValidator(f.ctx, Addr('v')).error(), st::ErrNoValidatorFound));
  EXPECT_EQ(PanicText([&] { f.keeper->mustGetValidator(f.ctx, Addr('v', 2)); }),
            "validator record not found for address: 7676\n");
  const auto v = f.NewVal('v', 3000000, st::Bonded);
  f.NewVal('a', 1000000, st::Bonded);
  auto got = f.keeper->GetValidator(f.ctx, Addr('v'));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Equal(v));
  auto by_cons = f.keeper->GetValidatorByConsAddr(f.ctx, *v.GetConsAddr());
  ASSERT_TRUE(by_cons);
  EXPECT_EQ(*by_cons->OperatorAddress, *v.OperatorAddress);
  EXPECT_TRUE(errors::Is(f.keeper->GetValidatorByConsAddr(f.ctx, Addr('q')).error(), st::ErrNoValidatorFound));
  auto all = f.keeper->GetAllValidators(f.ctx);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].GetMoniker(), "va");  // key order
  // A record that does not decode is an error, not a crash.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetValidatorKey(Addr('b')), core::OptView("\xff"));
  EXPECT_FALSE(f.keeper->GetValidator(f.ctx, Addr('b')));
  EXPECT_FALSE(f.keeper->GetAllValidators(f.ctx));
}

TEST(ValidatorStoreLeastForm, TokensAndSharesMoveThePowerEntry) {
  Fixture f;
  const auto v = f.NewVal('v', 2000000, st::Bonded);
  const Bytes old_key = st::GetValidatorsByPowerIndexKey(v, f.keeper->PowerReduction(), *f.valCodec);
  auto added = f.keeper->AddValidatorTokensAndShares(f.ctx, v, math::NewInt(1000000));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->first.Tokens.Int64(), 3000000);
  EXPECT_EQ(added->second.String(), "1000000.000000000000000000");
  const Bytes new_key = st::GetValidatorsByPowerIndexKey(added->first, f.keeper->PowerReduction(), *f.valCodec);
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey), std::vector<Bytes>{new_key});
  EXPECT_NE(old_key, new_key);
  EXPECT_EQ(f.keeper->GetValidator(f.ctx, Addr('v'))->Tokens.Int64(), 3000000);

  auto removed = f.keeper->RemoveValidatorTokensAndShares(f.ctx, added->first, math::LegacyNewDec(1500000));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->second.Int64(), 1500000);
  EXPECT_EQ(f.keeper->GetValidator(f.ctx, Addr('v'))->Tokens.Int64(), 1500000);
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey),
            std::vector<Bytes>{st::GetValidatorsByPowerIndexKey(removed->first, f.keeper->PowerReduction(), *f.valCodec)});

  // A jailed validator is never in the power index.
  auto jailed = removed->first;
  jailed.Jailed = true;
  ASSERT_TRUE(f.keeper->AddValidatorTokensAndShares(f.ctx, jailed, math::NewInt(1)));
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
  ASSERT_FALSE(f.keeper->SetValidatorByPowerIndex(f.ctx, jailed));
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
}

TEST(ValidatorStoreLeastForm, RemoveValidatorOnlyWhenUnbondedAndEmpty) {
  Fixture f;
  auto rec = std::make_shared<testutil::RecHooks>();
  f.keeper->SetHooks(rec);
  EXPECT_FALSE(f.keeper->RemoveValidator(f.ctx, Addr('n')));  // absent: nothing happens
  struct Case {
    st::BondStatus status;
    int64_t tokens;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {st::Bonded, 0, "cannot call RemoveValidator on bonded or unbonding validators"},
           {st::Unbonding, 0, "cannot call RemoveValidator on bonded or unbonding validators"},
           {st::Unbonded, 5, "attempting to remove a validator which still contains tokens"},
       }) {
    f.NewVal('v', c.tokens, c.status);
    auto err = f.keeper->RemoveValidator(f.ctx, Addr('v'));
    EXPECT_TRUE(errors::Is(err, st::ErrBadRemoveValidator));
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
    EXPECT_TRUE(f.keeper->GetValidator(f.ctx, Addr('v')));
  }
  const auto v = f.NewVal('v', 0, st::Unbonded);
  ASSERT_FALSE(f.keeper->RemoveValidator(f.ctx, Addr('v')));
  EXPECT_TRUE(f.Keys(st::ValidatorsKey).empty());
  EXPECT_TRUE(f.Keys(st::ValidatorsByConsAddrKey).empty());
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
  EXPECT_EQ(rec->events, std::vector<std::string>{"AfterValidatorRemoved(" + core::HexLower(*v.GetConsAddr()) + "," +
                                                  core::HexLower(Addr('v')) + ")"});
}

TEST(ValidatorStoreLeastForm, JailOnceLeavesThePowerIndex) {
  Fixture f;
  const auto v = f.NewVal('v', 2000000, st::Bonded);
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, v));
  EXPECT_TRUE(f.keeper->GetValidator(f.ctx, Addr('v'))->Jailed);
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
  auto err = f.keeper->jailValidator(f.ctx, *f.keeper->GetValidator(f.ctx, Addr('v')));
  EXPECT_TRUE(errors::Is(err, st::ErrValidatorJailed));
  EXPECT_NE(err.Message().find("cannot jail already jailed validator, validator: "), std::string::npos);
}

TEST(ValidatorStoreLeastForm, LastPowersAndLastValidators) {
  Fixture f;
  f.NewVal('b', 2000000, st::Bonded);
  f.NewVal('a', 1000000, st::Bonded);
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('b'), 2));
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('a'), 1));
  std::vector<std::pair<Bytes, int64_t>> seen;
  ASSERT_FALSE(f.keeper->IterateLastValidatorPowers(f.ctx, [&](BytesView op, int64_t p) {
    seen.emplace_back(op, p);
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<Bytes, int64_t>>{{Addr('a'), 1}, {Addr('b'), 2}}));
  auto last = f.keeper->GetLastValidators(f.ctx);
  ASSERT_EQ(last->size(), 2u);
  EXPECT_EQ(last->at(0).GetMoniker(), "va");

  Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_validators(1);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  EXPECT_EQ(PanicText([&] { (void)f.keeper->GetLastValidators(f.ctx); }), "more validators than maxValidators found");

  ASSERT_FALSE(f.keeper->DeleteLastValidatorPower(f.ctx, Addr('a')));
  EXPECT_EQ(f.keeper->GetLastValidators(f.ctx)->size(), 1u);
  // A last power whose record is gone is the lookup's error.
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('z'), 1));
  p.set_max_validators(5);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  EXPECT_TRUE(errors::Is(f.keeper->GetLastValidators(f.ctx).error(), st::ErrNoValidatorFound));
}

TEST(ValidatorStoreLeastForm, UnbondingQueueSlices) {
  Fixture f;
  auto a = f.NewVal('a', 0, st::Unbonding);
  auto b = f.NewVal('b', 0, st::Unbonding);
  a.UnbondingTime = b.UnbondingTime = core::Time::Unix(500, 0);
  a.UnbondingHeight = b.UnbondingHeight = 7;
  ASSERT_FALSE(f.keeper->InsertUnbondingValidatorQueue(f.ctx, a));
  ASSERT_FALSE(f.keeper->InsertUnbondingValidatorQueue(f.ctx, b));
  const Bytes key = st::GetValidatorQueueKey(a.UnbondingTime, 7);
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey), std::vector<Bytes>{key});
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  st::ValAddresses got;
  ASSERT_TRUE(got.ParseFromString(*store->Get(key)));
  EXPECT_EQ(got.addresses_size(), 2);
  EXPECT_EQ(got.addresses(1), *b.OperatorAddress);
  ASSERT_FALSE(DeleteValidatorQueue(*runtime::services::NewKVStoreService(f.stakingKey)->OpenKVStore(f.ctx), f.cdc, a));
  ASSERT_TRUE(got.ParseFromString(*store->Get(key)));
  EXPECT_EQ(got.addresses_size(), 1);
  ASSERT_FALSE(DeleteValidatorQueue(*runtime::services::NewKVStoreService(f.stakingKey)->OpenKVStore(f.ctx), f.cdc, b));
  EXPECT_TRUE(f.Keys(st::ValidatorQueueKey).empty());
}

}  // namespace
}  // namespace framework::x::staking::keeper
