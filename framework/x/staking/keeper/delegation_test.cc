// The delegation store: the record and its by-validator index together,
// the walks by delegator and by validator, and the bonded tokens.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::PanicText;

// Follows one delegation from absent to stored to removed. After each step it checks the lookups,
// the walks from both ends and the raw keys, so the record and its index cannot drift apart
// unnoticed.
TEST(DelegationStore, SetAndRemoveWriteRecordAndIndexTogether) {
  Fixture f;
  // Both lookups report a missing pair with the same registered error, which callers can match by
  // identity.
  EXPECT_TRUE(errors::Is(f.keeper->GetDelegation(f.ctx, Addr('d'), Addr('v')).error(), st::ErrNoDelegation));
  EXPECT_TRUE(errors::Is(f.keeper->Delegation(f.ctx, Addr('d'), Addr('v')).error(), st::ErrNoDelegation));

  const auto d = f.Del('d', 'v', 7);
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, d));
  EXPECT_EQ(f.keeper->GetDelegation(f.ctx, Addr('d'), Addr('v')).value(), d);
  EXPECT_EQ(f.keeper->Delegation(f.ctx, Addr('d'), Addr('v')).value()->GetShares().TruncateInt64(), 7);
  // The index key is the validator's prefix followed by the delegator's address bytes, so the key
  // alone names the pair.
  EXPECT_EQ(f.Keys(st::DelegationByValIndexKey),
            std::vector<Bytes>{st::GetDelegationsByValPrefixKey(Addr('v')) + Addr('d')});
  EXPECT_EQ(f.keeper->GetDelegatorDelegations(f.ctx, Addr('d'), 10)->size(), 1u);
  auto [by_val, err] = f.keeper->GetValidatorDelegations(f.ctx, Addr('v'));
  ASSERT_FALSE(err);
  ASSERT_EQ(by_val.size(), 1u);
  EXPECT_EQ(by_val[0], d);

  ASSERT_FALSE(f.keeper->RemoveDelegation(f.ctx, d));
  EXPECT_TRUE(f.keeper->GetDelegatorDelegations(f.ctx, Addr('d'), 10)->empty());
  EXPECT_TRUE(f.keeper->GetValidatorDelegations(f.ctx, Addr('v')).first.empty());
  // The walks above could come back empty while a stray key remained, so the key sections are
  // checked directly as well.
  EXPECT_TRUE(f.Keys(st::DelegationKey).empty());
  EXPECT_TRUE(f.Keys(st::DelegationByValIndexKey).empty());

  // A validator without delegations: empty, no error.
  auto [none, none_err] = f.keeper->GetValidatorDelegations(f.ctx, Addr('w'));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none_err);

  // Texts that do not decode change nothing.
  auto bad = d;
  bad.DelegatorAddress = "halvorovaloper1bad";
  EXPECT_TRUE(f.keeper->SetDelegation(f.ctx, bad));
  EXPECT_TRUE(f.keeper->RemoveDelegation(f.ctx, bad));
  bad = d;
  bad.ValidatorAddress = f.AccText(Addr('v'));  // an account text where an operator text belongs
  EXPECT_TRUE(f.keeper->SetDelegation(f.ctx, bad));
  // The parameters are the only keys left, so none of the three failed calls wrote a record or an
  // index entry.
  EXPECT_TRUE(f.Keys().size() == f.Keys(st::ParamsKey).size());
}

