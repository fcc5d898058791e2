// The parameters' defaults, the community-tax checks and the genesis checks.
#include "framework/x/distribution/types/params.h"

#include "framework/x/distribution/types/genesis.h"

#include <gtest/gtest.h>

#include "framework/core/hex.h"
#include "framework/x/distribution/types/testutil_test.h"

namespace framework::x::distribution::types {
namespace {

// The wanted hex is column 2 of row 5 in the "value" vectors. The row is picked by position, so
// inserting or reordering rows before it changes what is compared.
TEST(DistributionParams, DefaultsEncodeAsTheVector) {
  const Params p = DefaultParams();
  EXPECT_EQ(core::HexLower(p.SerializeAsString()), testutil::Vectors("value")[5][2]);
  EXPECT_FALSE(ValidateBasic(p));
  EXPECT_FALSE(ValidateGenesis(DefaultGenesisState()));
}

TEST(DistributionParams, CommunityTaxChecks) {
  struct Case {
    std::string tax;  // decimal text; "" for absent
    std::string err;
  };
  // Both ends of the range, 0 and 1, are accepted. The last case exceeds 1 by 10^-18, the smallest
  // step the decimal can hold, so rounding anywhere on the way would hide the error.
  const Case cases[] = {
      {"", "community tax must be not nil"},
      {"0", ""},
      {"1", ""},
      {"0.5", ""},
      {"-0.1", "community tax must be positive: -0.100000000000000000"},
      {"1.000000000000000001", "community tax too large: 1.000000000000000001"},
  };
  for (const auto& c : cases) {
    Params p = DefaultParams();
    // The absent value is set directly as an empty text, which DecFromWire reads as nil; the other
    // texts are parsed and scaled first.
    p.set_community_tax(c.tax.empty() ? "" : DecToWire(math::LegacyMustNewDecFromStr(c.tax)));
    // The deprecated fields are not looked at here.
    p.set_base_proposer_reward(DecToWire(math::LegacyOneDec()));
    errors::Error err = ValidateBasic(p);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.tax;
  }
}

TEST(DistributionParams, GenesisPools) {
  struct Case {
    const char* amount;
    std::string err;
  };
  // A zero coin passes because the pool check refuses negative amounts only. The error prints the
  // amount with all 18 decimals, followed by the denomination.
  const Case cases[] = {
      {"0", ""},
      {"5", ""},
      {"-5", "negative CommunityPool in distribution fee pool, is -5.000000000000000000stake"},
  };
  for (const auto& c : cases) {
    GenesisState gs = DefaultGenesisState();
    auto* coin = gs.mutable_fee_pool()->add_community_pool();
    coin->set_denom("stake");
    coin->set_amount(DecToWire(math::LegacyMustNewDecFromStr(c.amount)));
    errors::Error err = ValidateGenesis(gs);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.amount;
  }
  // The pool is empty and valid here, so the error shows that ValidateGenesis also checks the
  // parameters and passes their message on unchanged.
  GenesisState bad_tax = DefaultGenesisState();
  bad_tax.mutable_params()->set_community_tax(DecToWire(math::LegacyNewDec(2)));
  EXPECT_EQ(ValidateGenesis(bad_tax).Message(), "community tax too large: 2.000000000000000000");
}

TEST(DistributionParams, NewGenesisStateFromItsParts) {
  gpb::ValidatorSlashEventRecord ev;
  ev.set_height(10);
  gpb::DelegatorWithdrawInfo wd;
  wd.set_delegator_address("d1");
  const framework::types::ConsAddress cons(core::Bytes(20, '\x07'));
  // Arguments are positional: the withdraw infos are third, the previous proposer fourth and the
  // slash events last. The values "d1" and 10 are read back below to show that each record reached
  // its field.
  const GenesisState gs =
      NewGenesisState(DefaultParams(), FeePool(), {wd}, cons, {}, {}, {}, {}, {}, {ev});
  EXPECT_EQ(gs.previous_proposer(), cons.String());
  EXPECT_EQ(gs.delegator_withdraw_infos(0).delegator_address(), "d1");
  EXPECT_EQ(gs.validator_slash_events(0).height(), 10u);
  EXPECT_FALSE(ValidateGenesis(gs));
  // The empty address is the empty text.
  EXPECT_EQ(NewGenesisState(DefaultParams(), FeePool(), {}, {}, {}, {}, {}, {}, {}, {}).previous_proposer(), "");
}

}  // namespace
}  // namespace framework::x::distribution::types
