// The views other modules read staking through.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::PanicText;

using testutil::M;

// Reads the current parameters and changes one field, so the others keep their values. An ASSERT
// failing in here returns from this helper only, not from the calling test.
void SetMaxValidators(Fixture& f, uint32_t n) {
  Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_validators(n);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
}

TEST(StakingViews, BondedByPowerFromTheTop) {
  Fixture f;
  f.NewVal('a', 5 * M, st::Bonded);
  f.NewVal('b', 9 * M, st::Bonded);
  f.NewVal('c', 7 * M, st::Bonded);
  // Its stake lies between those of b and c, so the walk meets it before the limit of 2 is reached
  // and has to pass over it.
  f.NewVal('d', 8 * M, st::Unbonded);
  SetMaxValidators(f, 2);
  std::vector<std::pair<int64_t, int64_t>> seen;
  ASSERT_FALSE(f.keeper->IterateBondedValidatorsByPower(f.ctx, [&](int64_t i, const st::ValidatorI& v) {
    seen.emplace_back(i, v.GetConsensusPower(f.keeper->PowerReduction()));
    return false;
  }));
  // Position 1 goes to c with power 7: the unbonded d, with 8, takes neither a position nor one of
  // the two places.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{0, 9}, {1, 7}}));

  int calls = 0;
  ASSERT_FALSE(f.keeper->IterateBondedValidatorsByPower(f.ctx, [&](int64_t, const st::ValidatorI&) {
    ++calls;
    // True stops the walk, hence a single call although the limit would allow two.
    return true;
  }));
  EXPECT_EQ(calls, 1);

  SetMaxValidators(f, 0);
  calls = 0;
  ASSERT_FALSE(f.keeper->IterateBondedValidatorsByPower(f.ctx, [&](int64_t, const st::ValidatorI&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 0);

  // An index entry without its record is fatal.
  SetMaxValidators(f, 10);
  // The validator is built without being stored and only its index entry is written. At 50 * M it
  // outranks the others, so the walk meets it first.
  ASSERT_FALSE(f.keeper->SetValidatorByPowerIndex(f.ctx, f.NewVal('z', 50 * M, st::Bonded, /*store=*/false)));
  EXPECT_EQ(PanicText([&] {
              (void)f.keeper->IterateBondedValidatorsByPower(f.ctx, [](int64_t, const st::ValidatorI&) { return false; });
            }),
            "validator record not found for address: " + core::HexUpper(Addr('z')) + "\n");
}

TEST(StakingViews, BondedViewAnswersAsTheRecord) {
  Fixture f;
  auto v = f.NewVal('a', 5 * M, st::Bonded, /*store=*/false);
  // Shares and tokens differ on purpose: 5 * M tokens over 4 * M shares make each share worth 1.25
  // tokens, so 4 shares must convert to 5. With equal amounts, a mix-up of the two would go
  // unnoticed.
  v.DelegatorShares = math::LegacyNewDec(4 * M);
  v.Jailed = false;
  f.Store(v);
  int calls = 0;
  ASSERT_FALSE(f.keeper->IterateBondedValidatorsByPower(f.ctx, [&](int64_t, const st::ValidatorI& view) {
    ++calls;
    EXPECT_EQ(view.GetOperator(), *v.OperatorAddress);
    EXPECT_EQ(view.GetMoniker(), "va");
    EXPECT_EQ(view.GetStatus(), st::Bonded);
    EXPECT_FALSE(view.IsJailed());
    // The getters above and the next two assertions are answered from the stored message;
    // delegator shares, consensus address, share conversion and public key go through the full
    // conversion, so both paths are compared with the same record.
    EXPECT_EQ(view.GetTokens().Int64(), 5 * M);
    EXPECT_EQ(view.GetValidatorPower().Int64(), 5 * M);
    EXPECT_EQ(view.GetConsensusPower(f.keeper->PowerReduction()), 5);
    EXPECT_EQ(view.GetDelegatorShares(), v.DelegatorShares);
    EXPECT_EQ(view.GetConsAddr().value(), v.GetConsAddr().value());
    EXPECT_EQ(view.TokensFromShares(math::LegacyNewDec(4)).String(), "5.000000000000000000");
    EXPECT_EQ((*view.ConsPubKey())->Bytes(), (*v.ConsPubKey())->Bytes());
    return false;
  }));
  EXPECT_EQ(calls, 1);

  // A stored record that does not convert is fatal when the view meets it.
  halvoro::staking::v1beta1::Validator bad = v.ToProto();
  // The amount is a string in the message, so the altered record still parses as a message; the
  // failure comes only when the number is needed.
  bad.set_tokens("12x");
  // Written straight to the store under the record's key, leaving the power index entry in place
  // so that the walk still finds it.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetValidatorKey(Addr('a')),
                                                     core::OptView(bad.SerializeAsString()));
  EXPECT_EQ(PanicText([&] {
              (void)f.keeper->IterateBondedValidatorsByPower(f.ctx, [&](int64_t, const st::ValidatorI& view) {
                // Asking for the power is what triggers the token parse, and the panic is raised
                // from inside the callback.
                return view.GetConsensusPower(f.keeper->PowerReduction()) > 0;
              });
            }),
            "validator record not found for address: " + core::HexUpper(Addr('a')) + "\n");
}

// Without stored parameters the walk succeeds and makes no calls, even though a bonded validator
// is indexed.
TEST(StakingViews, EmptyParametersCallNothing) {
  Fixture f(/*with_params=*/false);
  f.NewVal('a', 5 * M, st::Bonded);
  int calls = 0;
  ASSERT_FALSE(f.keeper->IterateBondedValidatorsByPower(f.ctx, [&](int64_t, const st::ValidatorI&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 0);
}

TEST(StakingViews, LastAndAllValidators) {
  Fixture f;
  f.NewVal('b', 2 * M, st::Bonded);
  // Stored after b yet expected first below, which shows that the full walk follows key order and
  // not insertion order.
  f.NewVal('a', 1 * M, st::Unbonded);
  // Only b gets a last power, so a must be absent from the first list and present in the second.
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('b'), 2));
  std::vector<std::string> last;
  ASSERT_FALSE(f.keeper->IterateLastValidators(f.ctx, [&](int64_t i, const st::ValidatorI& v) {
    last.push_back(std::to_string(i) + v.GetMoniker());
    return false;
  }));
  // Each entry joins the position and the moniker, so one string checks both: "0vb" is vb at
  // position 0.
  EXPECT_EQ(last, std::vector<std::string>{"0vb"});
  std::vector<std::string> all;
  ASSERT_FALSE(f.keeper->IterateValidators(f.ctx, [&](int64_t i, const st::ValidatorI& v) {
    all.push_back(std::to_string(i) + v.GetMoniker());
    return false;
  }));
  EXPECT_EQ(all, (std::vector<std::string>{"0va", "1vb"}));
  // A last power without its record ends the walk with the lookup's error.
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('c'), 1));
  // The callback never stops the walk, so it gets as far as c, which has a last power but no
  // validator.
  EXPECT_TRUE(errors::Is(f.keeper->IterateLastValidators(f.ctx, [](int64_t, const st::ValidatorI&) { return false; }),
                         st::ErrNoValidatorFound));
}

