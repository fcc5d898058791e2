// Unbonding ids: the counter and the id's record pointer and kind.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;

TEST(UnbondingIdsLeastForm, CounterStartsAtOneAndIsStoredBigEndian) {
  Fixture f;
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 1u);
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 2u);
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  EXPECT_EQ(*store->Get(st::UnbondingIDKey), Bytes("\0\0\0\0\0\0\0\x02", 8));
  store->Set(st::UnbondingIDKey, core::OptView(Bytes("\0\0\0\0\0\0\x01\x00", 8)));
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 257u);
  // A counter of another length is refused rather than misread.
  store->Set(st::UnbondingIDKey, core::OptView("\x01"));
  EXPECT_FALSE(f.keeper->IncrementUnbondingID(f.ctx));
}

TEST(UnbondingIdsLeastForm, IndexPointsAtTheRecordWithItsKind) {
  Fixture f;
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  const auto ubd = st::NewUnbondingDelegation(Addr('d'), Addr('v'), 1, core::Time::Unix(5, 0), math::NewInt(1), 4,
                                              *f.valCodec, *f.accCodec);
  const auto red = st::NewRedelegation(Addr('d'), Addr('s'), Addr('t'), 1, core::Time::Unix(5, 0), math::NewInt(1),
                                       math::LegacyOneDec(), 5, *f.valCodec, *f.accCodec);
  const auto val = f.NewVal('v', 0);
  ASSERT_FALSE(f.keeper->SetUnbondingDelegationByUnbondingID(f.ctx, ubd, 4));
  ASSERT_FALSE(f.keeper->SetRedelegationByUnbondingID(f.ctx, red, 5));
  ASSERT_FALSE(f.keeper->SetValidatorByUnbondingID(f.ctx, val, 6));
  struct Case {
    uint64_t id;
    Bytes record;
    uint64_t kind;
  };
  for (const auto& c : std::vector<Case>{{4, st::GetUBDKey(Addr('d'), Addr('v')), 1},
                                         {5, st::GetREDKey(Addr('d'), Addr('s'), Addr('t')), 2},
                                         {6, st::GetValidatorKey(Addr('v')), 3}}) {
    EXPECT_EQ(*store->Get(Bytes(st::UnbondingIndexKey) + st::BE64(c.id)), c.record) << c.id;
    EXPECT_EQ(*store->Get(Bytes(st::UnbondingTypeKey) + st::BE64(c.id)), st::BE64(c.kind)) << c.id;
  }
  ASSERT_FALSE(f.keeper->DeleteUnbondingIndex(f.ctx, 4));
  EXPECT_FALSE(store->Get(Bytes(st::UnbondingIndexKey) + st::BE64(4)));
  EXPECT_TRUE(store->Get(Bytes(st::UnbondingTypeKey) + st::BE64(4)));  // the kind stays

  // Texts that do not decode write nothing.
  auto bad = ubd;
  bad.ValidatorAddress = "nonsense";
  const size_t before = f.Keys().size();
  EXPECT_TRUE(f.keeper->SetUnbondingDelegationByUnbondingID(f.ctx, bad, 9));
  auto bad_red = red;
  bad_red.DelegatorAddress = "nonsense";
  EXPECT_TRUE(f.keeper->SetRedelegationByUnbondingID(f.ctx, bad_red, 9));
  EXPECT_EQ(f.Keys().size(), before);
}

}  // namespace
}  // namespace framework::x::staking::keeper
