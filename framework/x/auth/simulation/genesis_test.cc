// Random genesis of the accounts module against the Python oracle
// (testdata/auth_sim_oracle.py): parameters, account kinds, overrides and
// the cases where no vesting account can be made.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/types/simulation/golden_test.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/simulation/genesis.h"
#include "framework/x/auth/simulation/testing_test.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "framework/x/auth/vesting/types/vesting.h"

namespace framework::x::auth::simulation {
namespace {

namespace vt = ::framework::x::auth::vesting::types;
using simtypes::testing::Join;

const std::map<std::string, std::string>& Golden() {
  static const auto g = simtypes::testing::ReadGolden(std::string(QV_AUTH_SIM_TESTDATA) + "/auth_sim_oracle.txt");
  return g;
}

std::string Describe(const types::GenesisAccountPtr& a) {
  if (auto* c = dynamic_cast<const vt::ContinuousVestingAccount*>(a.get())) {
    return "continuous:" + c->OriginalVesting().String() + ":" + std::to_string(c->GetStartTime()) + ":" +
           std::to_string(c->EndTime());
  }
  if (auto* d = dynamic_cast<const vt::DelayedVestingAccount*>(a.get())) {
    return "delayed:" + d->OriginalVesting().String() + ":" + std::to_string(d->EndTime());
  }
  EXPECT_NE(dynamic_cast<const types::BaseAccount*>(a.get()), nullptr);
  return "base";
}

struct GenesisRun {
  simtypes::Rand r;
  codec::ProtoCodec cdc = testing::Codec();
  simtypes::SimulationState state;
  types::GenesisAccounts accounts;

  GenesisRun(int64_t seed, int64_t stake, simtypes::AppParams params = {}, int64_t bonded = 3) : r(seed) {
    simtypes::Rand keys(5);
    state.Accounts = simtypes::RandomAccounts(keys, 12);
    state.Rand = &r;
    state.Cdc = &cdc;
    state.AppParams = std::move(params);
    state.NumBonded = bonded;
    state.InitialStake = math::NewInt(stake);
    state.BondDenom = "stake";
    state.GenTimestamp = core::Time::Unix(1700000000, 0);
    RandomizedGenState(state, [this](simtypes::SimulationState& s) {
      accounts = RandomGenesisAccounts(s);
      return accounts;
    });
  }
  std::string Params() const {
    auto gs = types::UnmarshalGenesisJSON(cdc, state.GenState.at("auth"));
    EXPECT_TRUE(gs.has_value()) << gs.error().Message();
    const types::Params& p = gs->Params;
    return Join(std::vector<uint64_t>{p.MaxMemoCharacters, p.TxSigLimit, p.TxSizeCostPerByte, p.SigVerifyCostED25519,
                                      p.SigVerifyCostSecp256k1, p.SigVerifyCostMlDsa65});
  }
  std::string Kinds() const {
    std::vector<std::string> v;
    for (const auto& a : accounts) v.push_back(Describe(a));
    return Join(v);
  }
};

TEST(AuthSimulation, GenesisMatchesOracle) {
  for (int64_t seed : {101, 202}) {
    GenesisRun run(seed, 1000000);
    const std::string s = std::to_string(seed);
    EXPECT_EQ(run.Params(), Golden().at("params seed=" + s));
    EXPECT_EQ(run.Kinds(), Golden().at("accounts seed=" + s + " n=12 bonded=3 stake=1000000"));
    // One account per simulation account, in order; the section validates.
    ASSERT_EQ(run.accounts.size(), run.state.Accounts.size());
    for (size_t i = 0; i < run.accounts.size(); ++i) {
      EXPECT_EQ(run.accounts[i]->GetAddress().String(), run.state.Accounts[i].AddressBech32);
      EXPECT_EQ(run.accounts[i]->GetPubKey(), nullptr);
      EXPECT_EQ(run.accounts[i]->GetAccountNumber(), 0u);
    }
    auto gs = types::UnmarshalGenesisJSON(run.cdc, run.state.GenState.at("auth"));
    ASSERT_TRUE(gs.has_value());
    EXPECT_FALSE(types::ValidateGenesis(*gs)) << types::ValidateGenesis(*gs).Message();
    EXPECT_EQ(gs->Accounts.size(), 12u);
  }
  // Two runs from one seed: the same bytes; another seed: others.
  EXPECT_EQ(GenesisRun(101, 1000000).state.GenState.at("auth"), GenesisRun(101, 1000000).state.GenState.at("auth"));
  EXPECT_NE(GenesisRun(101, 1000000).state.GenState.at("auth"), GenesisRun(202, 1000000).state.GenState.at("auth"));
}

TEST(AuthSimulation, OverridesAndUnvestableStakes) {
  // A parameter given as JSON is used as it is; later draws shift by one.
  GenesisRun over(101, 1000000, simtypes::AppParams{{"tx_sig_limit", "9"}});
  EXPECT_EQ(over.Params(), Golden().at("params seed=101 tx_sig_limit=9"));
  EXPECT_EQ(over.Kinds(), Golden().at("accounts seed=101 tx_sig_limit=9 n=12 bonded=3 stake=1000000"));

  // A stake that cannot be drawn from (0), or only gives 0 (1): base
  // accounts, and no draws past the deciding one.
  struct Case {
    int64_t stake;
    std::string accounts, after;
  };
  for (const auto& c : std::vector<Case>{{0, "accounts seed=101 n=12 bonded=3 stake=0", "after seed=101 stake=0 intn 1000"},
                                         {1, "accounts seed=101 n=12 bonded=3 stake=1", "after seed=101 stake=1 intn 1000"}}) {
    GenesisRun run(101, c.stake);
    EXPECT_EQ(run.Kinds(), Golden().at(c.accounts)) << c.stake;
    EXPECT_EQ(std::to_string(run.r.Intn(1000)), Golden().at(c.after)) << c.stake;
  }

  // Every index up to and including NumBonded is a plain account and draws
  // nothing: with all bonded, only the six parameters are drawn.
  GenesisRun bonded(101, 1000000, {}, 11);
  for (const auto& a : bonded.accounts) EXPECT_EQ(Describe(a), "base");
  simtypes::Rand replay(101);
  GenMaxMemoChars(replay);
  GenTxSigLimit(replay);
  GenTxSizeCostPerByte(replay);
  GenSigVerifyCost(replay);
  GenSigVerifyCost(replay);
  GenSigVerifyCost(replay);
  EXPECT_EQ(bonded.r.Uint64(), replay.Uint64());
}

}  // namespace
}  // namespace framework::x::auth::simulation
