// Delegating, unbonding, undelegating and completing unbonding, each token
// move checked against the pools' balances and the supply.
#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/x/staking/keeper/ops_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::OpsFixture;
using testutil::PanicText;
using Names = std::vector<std::string>;

TEST(Delegating, FromAnAccountIntoThePoolOfTheValidatorsStatus) {
  for (st::BondStatus status : {st::Bonded, st::Unbonding, st::Unbonded}) {
    SCOPED_TRACE(st::BondStatusString(status));
    OpsFixture f;
    f.FundAcc('d', 100);
    const st::Validator v = f.Val('a', 0, status);
    // Taken after funding, so the comparison at the end shows that delegating neither mints nor
    // burns.
    const int64_t supply = f.Supply();

    // No tokens and no shares yet: one share per token.
    auto shares = f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(40), st::Unbonded, v, true);
    ASSERT_TRUE(shares) << shares.error().Message();
    EXPECT_TRUE(shares->Equal(math::LegacyNewDec(40)));
    EXPECT_EQ(f.Bal('d'), 60);
    EXPECT_EQ(f.Pool(OpsFixture::PoolOf(status)), 40);
    EXPECT_EQ(f.Get('a').Tokens.Int64(), 40);
    EXPECT_EQ(f.rec->Names(), (Names{"BeforeDelegationCreated", "AfterDelegationModified"}));

    // A second delegation modifies the record: its shares grow.
    f.rec->events.clear();
    // The validator is fetched again because v still has no tokens. At 40 tokens for 40 shares, 10
    // more tokens issue 10 shares, which makes 50.
    shares = f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(10), st::Unbonded, f.Get('a'), true);
    ASSERT_TRUE(shares);
    EXPECT_TRUE(f.SharesOf('d', 'a').Equal(math::LegacyNewDec(50)));
    EXPECT_EQ(f.rec->Names(), (Names{"BeforeDelegationSharesModified", "AfterDelegationModified"}));
    EXPECT_EQ(f.Supply(), supply);
    // The account is down to 50 and the pool is up to 50, so all 100 are accounted for.
    EXPECT_EQ(f.Held({'d'}), 100);
  }
}

// With take_from_account false the account is never charged, so 'd' is not funded and the pools
// start with coins instead. Rows whose source and status lie on the same side keep 100 and 100;
// the others carry 30 across.
TEST(Delegating, BetweenThePoolsByTokenSourceAndStatus) {
  struct Row {
    st::BondStatus source, status;
    int64_t bonded, not_bonded;  // the pools after moving 30, each starting at 100
  };
  for (const Row& r : std::vector<Row>{{st::Bonded, st::Bonded, 100, 100},
                                       {st::Unbonded, st::Unbonding, 100, 100},
                                       {st::Unbonding, st::Unbonded, 100, 100},
                                       {st::Unbonded, st::Bonded, 130, 70},
                                       {st::Unbonding, st::Bonded, 130, 70},
                                       {st::Bonded, st::Unbonding, 70, 130},
                                       {st::Bonded, st::Unbonded, 70, 130}}) {
    SCOPED_TRACE(st::BondStatusString(r.source) + " into " + st::BondStatusString(r.status));
    OpsFixture f;
    f.Fund(BondedPoolName, 100);
    f.Fund(NotBondedPoolName, 100);
    const st::Validator v = f.NewVal('a', 0, r.status);
    ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(30), r.source, v, false));
    EXPECT_EQ(f.Pool(BondedPoolName), r.bonded);
    EXPECT_EQ(f.Pool(NotBondedPoolName), r.not_bonded);
    // Whatever the row, the two pools together still hold the 200 they began with.
    EXPECT_EQ(f.Supply(), 200);
  }
}

