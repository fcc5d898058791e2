// Redelegating: the refusals in their order, the pools by the two
// statuses, and the completion that moves nothing.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/ops_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::OpsFixture;

struct RedFixture : OpsFixture {
  // d holds `shares` at `v` (its tokens in the pool of v's status).
  void Hold(char v, int64_t shares) {
    FundAcc('d', shares);
    auto got = keeper->Delegate(ctx, Acc('d'), math::NewInt(shares), st::Unbonded, Get(v), true);
    if (!got) throw errors::Panic(got.error());
  }
  errors::Result<core::Time> Move(char src, char dst, int64_t shares, const Context* at = nullptr) const {
    return keeper->BeginRedelegation(at ? *at : ctx, Acc('d'), Addr(src), Addr(dst), math::LegacyNewDec(shares));
  }
};

TEST(Redelegating, RefusalsInTheirOrder) {
  RedFixture f;
  f.Val('a', 0, st::Bonded);
  f.Val('b', 0, st::Bonded);
  f.Val('c', 0, st::Bonded);
  f.Hold('a', 10);
  EXPECT_TRUE(errors::Is(f.Move('a', 'a', 1).error(), st::ErrSelfRedelegation));
  // Both missing: the destination is told first.
  EXPECT_TRUE(errors::Is(f.Move('x', 'y', 1).error(), st::ErrBadRedelegationDst));
  EXPECT_TRUE(errors::Is(f.Move('x', 'b', 1).error(), st::ErrBadRedelegationSrc));
  EXPECT_TRUE(errors::Is(f.Move('b', 'c', 1).error(), st::ErrNoDelegatorForAddress));

  // A to B pending: out of B refused, A to C allowed.
  ASSERT_TRUE(f.Move('a', 'b', 3));
  EXPECT_TRUE(errors::Is(f.Move('b', 'c', 1).error(), st::ErrTransitiveRedelegation));
  EXPECT_TRUE(errors::Is(f.Move('b', 'a', 1).error(), st::ErrTransitiveRedelegation));
  ASSERT_TRUE(f.Move('a', 'c', 1));
  // Once A to B has completed, B may serve as a source.
  const Context later = f.At(20, f.Plus(OpsFixture::kUnbondingSeconds));
  ASSERT_TRUE(f.keeper->CompleteRedelegation(later, f.Acc('d'), Addr('a'), Addr('b')));
  EXPECT_TRUE(f.Move('b', 'c', 1, &later));

  // Less than one token's worth at the source.
  st::Validator rich = f.Val('r', 1, st::Bonded);
  rich.DelegatorShares = math::LegacyNewDec(1000);
  f.Store(rich);
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('d', 'r', 1000)));
  EXPECT_TRUE(errors::Is(f.Move('r', 'c', 1).error(), st::ErrTinyRedelegationAmount));
}

TEST(Redelegating, MaxEntriesAndTheQueue) {
  RedFixture f;
  f.Val('a', 0, st::Bonded);
  f.Val('b', 0, st::Bonded);
  f.Hold('a', 10);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(f.Move('a', 'b', 1)) << i;
  EXPECT_TRUE(errors::Is(f.Move('a', 'b', 1).error(), st::ErrMaxRedelegationEntries));
  // Same block, same time: seven entries, never merged; the slice holds the
  // triplet seven times.
  auto red = f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b'));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Entries.size(), 7u);
  const core::Time due = f.Plus(OpsFixture::kUnbondingSeconds);
  EXPECT_EQ(f.keeper->GetRedelegationQueueTimeSlice(f.ctx, due)->size(), 7u);
}

TEST(Redelegating, PoolsAndCompletionByTheTwoStatuses) {
  struct Row {
    st::BondStatus src, dst;
    int64_t bonded, not_bonded;  // after moving 4 of 10
    bool now;
  };
  for (const Row& r : std::vector<Row>{{st::Bonded, st::Bonded, 10, 0, false},
                                       {st::Bonded, st::Unbonded, 6, 4, false},
                                       {st::Unbonded, st::Bonded, 4, 6, true},
                                       {st::Unbonded, st::Unbonding, 0, 10, true}}) {
    SCOPED_TRACE(st::BondStatusString(r.src) + " to " + st::BondStatusString(r.dst));
    RedFixture f;
    f.Val('a', 0, r.src);
    f.Val('b', 0, r.dst);
    f.Hold('a', 10);
    f.rec->events.clear();
    auto done = f.Move('a', 'b', 4);
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_EQ(f.Pool(BondedPoolName), r.bonded);
    EXPECT_EQ(f.Pool(NotBondedPoolName), r.not_bonded);
    EXPECT_TRUE(f.SharesOf('d', 'b').Equal(math::LegacyNewDec(4)));
    EXPECT_EQ(f.Held({'d'}), 10);
    auto red = f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b'));
    if (r.now) {
      // Completed at once: the zero time, nothing written.
      EXPECT_EQ(*done, core::Time());
      EXPECT_FALSE(red);
      EXPECT_TRUE(f.Keys(st::RedelegationQueueKey).empty());
      EXPECT_TRUE(f.Keys(st::UnbondingIDKey).empty());
    } else {
      EXPECT_EQ(*done, f.Plus(OpsFixture::kUnbondingSeconds));
      ASSERT_TRUE(red);
      ASSERT_EQ(red->Entries.size(), 1u);
      EXPECT_EQ(red->Entries[0].CreationHeight, 10);
      EXPECT_EQ(red->Entries[0].InitialBalance.Int64(), 4);
      EXPECT_TRUE(red->Entries[0].SharesDst.Equal(math::LegacyNewDec(4)));
      EXPECT_EQ(f.rec->Names().back(), "AfterUnbondingInitiated");
    }
  }
}

