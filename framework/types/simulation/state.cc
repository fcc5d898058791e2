/*
 * Selects the modules that take part in a simulation and gathers what they supply.
 * NewSimulationManagerFromAppModules fixes the order of Modules, and each later pass walks it from
 * front to back. The list getters share Concat, which joins the modules' answers, while the
 * genesis and decoder passes let each module write into one shared object.
 */
#include "framework/types/simulation/state.h"

#include <utility>

namespace framework::types::simulation {

namespace {

// The lists of every module with capability I, concatenated in module order.
template <typename I, typename Get>
auto Concat(const std::vector<std::shared_ptr<AppModuleSimulation>>& modules, Get get) {
  decltype(get(std::declval<I&>())) out;
  for (const auto& m : modules) {
    // A cast across to an interface that AppModuleSimulation does not derive from; it gives null
    // for a module lacking it, which is then skipped.
    if (auto* p = dynamic_cast<I*>(m.get())) {
      for (auto& v : get(*p)) out.push_back(std::move(v));
    }
  }
  return out;
}

}  // namespace

std::vector<std::shared_ptr<WeightedProposalContent>> SimulationManager::GetProposalContents(
    const SimulationState& state) const {
  // The module method takes its state by value, so each module works on its own copy.
  return Concat<HasProposalContents>(Modules, [&](HasProposalContents& m) { return m.ProposalContents(state); });
}

std::vector<std::shared_ptr<WeightedProposalMsg>> SimulationManager::GetProposalMsgs(
    const SimulationState& state) const {
  return Concat<HasProposalMsgs>(Modules, [&](HasProposalMsgs& m) { return m.ProposalMsgs(state); });
}

void SimulationManager::RegisterStoreDecoders() {
  for (const auto& m : Modules) m->RegisterStoreDecoder(StoreDecoders);
}

void SimulationManager::GenerateGenesisStates(SimulationState& state) const {
  for (const auto& m : Modules) m->GenerateGenesisState(state);
}

std::vector<std::shared_ptr<WeightedOperation>> SimulationManager::WeightedOperations(
    const SimulationState& state) const {
  return Concat<AppModuleSimulation>(Modules, [&](AppModuleSimulation& m) { return m.WeightedOperations(state); });
}

SimulationManager NewSimulationManagerFromAppModules(
    const std::map<std::string, std::shared_ptr<::core::appmodule::AppModule>>& modules,
    const std::map<std::string, std::shared_ptr<AppModuleSimulation>>& overrides) {
  SimulationManager sm;
  // std::map already iterates in ascending byte order of the names.
  for (const auto& [name, module] : modules) {
    // Overrides are looked up before the cast below, so one can stand in for a module that takes
    // no part itself.
    if (auto it = overrides.find(name); it != overrides.end()) {
      sm.Modules.push_back(it->second);
      continue;
    }
    if (auto sim = std::dynamic_pointer_cast<AppModuleSimulation>(module)) sm.Modules.push_back(std::move(sim));
  }
  return sm;
}

}  // namespace framework::types::simulation