TEST(Delegating, RefusalsAndFatalSources) {
  OpsFixture f;
  f.FundAcc('d', 100);
  // No tokens but shares: every delegation refused before anything is read.
  st::Validator slashed = f.NewVal('a', 0, st::Bonded);
  // Zero tokens against 5 shares leaves no rate at which new shares could be issued.
  slashed.DelegatorShares = math::LegacyNewDec(5);
  f.Store(slashed);
  EXPECT_TRUE(errors::Is(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(1), st::Unbonded, slashed, true).error(),
                         st::ErrDelegatorShareExRateInvalid));
  // An empty event list shows that the refusal comes before the hooks.
  EXPECT_TRUE(f.rec->events.empty());

  const st::Validator ok = f.NewVal('b', 0, st::Bonded);
  st::Validator unspecified = f.NewVal('c', 0, st::Unspecified);
  struct Row {
    const st::Validator* v;
    st::BondStatus source;
    bool from_account;
    std::string text;
  };
  // Each row passes the checks ahead of the one it aims at. The second has an Unbonded source, so
  // it gets beyond the source check to the status switch; the third does not take from the account
  // and so reaches the pool branch.
  for (const Row& r : std::vector<Row>{{&ok, st::Bonded, true, "delegation token source cannot be bonded"},
                                       {&unspecified, st::Unbonded, true, "invalid validator status"},
                                       {&ok, st::Unspecified, false, "unknown token source bond status"}}) {
    EXPECT_EQ(PanicText([&] {
                (void)f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(1), r.source, *r.v, r.from_account);
              }),
              r.text);
  }
  // An account without the tokens: the bank's refusal.
  EXPECT_FALSE(f.keeper->Delegate(f.ctx, f.Acc('e'), math::NewInt(1), st::Unbonded, ok, true));
  // The fatal cases stop before the bank is called, so the account that could have paid still has
  // everything.
  EXPECT_EQ(f.Bal('d'), 100);
}

// Follows one delegation of 10 shares through a refused request, a partial unbond and its end,
// clearing the recorded hooks between steps so that each list belongs to one call.
TEST(Unbonding, SharesTakenOutOfADelegation) {
  OpsFixture f;
  f.Val('a', 0, st::Bonded);
  f.FundAcc('d', 10);
  ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(10), st::Unbonded, f.Get('a'), true));

  // No delegation: refused before any hook.
  f.rec->events.clear();
  EXPECT_TRUE(errors::Is(f.keeper->Unbond(f.ctx, f.Acc('x'), Addr('a'), math::LegacyNewDec(1)).error(),
                         st::ErrNoDelegatorForAddress));
  EXPECT_TRUE(f.rec->events.empty());

  // One unit of 10^-18 more than held: the hook runs, the held shares are told.
  const LegacyDec over = math::LegacyNewDec(10).Add(math::LegacyNewDecWithPrec(1, 18));
  auto err = f.keeper->Unbond(f.ctx, f.Acc('d'), Addr('a'), over).error();
  EXPECT_TRUE(errors::Is(err, st::ErrNotEnoughDelegationShares));
  // The number in the message is what the delegation holds, not what was asked for.
  EXPECT_EQ(err.Message(), "10.000000000000000000: not enough delegation shares");
  EXPECT_EQ(f.rec->Names(), Names{"BeforeDelegationSharesModified"});

  // Part, then exactly the rest: the record goes without AfterDelegationModified.
  f.rec->events.clear();
  // At one token per share, 4 shares are worth 4 tokens and 6 stay, so the record is written back.
  EXPECT_EQ(f.keeper->Unbond(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(4))->Int64(), 4);
  EXPECT_EQ(f.rec->Names(), (Names{"BeforeDelegationSharesModified", "AfterDelegationModified"}));
  f.rec->events.clear();
  // 6 minus 6 is exactly zero, which takes the branch that removes the record.
  EXPECT_EQ(f.keeper->Unbond(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(6))->Int64(), 6);
  EXPECT_EQ(f.rec->Names(), (Names{"BeforeDelegationSharesModified", "BeforeDelegationRemoved"}));
  EXPECT_TRUE(errors::Is(f.keeper->GetDelegation(f.ctx, Addr('d'), Addr('a')).error(), st::ErrNoDelegation));
  // The by-validator index entry has to go with the record, or listing the validator's delegations
  // would fail on it.
  EXPECT_TRUE(f.Keys(st::DelegationByValIndexKey).empty());
}

// All three validators lose their 7 shares in the same way, so the status alone decides whether
// the validator is removed.
TEST(Unbonding, TheLastSharesRemoveOnlyAnUnbondedValidator) {
  for (st::BondStatus status : {st::Unbonded, st::Unbonding, st::Bonded}) {
    SCOPED_TRACE(st::BondStatusString(status));
    OpsFixture f;
    f.Val('a', 0, status);
    f.FundAcc('d', 7);
    ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(7), st::Unbonded, f.Get('a'), true));
    EXPECT_EQ(f.keeper->Unbond(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(7))->Int64(), 7);
    if (status == st::Unbonded) {
      EXPECT_FALSE(f.Has('a'));
      // The removal comes last in Unbond, after the delegation has gone and the tokens have been
      // taken off.
      EXPECT_EQ(f.rec->Names().back(), "AfterValidatorRemoved");
    } else {
      ASSERT_TRUE(f.Has('a'));
      // The emptied validator has neither tokens nor shares, so its exchange rate is not the
      // invalid kind that Delegate refuses.
      EXPECT_TRUE(f.Get('a').Tokens.IsZero());
      EXPECT_TRUE(f.Get('a').DelegatorShares.IsZero());
    }
  }
}