TEST(Redelegating, FromAnUnbondingSourceAndFromOneThatGoes) {
  RedFixture f;
  st::Validator u = f.Val('a', 0, st::Unbonding);
  u.UnbondingTime = f.Plus(300);
  u.UnbondingHeight = 4;
  f.Store(u);
  f.Val('b', 0, st::Bonded);
  f.Hold('a', 10);
  // The source's own unbonding time and height.
  auto done = f.Move('a', 'b', 4);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, f.Plus(300));
  EXPECT_EQ(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b'))->Entries[0].CreationHeight, 4);

  // The delegator's last shares at an unbonded source without other
  // delegators: the unbond removes the source, the move completes at once.
  f.Val('n', 0, st::Unbonded);
  f.Hold('n', 5);
  f.rec->events.clear();
  done = f.Move('n', 'b', 5);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(*done, core::Time());
  EXPECT_FALSE(f.Has('n'));
  EXPECT_FALSE(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('n'), Addr('b')));
}

TEST(Redelegating, CompleteMovesNoTokens) {
  RedFixture f;
  f.Val('a', 0, st::Bonded);
  f.Val('b', 0, st::Bonded);
  f.Hold('a', 10);
  ASSERT_TRUE(f.Move('a', 'b', 2));
  const Context later = f.At(11, f.Plus(1));
  ASSERT_TRUE(f.Move('a', 'b', 3, &later));
  // The second entry is held.
  auto red = *f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b'));
  red.Entries[1].UnbondingOnHoldRefCount = 1;
  ASSERT_FALSE(f.keeper->SetRedelegation(f.ctx, red));

  EXPECT_TRUE(errors::Is(f.keeper->CompleteRedelegation(f.ctx, f.Acc('d'), Addr('b'), Addr('a')).error(),
                         st::ErrNoRedelegation));
  // Not yet due: nothing leaves.
  auto coins = f.keeper->CompleteRedelegation(f.ctx, f.Acc('d'), Addr('a'), Addr('b'));
  ASSERT_TRUE(coins);
  EXPECT_TRUE(coins->empty());
  // Both due, at exactly the second's time: the first leaves, the held one stays.
  const Context due = f.At(30, f.Plus(OpsFixture::kUnbondingSeconds + 1));
  const int64_t bonded = f.Pool(BondedPoolName);
  coins = f.keeper->CompleteRedelegation(due, f.Acc('d'), Addr('a'), Addr('b'));
  EXPECT_EQ(coins->String(), "2stake");
  EXPECT_EQ(f.Pool(BondedPoolName), bonded);
  EXPECT_EQ(f.Bal('d'), 0);
  red = *f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b'));
  ASSERT_EQ(red.Entries.size(), 1u);
  EXPECT_EQ(red.Entries[0].InitialBalance.Int64(), 3);
  EXPECT_EQ(f.Keys(st::UnbondingIndexKey), std::vector<Bytes>{Bytes(st::UnbondingIndexKey) + st::BE64(2)});
  red.Entries[0].UnbondingOnHoldRefCount = 0;
  ASSERT_FALSE(f.keeper->SetRedelegation(f.ctx, red));
  EXPECT_EQ(f.keeper->CompleteRedelegation(due, f.Acc('d'), Addr('a'), Addr('b'))->String(), "3stake");
  EXPECT_FALSE(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b')));
  EXPECT_TRUE(f.Keys(st::RedelegationByValSrcIndexKey).empty());
  EXPECT_TRUE(f.Keys(st::RedelegationByValDstIndexKey).empty());
}

}  // namespace
}  // namespace framework::x::staking::keeper
