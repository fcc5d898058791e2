// The parameters: defaults, the eight validation steps with their texts,
// the typed field checks, and the keeper's reads on a fresh store.
#include "framework/x/staking/keeper/params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using framework::types::Coin;
using testutil::Fixture;

// Gives success a text too, so one string comparison covers both outcomes.
std::string ErrText(const errors::Error& e) { return e ? e.Message() : "ok"; }

TEST(StakingParams, DefaultsPassAndFollowTheDefaultBondDenom) {
  const Params p = DefaultParams();
  EXPECT_EQ(ErrText(Validate(p)), "ok");
  // 21 days of 86400 seconds are 1814400 seconds, here times 1000000000.
  EXPECT_EQ(UnbondingTimeNanos(p), 1814400000000000);
  EXPECT_EQ(p.max_validators(), 100u);
  EXPECT_EQ(p.max_entries(), 7u);
  EXPECT_EQ(p.historical_entries(), 10000u);
  EXPECT_EQ(p.bond_denom(), "stake");
  EXPECT_TRUE(MinCommissionRateOf(p)->IsZero());
  EXPECT_EQ(KeyRotationFeeOf(p)->String(), "1000000stake");

  // The default denomination is process-wide, so it is put back right after the call; left at
  // ustar it would leak into later tests in this process. q keeps ustar because its fields were
  // filled during the call.
  framework::types::SetDefaultBondDenom("ustar");
  const Params q = DefaultParams();
  framework::types::SetDefaultBondDenom("stake");
  EXPECT_EQ(q.bond_denom(), "ustar");
  EXPECT_EQ(KeyRotationFeeOf(q)->String(), "1000000ustar");
}

// Each case changes valid defaults and compares the whole message, so a reworded text or a changed
// order of checks shows up here. Cases that expect ok mark values still allowed: a rate of exactly
// one and zero historical entries.
TEST(StakingParams, ValidateStepsAndTexts) {
  struct Case {
    std::string name;
    std::function<void(Params&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"zero unbonding time", [](Params& p) { SetUnbondingTimeNanos(p, 0); }, "unbonding time must be positive: 0"},
      {"negative unbonding time", [](Params& p) { SetUnbondingTimeNanos(p, -5); },
       "unbonding time must be positive: -5"},
      {"zero max validators", [](Params& p) { p.set_max_validators(0); }, "max validators must be positive: 0"},
      {"zero max entries", [](Params& p) { p.set_max_entries(0); }, "max entries must be positive: 0"},
      {"blank bond denom", [](Params& p) { p.set_bond_denom("   "); }, "bond denom cannot be blank"},
      {"bad bond denom", [](Params& p) { p.set_bond_denom("1x"); }, "invalid denom: 1x"},
      {"nil rate", [](Params& p) { p.clear_min_commission_rate(); },
       "minimum commission rate cannot be nil: " + math::LegacyDec().String()},
      {"negative rate", [](Params& p) { SetMinCommissionRate(p, math::LegacyMustNewDecFromStr("-0.01")); },
       "minimum commission rate cannot be negative: -0.010000000000000000"},
      {"rate above one",
       [](Params& p) { SetMinCommissionRate(p, math::LegacyMustNewDecFromStr("1.000000000000000001")); },
       "minimum commission rate cannot be greater than 100%: 1.000000000000000001"},
      {"rate of exactly one", [](Params& p) { SetMinCommissionRate(p, math::LegacyOneDec()); }, "ok"},
      {"zero historical entries", [](Params& p) { p.set_historical_entries(0); }, "ok"},
      {"no fee", [](Params& p) { p.clear_key_rotation_fee(); }, "key rotation fee cannot be nil: <nil>"},
      {"fee without amount", [](Params& p) { SetKeyRotationFee(p, Coin{"stake", math::Int()}); },
       "key rotation fee cannot be nil: <nil>stake"},
      {"negative fee", [](Params& p) { SetKeyRotationFee(p, Coin{"stake", math::NewInt(-1)}); },
       "negative coin amount: -1"},
      {"zero fee", [](Params& p) { SetKeyRotationFee(p, Coin{"stake", math::ZeroInt()}); },
       "key rotation fee must be positive: 0stake"},
      {"fee in another denomination", [](Params& p) { SetKeyRotationFee(p, Coin{"atom", math::NewInt(5)}); },
       "key rotation fee denom \"atom\" must match bond denom \"stake\""},
      // The first failing step wins.
      {"unbonding before validators",
       [](Params& p) {
         // Both values are invalid on their own; the expected text names only the unbonding time,
         // since Validate returns at its first failure.
         SetUnbondingTimeNanos(p, 0);
         p.set_max_validators(0);
       },
       "unbonding time must be positive: 0"},
      {"denomination before fee",
       [](Params& p) {
         // The blank denomination also no longer matches the fee's, and the zero amount would fail
         // too, yet the bond denomination is checked before either.
         p.set_bond_denom(" ");
         SetKeyRotationFee(p, Coin{"stake", math::ZeroInt()});
       },
       "bond denom cannot be blank"},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each case keep one change from carrying into the next.
    Params p = DefaultParams();
    c.change(p);
    EXPECT_EQ(ErrText(Validate(p)), c.want) << c.name;
  }
}