TEST(Unbonding, SelfDelegationBelowTheMinimumJailsOnce) {
  OpsFixture f;
  st::Validator v = f.Val('a', 0, st::Bonded);
  v.MinSelfDelegation = math::NewInt(5);
  // Stored before delegating, because Unbond reads the minimum from the stored validator and not
  // from this copy.
  f.Store(v);
  f.FundAcc('a', 10);  // the operator's account has the operator's bytes
  f.FundAcc('d', 10);
  // Delegator and operator have equal address bytes here, which is how Unbond recognises a
  // self-delegation.
  ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('a'), math::NewInt(10), st::Unbonded, f.Get('a'), true));
  ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(10), st::Unbonded, f.Get('a'), true));

  // Another delegator never jails it, whatever is left.
  ASSERT_TRUE(f.keeper->Unbond(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(10)));
  EXPECT_FALSE(f.Get('a').Jailed);
  // 5 left is not below 5.
  ASSERT_TRUE(f.keeper->Unbond(f.ctx, f.Acc('a'), Addr('a'), math::LegacyNewDec(5)));
  EXPECT_FALSE(f.Get('a').Jailed);
  // 4 is: jailed, and out of the power index.
  ASSERT_TRUE(f.keeper->Unbond(f.ctx, f.Acc('a'), Addr('a'), math::LegacyNewDec(1)));
  EXPECT_TRUE(f.Get('a').Jailed);
  // This is the only validator, so taking it out leaves the whole index empty.
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
  // Already jailed: not jailed again (that would fail), the unbond goes on.
  auto tokens = f.keeper->Unbond(f.ctx, f.Acc('a'), Addr('a'), math::LegacyNewDec(1));
  ASSERT_TRUE(tokens) << tokens.error().Message();
  // The operator's 10 went down by 5, 1 and 1, and the 10 of 'd' had left before, so 3 remain.
  EXPECT_EQ(f.Get('a').Tokens.Int64(), 3);
}

// Undelegates 4 of 10 under each status. The wait comes out the same in all three, and only the
// bonded case moves coins between the pools.
TEST(Unbonding, UndelegateMovesOutOfBondedOnlyAndWaitsTheFullTime) {
  for (st::BondStatus status : {st::Bonded, st::Unbonding, st::Unbonded}) {
    SCOPED_TRACE(st::BondStatusString(status));
    OpsFixture f;
    f.Val('a', 0, status);
    f.FundAcc('d', 10);
    ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(10), st::Unbonded, f.Get('a'), true));
    f.rec->events.clear();
    auto done = f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(4));
    ASSERT_TRUE(done) << done.error().Message();
    const core::Time due = f.Plus(OpsFixture::kUnbondingSeconds);
    EXPECT_EQ(done->first, due);
    EXPECT_EQ(done->second.Int64(), 4);
    EXPECT_EQ(f.Pool(BondedPoolName), status == st::Bonded ? 6 : 0);
    // For a bonded validator only the 4 leaving tokens arrive here. Otherwise all 10 were here
    // from the start, the 6 still delegated and the 4 waiting.
    EXPECT_EQ(f.Pool(NotBondedPoolName), status == st::Bonded ? 4 : 10);
    auto ubd = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a'));
    ASSERT_TRUE(ubd);
    ASSERT_EQ(ubd->Entries.size(), 1u);
    EXPECT_EQ(ubd->Entries[0].CreationHeight, 10);
    // The same time is checked in three places: the returned value, the stored entry and the queue
    // slot. They have to agree for the entry to be paid when its slot comes up.
    EXPECT_EQ(ubd->Entries[0].CompletionTime, due);
    EXPECT_EQ(ubd->Entries[0].Balance.Int64(), 4);
    EXPECT_EQ(f.keeper->GetUBDQueueTimeSlice(f.ctx, due)->size(), 1u);
    EXPECT_EQ(f.rec->Names().back(), "AfterUnbondingInitiated");
    // Undelegating pays nothing to the account yet, but the 10 tokens still add up.
    EXPECT_EQ(f.Held({'d'}), 10);
  }
}

