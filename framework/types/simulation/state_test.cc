// The simulation manager: which modules take part, in which order, and how
// the shared state and the source pass from module to module.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/types/simulation/state.h"

namespace framework::types::simulation {
namespace {

using Log = std::vector<std::string>;

class PlainModule : public ::core::appmodule::AppModule {
 public:
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
};

struct NamedOp final : WeightedOperation {
  explicit NamedOp(int w) : w(w) {}
  int w;
  int Weight() const override { return w; }
  Operation Op() const override { return {}; }
};

struct NamedProposal final : WeightedProposalMsg {
  explicit NamedProposal(std::string k) : key(std::move(k)) {}
  std::string key;
  std::string AppParamsKey() const override { return key; }
  int DefaultWeight() const override { return 1; }
  ::framework::types::simulation::MsgSimulatorFn MsgSimulatorFn() const override { return {}; }
};

// Takes part: writes one draw into its genesis section, logs every call.
class SimModule : public PlainModule, public AppModuleSimulation, public HasProposalMsgs {
 public:
  SimModule(std::string name, Log* log, bool proposals = true) : name_(std::move(name)), log_(log), proposals_(proposals) {}
  void GenerateGenesisState(SimulationState& s) override {
    log_->push_back("genesis " + name_);
    s.GenState[name_] = std::to_string(s.Rand->Intn(1000));
  }
  void RegisterStoreDecoder(StoreDecoderRegistry& reg) override {
    log_->push_back("decoder " + name_);
    reg["shared"] = [n = name_](const KVPair&, const KVPair&) -> errors::Result<std::string> { return n; };
    reg[name_] = reg["shared"];
  }
  std::vector<std::shared_ptr<WeightedOperation>> WeightedOperations(SimulationState s) override {
    s.GenState["mutated"] = "yes";  // a copy: never seen by the caller
    return {std::make_shared<NamedOp>(static_cast<int>(name_.size()))};
  }
  std::vector<std::shared_ptr<WeightedProposalMsg>> ProposalMsgs(SimulationState) override {
    if (!proposals_) return {};
    return {std::make_shared<NamedProposal>("p_" + name_)};
  }

 private:
  std::string name_;
  Log* log_;
  bool proposals_;
};

// An override that is not a module at all.
class OverrideSim final : public AppModuleSimulation {
 public:
  explicit OverrideSim(Log* log) : log_(log) {}
  void GenerateGenesisState(SimulationState& s) override {
    log_->push_back("genesis override");
    s.GenState["plain"] = std::to_string(s.Rand->Intn(1000));
  }
  void RegisterStoreDecoder(StoreDecoderRegistry&) override { log_->push_back("decoder override"); }
  std::vector<std::shared_ptr<WeightedOperation>> WeightedOperations(SimulationState) override { return {}; }

 private:
  Log* log_;
};

TEST(SimManager, ModulesInNameOrderWithOverrides) {
  Log log;
  std::map<std::string, std::shared_ptr<::core::appmodule::AppModule>> modules = {
      {"zeta", std::make_shared<SimModule>("zeta", &log)},
      {"alpha", std::make_shared<SimModule>("alpha", &log, false)},
      {"plain", std::make_shared<PlainModule>()},  // takes no part of its own
      {"skipped", std::make_shared<PlainModule>()},
  };
  std::map<std::string, std::shared_ptr<AppModuleSimulation>> overrides = {
      {"plain", std::make_shared<OverrideSim>(&log)},
      {"orphan", std::make_shared<OverrideSim>(&log)},  // not a module name: ignored
  };
  auto sm = NewSimulationManagerFromAppModules(modules, overrides);
  ASSERT_EQ(sm.Modules.size(), 3u);
  EXPECT_TRUE(sm.StoreDecoders.empty());

  sm.RegisterStoreDecoders();
  EXPECT_EQ(log, (Log{"decoder alpha", "decoder override", "decoder zeta"}));
  // The later module's entry replaces the earlier one.
  EXPECT_EQ(*sm.StoreDecoders.at("shared")({}, {}), "zeta");
  EXPECT_EQ(sm.StoreDecoders.size(), 3u);

  // One shared state: the source advances alpha, then override, then zeta.
  log.clear();
  Rand r(42), ref(42);
  SimulationState state;
  state.Rand = &r;
  sm.GenerateGenesisStates(state);
  EXPECT_EQ(log, (Log{"genesis alpha", "genesis override", "genesis zeta"}));
  EXPECT_EQ(state.GenState.at("alpha"), std::to_string(ref.Intn(1000)));
  EXPECT_EQ(state.GenState.at("plain"), std::to_string(ref.Intn(1000)));
  EXPECT_EQ(state.GenState.at("zeta"), std::to_string(ref.Intn(1000)));

  auto ops = sm.WeightedOperations(state);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0]->Weight(), 5);  // alpha, then zeta; the override gives none
  EXPECT_EQ(ops[1]->Weight(), 4);
  EXPECT_EQ(state.GenState.count("mutated"), 0u);

  auto props = sm.GetProposalMsgs(state);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0]->AppParamsKey(), "p_zeta");
  EXPECT_TRUE(sm.GetProposalContents(state).empty());
}

}  // namespace
}  // namespace framework::types::simulation