// std::any keeps the exact type of the argument, so a value that would convert is still refused:
// the plain 3 is an int, not a uint32_t. The texts are demangled names and so follow the platform:
// int64_t is long here.
TEST(StakingParams, FieldChecksRefuseOtherTypes) {
  EXPECT_EQ(ErrText(validateUnbondingTime(std::string("1s"))),
            "invalid parameter type: std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >");
  EXPECT_EQ(ErrText(validateMaxValidators(int64_t{3})), "invalid parameter type: long");
  EXPECT_EQ(ErrText(validateMaxEntries(3)), "invalid parameter type: int");
  EXPECT_EQ(ErrText(validateHistoricalEntries(uint32_t{0})), "ok");
  EXPECT_EQ(ErrText(validateBondDenom(uint32_t{0})), "invalid parameter type: unsigned int");
  EXPECT_EQ(ErrText(validateMinCommissionRate(1.0)), "invalid parameter type: double");
  EXPECT_EQ(ErrText(validateKeyRotationFee(std::any())), "invalid parameter type: <nil>");
  EXPECT_EQ(ErrText(validateKeyRotationFee(Coin{"stake", math::NewInt(1)})), "ok");
}

TEST(StakingParams, FreshStoreGivesEmptyParameters) {
  Fixture f(/*with_params=*/false);
  auto p = f.keeper->GetParams(f.ctx);
  ASSERT_TRUE(p);
  // A size of zero means no field is set: a missing record reads as an empty message, not as the
  // defaults and not as an error.
  EXPECT_EQ(p->ByteSizeLong(), 0u);
  EXPECT_EQ(f.keeper->MaxValidators(f.ctx).value(), 0u);
  EXPECT_EQ(f.keeper->BondDenom(f.ctx).value(), "");
  EXPECT_TRUE(f.keeper->MinCommissionRate(f.ctx)->IsNil());
  EXPECT_TRUE(f.keeper->KeyRotationFee(f.ctx)->Amount.IsNil());
}

TEST(StakingParams, SetStoresWithoutValidatingAndGettersReadOnce) {
  Fixture f(/*with_params=*/false);
  Params bad = DefaultParams();
  bad.set_max_validators(0);
  SetUnbondingTimeNanos(bad, 42);
  // An Error is true when it holds a failure, so ASSERT_FALSE means the write succeeded although
  // Validate would refuse these values.
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, bad));
  EXPECT_EQ(f.keeper->MaxValidators(f.ctx).value(), 0u);
  EXPECT_EQ(f.keeper->UnbondingTime(f.ctx).value(), 42);
  EXPECT_EQ(f.keeper->MaxEntries(f.ctx).value(), 7u);
  EXPECT_EQ(f.keeper->HistoricalEntries(f.ctx).value(), 10000u);
  EXPECT_EQ(f.keeper->KeyRotationFee(f.ctx)->String(), "1000000stake");

  // Nothing is cached: each getter costs what one read of the record costs.
  const uint64_t g0 = f.Gas();
  ASSERT_TRUE(f.keeper->GetParams(f.ctx));
  const uint64_t one_read = f.Gas() - g0;
  ASSERT_GT(one_read, 0u);
  // Two rounds, because a getter that skipped the store on a repeat would cost less the second
  // time. Reusing decoded parameters does not change the gas, as the store is still read.
  for (int i = 0; i < 2; ++i) {
    const uint64_t before = f.Gas();
    ASSERT_TRUE(f.keeper->BondDenom(f.ctx));
    EXPECT_EQ(f.Gas() - before, one_read);
  }

  // A stored value that does not decode is the decoder's error.
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // Both bytes have the continuation bit set, so the first field tag is a varint that does not
  // end, and parsing fails. They also differ from the bytes decoded before, so the earlier good
  // parameters must not be returned.
  store->Set(st::ParamsKey, core::OptView("\xff\xff"));
  EXPECT_FALSE(f.keeper->GetParams(f.ctx));
  EXPECT_FALSE(f.keeper->MaxValidators(f.ctx));
}

}  // namespace
}  // namespace framework::x::staking::keeper