TEST(StakingViews, LookupsGiveAViewEvenOnFailure) {
  Fixture f;
  auto [missing, err] = f.keeper->Validator(f.ctx, Addr('n'));
  EXPECT_TRUE(errors::Is(err, st::ErrNoValidatorFound));
  ASSERT_NE(missing, nullptr);
  // The blank validator can be queried safely and shows itself by an empty operator address.
  EXPECT_EQ(missing->GetOperator(), "");
  auto [by_cons_missing, cons_err] = f.keeper->ValidatorByConsAddr(f.ctx, Addr('n'));
  EXPECT_TRUE(errors::Is(cons_err, st::ErrNoValidatorFound));
  ASSERT_NE(by_cons_missing, nullptr);

  const auto v = f.NewVal('v', 3 * M, st::Bonded);
  // The consensus address is taken from the validator itself, as it differs from the operator
  // address used by the other lookup.
  auto [found, found_err] = f.keeper->ValidatorByConsAddr(f.ctx, *v.GetConsAddr());
  ASSERT_FALSE(found_err);
  EXPECT_EQ(found->GetOperator(), *v.OperatorAddress);
  EXPECT_EQ(f.keeper->Validator(f.ctx, Addr('v')).first->GetTokens().Int64(), 3 * M);
}

TEST(StakingViews, DelegatorCentredReads) {
  Fixture f;
  f.NewVal('a', M, st::Bonded);
  f.NewVal('b', M, st::Bonded);
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('d', 'a', 1)));
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('d', 'b', 1)));
  // A maximum above the number of delegations is no error; both validators come back, in key
  // order.
  auto vals = f.keeper->GetDelegatorValidators(f.ctx, Addr('d'), 5);
  ASSERT_TRUE(vals);
  ASSERT_EQ(vals->Len(), 2u);
  EXPECT_EQ(vals->Validators[1].GetMoniker(), "vb");
  EXPECT_EQ(vals->ValidatorCodec, f.valCodec);
  EXPECT_EQ(f.keeper->GetDelegatorValidators(f.ctx, Addr('d'), 1)->Len(), 1u);
  EXPECT_EQ(f.keeper->GetDelegatorValidator(f.ctx, Addr('d'), Addr('b'))->GetMoniker(), "vb");
  // Neither a delegation to c nor a validator c exists at this point, so the error also proves
  // which lookup comes first.
  EXPECT_TRUE(errors::Is(f.keeper->GetDelegatorValidator(f.ctx, Addr('d'), Addr('c')).error(), st::ErrNoDelegation));

  // A delegation whose validator is gone fails the list.
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('d', 'c', 1)));
  // The delegations to a and b still resolve, yet the result is an error and not a shortened list.
  EXPECT_TRUE(errors::Is(f.keeper->GetDelegatorValidators(f.ctx, Addr('d'), 5).error(), st::ErrNoValidatorFound));
  // Maximum 0 decodes nothing: not even a record that would abort.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetDelegationKey(Addr('d'), Addr('0')), core::OptView("\xff"));
  auto none = f.keeper->GetDelegatorValidators(f.ctx, Addr('d'), 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Len(), 0u);
}

