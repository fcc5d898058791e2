// The accounts module's simulation object as the manager's "auth" entry.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "framework/types/simulation/state.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/auth/simulation/module.h"
#include "framework/x/auth/simulation/testing_test.h"

namespace framework::x::auth::simulation {
namespace {

// Has no simulation methods, so it shows what the manager does with a module that offers none.
class PlainModule final : public ::core::appmodule::AppModule {
 public:
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
};

TEST(AuthSimulation, ManagerEntry) {
  ante::testutil::Env env;
  // "auth" is a plain module too, and gets its simulation only from the override list. "bank" has
  // no override and is left out, hence the single entry expected below.
  auto sm = simtypes::NewSimulationManagerFromAppModules(
      {{"auth", std::make_shared<PlainModule>()}, {"bank", std::make_shared<PlainModule>()}},
      {{"auth", std::make_shared<ModuleSimulation>(env.Keeper)}});
  ASSERT_EQ(sm.Modules.size(), 1u);
  sm.RegisterStoreDecoders();
  EXPECT_EQ(sm.StoreDecoders.count("acc"), 1u);

  codec::ProtoCodec cdc = testing::Codec();
  // The accounts come from a fresh generator with seed 5 on each call, so two states hold the same
  // accounts and the caller's generator is not advanced.
  auto state = [&](simtypes::Rand* r) {
    simtypes::SimulationState s;
    simtypes::Rand keys(5);
    s.Accounts = simtypes::RandomAccounts(keys, 6);
    s.Rand = r;
    s.Cdc = &cdc;
    s.NumBonded = 1;
    s.InitialStake = math::NewInt(5000);
    s.BondDenom = "stake";
    s.GenTimestamp = core::Time::Unix(1700000000, 0);
    return s;
  };
  // Two generators with one seed are needed, as a shared one would already have moved on when the
  // second genesis is drawn.
  simtypes::Rand a(7), b(7);
  auto viaManager = state(&a);
  sm.GenerateGenesisStates(viaManager);
  auto direct = state(&b);
  RandomizedGenState(direct, RandomGenesisAccounts);
  // Equal JSON shows that the manager's path adds no draws and that the constructor's default
  // accounts function is RandomGenesisAccounts.
  EXPECT_EQ(viaManager.GenState.at("auth"), direct.GenState.at("auth"));

  auto props = sm.GetProposalMsgs(viaManager);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0]->AppParamsKey(), "op_weight_msg_update_params");
  EXPECT_TRUE(sm.WeightedOperations(viaManager).empty());
}

}  // namespace
}  // namespace framework::x::auth::simulation
