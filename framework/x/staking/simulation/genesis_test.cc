// The random staking genesis and the parameter-update proposals, against
// the draws of the independent oracle (testdata/staking_sim_oracle.py).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/testutil/simsx/testing_test.h"
#include "framework/types/address_hash.h"
#include "framework/types/simulation/golden_test.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "framework/x/staking/simulation/simulation.h"
#include "framework/x/staking/simulation/testutil_test.h"

namespace framework::x::staking::simulation {
namespace {

namespace ft = ::framework::types;
using keeper::testutil::Fixture;
using keeper::testutil::PanicText;
using sim::testing::Join;

// One genesis run with everything it needs. The state points at the codec and the generator inside
// this same object, so a copied or moved run would still refer to the members of the first one.
struct GenesisRun {
  Fixture f;
  sim::Rand r;
  sim::SimulationState state;

  // The accounts come from a separate generator with a fixed seed. They are therefore the same in
  // each run, and the seeded generator is untouched when the genesis starts to draw.
  GenesisRun(int64_t seed, int64_t bonded, int accounts = 3) : r(seed) {
    sim::Rand keys(1);
    state.Accounts = sim::RandomAccounts(keys, accounts);
    state.Cdc = &f.cdc;
    state.Rand = &r;
    state.InitialStake = math::NewInt(1000);
    state.NumBonded = bonded;
    state.BondDenom = "stake";
  }
  st::GenesisState Run() {
    RandomizedGenState(state);
    st::GenesisState gs;
    // Reads the section back from its JSON, so the tests look at what a chain would load and not
    // at values still in memory.
    if (auto err = f.cdc.UnmarshalJSON(state.GenState.at("staking"), &gs)) throw errors::Panic(err);
    return gs;
  }
  // The oracle's fields: unbonding time, max validators, historical
  // entries, the three rates of each validator, the next Uint64.
  std::string Drawn(const st::GenesisState& gs) {
    std::vector<std::string> out{std::to_string(keeper::UnbondingTimeNanos(gs.params())),
                                 std::to_string(gs.params().max_validators()),
                                 std::to_string(gs.params().historical_entries())};
    for (const auto& pv : gs.validators()) {
      const auto v = st::Validator::FromProto(pv).value();
      const auto& c = v.Commission->CommissionRates;
      // Maximum rate, rate, maximum change: the order in which they are drawn, not the order of
      // the fields in the commission.
      for (const auto* d : {&c.MaxRate, &c.Rate, &c.MaxChangeRate}) out.push_back(d->String());
    }
    // The next number shows that the genesis drew exactly as often as the oracle, even where an
    // extra draw would leave no trace in the fields. It also advances the generator, so a second
    // call would give a different last value.
    out.push_back(std::to_string(r.Uint64()));
    return Join(out);
  }
};

TEST(StakingRandomGenesis, DrawsInOrderAndStakesEachValidator) {
  const auto oracle = testing::Oracle();
  GenesisRun g(42, 3);
  const st::GenesisState gs = g.Run();
  EXPECT_EQ(g.Drawn(gs), oracle.at("genesis seed=42 bonded=3"));
  // The unbonding time left in the state for others has to agree with the one in the section.
  EXPECT_EQ(g.state.UnbondTime, keeper::UnbondingTimeNanos(gs.params()));
  const auto& p = gs.params();
  EXPECT_EQ(p.max_entries(), 7u);
  EXPECT_EQ(p.bond_denom(), "stake");
  EXPECT_EQ(keeper::MinCommissionRateOf(p).value().String(), "0.000000000000000000");
  EXPECT_EQ(keeper::KeyRotationFeeOf(p).value().String(), "1000000stake");
  // The section describes a chain that has not started: no powers, no total and no export mark.
  EXPECT_EQ(gs.last_validator_powers_size(), 0);
  EXPECT_EQ(gs.last_total_power(), "");
  EXPECT_FALSE(gs.exported());
  ASSERT_EQ(gs.validators_size(), 3);
  ASSERT_EQ(gs.delegations_size(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto& acc = g.state.Accounts[static_cast<size_t>(i)];
    const auto v = st::Validator::FromProto(gs.validators(i)).value();
    EXPECT_EQ(*v.OperatorAddress, ft::ValAddress(acc.Address.Bytes()).String());
    EXPECT_EQ(v.Tokens.String(), "1000");
    EXPECT_EQ(v.DelegatorShares.String(), "1000.000000000000000000");
    // Validators start out unbonded although the state's count is called NumBonded.
    EXPECT_EQ(v.Status, st::Unbonded);
    EXPECT_FALSE(v.Jailed);
    EXPECT_EQ(v.Commission->UpdateTime, core::Time::Unix(0, 0));
    EXPECT_TRUE(*v.Description == st::Description{});
    EXPECT_EQ(gs.delegations(i).delegator_address(), acc.AddressBech32);
    EXPECT_EQ(gs.delegations(i).validator_address(), *v.OperatorAddress);
    // The shares field holds the decimal's own encoding, so it is compared with encoded bytes and
    // not with text.
    EXPECT_EQ(gs.delegations(i).shares(), math::LegacyNewDec(1000).Marshal());
  }
}

TEST(StakingRandomGenesis, OverridesAndCounts) {
  const auto oracle = testing::Oracle();
  {
    // An override draws nothing: the later draws start one step earlier.
    GenesisRun g(42, 3);
    // Overrides are JSON text by parameter name; this one replaces the draw for the maximum number
    // of validators.
    g.state.AppParams["max_validators"] = "3";
    EXPECT_EQ(g.Drawn(g.Run()), oracle.at("genesis seed=42 bonded=3 max_validators=3"));
  }
  {
    // With no validators the three parameters are still drawn, and the section is valid with both
    // lists empty.
    GenesisRun g(7, 0);
    const st::GenesisState gs = g.Run();
    EXPECT_EQ(gs.validators_size(), 0);
    EXPECT_EQ(gs.delegations_size(), 0);
    EXPECT_EQ(g.Drawn(gs), oracle.at("genesis seed=7 bonded=0"));
  }
  {
    // More validators than accounts is refused before any draw.
    GenesisRun g(42, 4);
    // A second generator with the same seed. If its first number equals the run's next one,
    // nothing was drawn before the refusal.
    sim::Rand ref(42);
    EXPECT_EQ(PanicText([&] { RandomizedGenState(g.state); }), "NumBonded 4 exceeds the 3 simulation accounts");
    EXPECT_EQ(g.r.Uint64(), ref.Uint64());
    EXPECT_FALSE(g.state.GenState.contains("staking"));
  }
  {
    GenesisRun g(42, 1);
    // A JSON string where an integer is expected: a malformed override must stop the run and not
    // quietly fall back to a draw.
    g.state.AppParams["unbonding_time"] = "\"x\"";
    EXPECT_NE(PanicText([&] { RandomizedGenState(g.state); }), "no panic");
  }
}

// The JSON of a fixed seed stays as committed: the draws above pin the
// numbers, this pins the rest of the section (keys, addresses, layout).
TEST(StakingRandomGenesis, GoldenJSON) {
  // Goes through GenerateGenesisState, the only test here that does not call RandomizedGenState
  // itself.
  GenesisRun g(42, 3);
  GenerateGenesisState(g.state);
  std::ifstream in(std::string(QV_STAKING_SIM_TESTDATA) + "/genesis_seed42.json");
  ASSERT_TRUE(in) << "missing golden";
  std::stringstream want;
  want << in.rdbuf();
  // Newlines at the end of the file are dropped because the marshaled section has none; the rest
  // must match byte for byte.
  std::string w = want.str();
  while (!w.empty() && w.back() == '\n') w.pop_back();
  EXPECT_EQ(g.state.GenState.at("staking"), w);
}

// The older form of the proposal draws all the parameters at random, the bond denomination
// included.
TEST(StakingProposalMsgs, LegacyStyle) {
  const auto oracle = testing::Oracle();
  const auto props = ProposalMsgs();
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0]->AppParamsKey(), "op_weight_msg_update_params");
  EXPECT_EQ(props[0]->DefaultWeight(), 100);
  Fixture f;
  sim::Rand r(9);
  // The function returns a general message; the cast gives null, and the next line fails, if it is
  // of another type.
  auto msg = std::dynamic_pointer_cast<const st::MsgUpdateParams>(props[0]->MsgSimulatorFn()(r, f.ctx, {}));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->authority(), "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");  // gov's module account
  const auto& p = msg->params();
  EXPECT_EQ(Join(std::vector<std::string>{p.bond_denom(), std::to_string(p.historical_entries()),
                                          std::to_string(p.max_entries()), std::to_string(p.max_validators()),
                                          std::to_string(keeper::UnbondingTimeNanos(p)),
                                          keeper::MinCommissionRateOf(p).value().String()}),
            oracle.at("update params seed=9"));
  // The fee's amount is fixed, but its denomination has to follow the randomly drawn one.
  EXPECT_EQ(keeper::KeyRotationFeeOf(p).value().String(), "1000000" + p.bond_denom());
  EXPECT_GT(keeper::UnbondingTimeNanos(p), 0);
}