TEST(StakingViews, AllRedelegationsFilter) {
  Fixture f;
  const core::Time t = core::Time::Unix(9000, 0);
  auto put = [&](char s, char d) {
    ASSERT_FALSE(f.keeper->SetRedelegation(
        f.ctx, st::NewRedelegation(Addr('x'), Addr(s), Addr(d), 1, t, math::NewInt(1), math::LegacyOneDec(), 1,
                                   *f.valCodec, *f.accCodec)));
  };
  // Source a and destination b each occur twice, but in different pairs, so a filter applied to
  // the wrong side would show up.
  put('a', 'b');
  put('a', 'c');
  put('e', 'b');
  auto count = [&](BytesView src, BytesView dst) { return f.keeper->GetAllRedelegations(f.ctx, Addr('x'), src, dst)->size(); };
  EXPECT_EQ(count("", ""), 3u);
  EXPECT_EQ(count("", Addr('b')), 2u);
  EXPECT_EQ(count(Addr('a'), ""), 2u);
  EXPECT_EQ(count(Addr('a'), Addr('c')), 1u);
  // c occurs only as a destination, so using it as a source must match nothing.
  EXPECT_EQ(count(Addr('c'), ""), 0u);
  // A delegator without redelegations gets an empty list, not an error.
  EXPECT_TRUE(f.keeper->GetAllRedelegations(f.ctx, Addr('y'), "", "")->empty());
}

}  // namespace
}  // namespace framework::x::staking::keeper