TEST(Unbonding, MaxEntriesRefusedEvenWhenTheEntryWouldMerge) {
  OpsFixture f;
  Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_entries(2);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  f.Val('a', 0, st::Bonded);
  f.FundAcc('d', 10);
  ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(10), st::Unbonded, f.Get('a'), true));
  // The lower height keeps this entry apart from the next one. Both at the same height and time
  // would merge, leaving one entry and a limit of 2 not yet reached.
  ASSERT_TRUE(f.keeper->Undelegate(f.ctx.WithBlockHeight(8), f.Acc('d'), Addr('a'), math::LegacyNewDec(1)));
  ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(1)));
  // Same height and time as the second entry: it would merge, still refused.
  EXPECT_TRUE(errors::Is(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(1)).error(),
                         st::ErrMaxUnbondingDelegationEntries));
  // Two undelegations of 1 took 10 down to 8. The refused third took no shares, since the limit is
  // checked before Unbond.
  EXPECT_TRUE(f.SharesOf('d', 'a').Equal(math::LegacyNewDec(8)));
}

// Five entries cover the reasons to pay, keep or just drop one. The paid and dropped ones lie at
// both ends and next to each other, so an index that steps wrongly after a removal would miss one.
TEST(CompleteUnbonding, PaysMatureEntriesThatAreNotHeld) {
  OpsFixture f;
  const core::Time now = f.ctx.BlockTime();
  UnbondingDelegation ubd{f.AccText(Addr('d')), f.ValText(Addr('a')), {}};
  // due now | held | due later | due, slashed to zero | due earlier
  const struct {
    core::Time at;
    int64_t balance, hold;
  } entries[] = {{now, 3, 0}, {now, 5, 1}, {f.Plus(1), 7, 0}, {f.Plus(-5), 0, 0}, {f.Plus(-10), 11, 0}};
  uint64_t id = 1;
  for (const auto& e : entries) {
    // The amount ahead of the balance is one higher, so paying that one by mistake would change
    // the total.
    ubd.Entries.push_back({10, e.at, math::NewInt(e.balance + 1), math::NewInt(e.balance), id, e.hold});
    // Each id is indexed by hand, because the record is put together directly and not through
    // Undelegate. The ids run from 1 to 5.
    ASSERT_FALSE(f.keeper->SetUnbondingDelegationByUnbondingID(f.ctx, ubd, id++));
  }
  ASSERT_FALSE(f.keeper->SetUnbondingDelegation(f.ctx, ubd));
  // The pool holds exactly the balances of the five entries: 3 + 5 + 7 + 0 + 11 = 26.
  f.Fund(NotBondedPoolName, 26);
  f.MakeAcc('d');

  auto paid = f.keeper->CompleteUnbonding(f.ctx, f.Acc('d'), Addr('a'));
  ASSERT_TRUE(paid) << paid.error().Message();
  // 3 from the entry due at this very moment plus 11 from the one due ten seconds ago; the entry
  // of zero is dropped without a payment.
  EXPECT_EQ(paid->String(), "14stake");
  EXPECT_EQ(f.Bal('d'), 14);
  // What stays is the 5 on hold and the 7 not yet due.
  EXPECT_EQ(f.Pool(NotBondedPoolName), 12);
  auto left = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a'));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->Entries.size(), 2u);
  EXPECT_EQ(left->Entries[0].UnbondingId, 2u);
  EXPECT_EQ(left->Entries[1].UnbondingId, 3u);
  // The ids of the entries that left are unindexed; the others stay.
  std::vector<Bytes> indexed;
  for (uint64_t i : {2, 3}) indexed.push_back(Bytes(st::UnbondingIndexKey) + st::BE64(i));
  EXPECT_EQ(f.Keys(st::UnbondingIndexKey), indexed);

  // Released and all due: the record leaves with its last entry.
  left->Entries[0].UnbondingOnHoldRefCount = 0;
  ASSERT_FALSE(f.keeper->SetUnbondingDelegation(f.ctx, *left));
  // Moving the clock to the due time of the third entry makes it mature, and the second has lost
  // its hold, so 5 + 7 = 12 are paid.
  paid = f.keeper->CompleteUnbonding(f.ctx.WithBlockTime(f.Plus(1)), f.Acc('d'), Addr('a'));
  EXPECT_EQ(paid->String(), "12stake");
  EXPECT_TRUE(errors::Is(f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a')).error(),
                         st::ErrNoUnbondingDelegation));
  EXPECT_TRUE(f.Keys(st::UnbondingDelegationByValIndexKey).empty());
  EXPECT_EQ(f.Held({'d'}), 26);
  EXPECT_EQ(f.Supply(), 26);

  // With the record gone, completing again is an error and not an empty payment.
  EXPECT_TRUE(errors::Is(f.keeper->CompleteUnbonding(f.ctx, f.Acc('d'), Addr('a')).error(),
                         st::ErrNoUnbondingDelegation));
}