// The factory form draws only the four numbers and leaves the other parameters at their defaults.
TEST(StakingProposalMsgs, FactoryStyle) {
  const auto oracle = testing::Oracle();
  simsx::testing::DataFixture f;
  f.r = sim::Rand(9);
  // The gov account has to be known to the module source, since the message's authority is looked
  // up there.
  f.modules->modules["gov"] = ft::AccAddress(ft::Module("gov"));
  auto data = f.Source();
  auto [signers, msg] = (*MsgUpdateParamsFactory())(f.store.ctx, data, f.reporter);
  EXPECT_FALSE(f.reporter.IsSkipped());
  // A module account has no key to sign with, so the factory names no signer for the proposal.
  EXPECT_TRUE(signers.empty());
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->authority(), "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");
  const auto& p = msg->params();
  EXPECT_EQ(Join(std::vector<uint64_t>{p.historical_entries(), p.max_entries(), p.max_validators(),
                                       static_cast<uint64_t>(keeper::UnbondingTimeNanos(p))}),
            oracle.at("update params factory seed=9"));
  // These three fields are the ones that the factory must not touch.
  const st::Params def = keeper::DefaultParams();
  EXPECT_EQ(p.bond_denom(), def.bond_denom());
  EXPECT_EQ(p.min_commission_rate(), def.min_commission_rate());
  EXPECT_EQ(p.key_rotation_fee().amount(), def.key_rotation_fee().amount());

  // Without a gov account: the skip, and still a message.
  simsx::testing::DataFixture none;
  auto noGov = none.Source();
  auto [s2, m2] = (*MsgUpdateParamsFactory())(none.store.ctx, noGov, none.reporter);
  // A missing account is told through the reporter alone. The message comes back with an empty
  // authority, so a caller has to look at the reporter and not at the pointer.
  EXPECT_EQ(none.reporter.Comment(), "unknown module account: gov");
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->authority(), "");

  testing::Weights weights;
  testing::Reg reg;
  ProposalMsgsX(weights, reg);
  // The weight is asked for under the short name, and the default of 100 is what gets registered.
  EXPECT_EQ(weights.asked, std::vector<std::string>{"msg_update_params"});
  EXPECT_EQ(reg.added, (std::vector<std::pair<uint32_t, std::string>>{{100, "halvoro.staking.v1beta1.MsgUpdateParams"}}));
}

}  // namespace
}  // namespace framework::x::staking::simulation