TEST(DelegationStore, DelegatorWalksInKeyOrder) {
  Fixture f;
  // Stored as e, a, c, b, d, so a result that begins a, b can only come from key order and not
  // from insertion order.
  for (char v : {'e', 'a', 'c', 'b', 'd'}) ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('d', v, 1)));
  // This record shares validator 'a' with the first delegator. It must stay out of the count of 5
  // below, yet make the count over the whole store 6.
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('o', 'a', 1)));  // another delegator's

  // A limit of 0 means no records; it does not mean no limit.
  EXPECT_TRUE(f.keeper->GetDelegatorDelegations(f.ctx, Addr('d'), 0)->empty());
  auto two = f.keeper->GetDelegatorDelegations(f.ctx, Addr('d'), 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].ValidatorAddress, f.ValText(Addr('a')));
  EXPECT_EQ((*two)[1].ValidatorAddress, f.ValText(Addr('b')));
  EXPECT_EQ(f.keeper->GetAllDelegatorDelegations(f.ctx, Addr('d'))->size(), 5u);

  std::vector<int64_t> seen;
  // Returning true ends the walk, and the record that ends it has already been visited: a, b and c
  // give the indexes 0, 1 and 2, while d and e are not reached.
  ASSERT_FALSE(f.keeper->IterateDelegations(f.ctx, Addr('d'), [&](int64_t i, const st::DelegationI& d) {
    seen.push_back(i);
    return d.GetValidatorAddr() == f.ValText(Addr('c'));
  }));
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2}));

  EXPECT_EQ(f.keeper->GetAllDelegations(f.ctx)->size(), 6u);
  int n = 0;
  ASSERT_FALSE(f.keeper->IterateAllDelegations(f.ctx, [&](const st::Delegation&) { return ++n == 2; }));
  EXPECT_EQ(n, 2);
}

TEST(DelegationStore, UndecodableRecords) {
  Fixture f;
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('a', 'v', 1)));
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('c', 'v', 1)));
  // Written straight to the store, since SetDelegation would only write a valid record. Its key
  // sorts between those of 'a' and 'c', so a walk decodes one good record before it meets this
  // one.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetDelegationKey(Addr('b'), Addr('v')), core::OptView("\xff"));
  // The plain walk aborts; the non-aborting one returns what came before.
  EXPECT_NE(PanicText([&] { (void)f.keeper->GetAllDelegations(f.ctx); }), "no panic");
  auto [some, err] = f.keeper->GetAllSDKDelegations(f.ctx);
  EXPECT_TRUE(err);
  // Only the record of 'a' is returned; the walk does not skip the bad one to reach 'c'.
  EXPECT_EQ(some.size(), 1u);
  EXPECT_FALSE(f.keeper->GetDelegation(f.ctx, Addr('b'), Addr('v')));
  EXPECT_FALSE(f.keeper->GetDelegatorDelegations(f.ctx, Addr('b'), 5));
}

// A delegation is worth its shares times the validator's tokens divided by the validator's shares,
// and a result that ends in exactly one half goes to the even neighbour.
TEST(DelegationStore, DelegatorBondedRoundsHalfToEven) {
  Fixture f;
  auto make = [&](char c, int64_t tokens, int64_t shares, st::BondStatus s) {
    // The validator is not stored at once, because its shares must first be set apart from its
    // tokens to get a rate other than one to one.
    auto v = f.NewVal(c, tokens, s, /*store=*/false);
    v.DelegatorShares = math::LegacyNewDec(shares);
    f.Store(v);
  };
  make('x', 3, 2, st::Bonded);    // one share: 1.5 tokens
  make('y', 5, 2, st::Unbonded);  // one share: 2.5 tokens, whatever the status
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('p', 'x', 1)));
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('q', 'y', 1)));
  // A delegation whose validator is missing adds nothing to the sum and does not fail the call.
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('r', 'g', 9)));  // 'g' never existed
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('s', 'x', 1)));
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('s', 'y', 1)));  // 1.5 + 2.5
  // 1 * 3 / 2 = 1.5 goes up to 2 here, while 1 * 5 / 2 = 2.5 goes down to 2 on the next line.
  // Rounding halves up would give 3 there, and truncating would give 1 here.
  EXPECT_EQ(f.keeper->GetDelegatorBonded(f.ctx, Addr('p'))->Int64(), 2);
  EXPECT_EQ(f.keeper->GetDelegatorBonded(f.ctx, Addr('q'))->Int64(), 2);
  EXPECT_EQ(f.keeper->GetDelegatorBonded(f.ctx, Addr('r'))->Int64(), 0);
  EXPECT_EQ(f.keeper->GetDelegatorBonded(f.ctx, Addr('s'))->Int64(), 4);
}

}  // namespace
}  // namespace framework::x::staking::keeper