TEST(CompleteUnbonding, ValidateUnbondAmountAndBeginInfo) {
  OpsFixture f;
  // 3 tokens for 2 shares: shares of an amount are fractions.
  st::Validator v = f.Val('a', 3, st::Bonded);
  v.DelegatorShares = math::LegacyNewDec(2);
  f.Store(v);
  // 'd' holds both of the validator's shares, so 3 tokens are all it can ask for.
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('d', 'a', 2)));

  EXPECT_TRUE(errors::Is(f.keeper->ValidateUnbondAmount(f.ctx, f.Acc('x'), Addr('a'), math::NewInt(1)).error(),
                         st::ErrNoDelegation));
  // 3 tokens at 2 shares per 3 tokens are 2 shares, exactly what is held, so the cap changes
  // nothing.
  EXPECT_TRUE(f.keeper->ValidateUnbondAmount(f.ctx, f.Acc('d'), Addr('a'), math::NewInt(3))->Equal(math::LegacyNewDec(2)));
  EXPECT_EQ(f.keeper->ValidateUnbondAmount(f.ctx, f.Acc('d'), Addr('a'), math::NewInt(3))->String(),
            "2.000000000000000000");
  // 1 x 2 / 3, cut off after 18 decimals.
  EXPECT_EQ(f.keeper->ValidateUnbondAmount(f.ctx, f.Acc('d'), Addr('a'), math::NewInt(1))->String(),
            "0.666666666666666666");
  // 4 x 2 / 3 is about 2.67, above the 2 held even when truncated, so this is a refusal and not a
  // rounding matter to be capped.
  auto over = f.keeper->ValidateUnbondAmount(f.ctx, f.Acc('d'), Addr('a'), math::NewInt(4));
  EXPECT_TRUE(errors::Is(over.error(), framework::types::ErrInvalidRequest));
  EXPECT_EQ(over.error().Message(), "invalid shares amount: invalid request");

  st::Validator unbonding = f.NewVal('u', 0, st::Unbonding);
  // Time and height differ from the block's own, so the row for 'u' shows that they come from the
  // validator and are not worked out anew.
  unbonding.UnbondingTime = f.Plus(500);
  unbonding.UnbondingHeight = 7;
  f.Store(unbonding);
  f.NewVal('n', 0, st::Unbonded);
  f.NewVal('z', 0, st::Unspecified);
  struct Row {
    char v;
    core::Time at;
    int64_t height;
    bool now;
  };
  // 'm' was never stored: a missing validator gives the same answer as the unbonded 'n', not an
  // error. Only the bonded 'a' gets the current height, 10, and the full unbonding time.
  for (const Row& r : std::vector<Row>{{'a', f.Plus(OpsFixture::kUnbondingSeconds), 10, false},
                                       {'u', f.Plus(500), 7, false},
                                       {'n', core::Time(), 0, true},
                                       {'m', core::Time(), 0, true}}) {
    SCOPED_TRACE(r.v);
    auto info = f.keeper->getBeginInfo(f.ctx, Addr(r.v));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->completion_time, r.at);
    EXPECT_EQ(info->height, r.height);
    EXPECT_EQ(info->complete_now, r.now);
  }
  // 'z' is stored but has a status outside the three known ones, which is fatal, unlike a
  // validator that is not there.
  EXPECT_EQ(PanicText([&] { (void)f.keeper->getBeginInfo(f.ctx, Addr('z')); }),
            "unknown validator status: BOND_STATUS_UNSPECIFIED");
}

}  // namespace
}  // namespace framework::x::staking::keeper
