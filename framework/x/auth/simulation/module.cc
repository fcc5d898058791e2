/*
 * Adapts the free functions of this namespace to the simulation manager's interface, adding only
 * the two things they need from outside: the keeper, whose schema feeds the store decoder, and the
 * genesis accounts function.
 */
#include "framework/x/auth/simulation/module.h"

namespace framework::x::auth::simulation {

// The default is filled in here because calling an empty std::function throws
// std::bad_function_call.
ModuleSimulation::ModuleSimulation(std::shared_ptr<const keeper::AccountKeeper> keeper,
                                   RandomGenesisAccountsFn randGenAccountsFn)
    : keeper_(std::move(keeper)),
      randGenAccountsFn_(randGenAccountsFn ? std::move(randGenAccountsFn) : RandomGenesisAccountsFn(RandomGenesisAccounts)) {}

void ModuleSimulation::GenerateGenesisState(simtypes::SimulationState& state) {
  RandomizedGenState(state, randGenAccountsFn_);
}

void ModuleSimulation::RegisterStoreDecoder(simtypes::StoreDecoderRegistry& registry) {
  // The namespace qualifier is needed: the bare name would find this member function first and
  // hide the free one.
  simulation::RegisterStoreDecoder(registry, keeper_->Schema());
}

std::vector<std::shared_ptr<simtypes::WeightedOperation>> ModuleSimulation::WeightedOperations(
    simtypes::SimulationState state) {
  return simulation::WeightedOperations(state);
}

std::vector<std::shared_ptr<simtypes::WeightedProposalMsg>> ModuleSimulation::ProposalMsgs(
    simtypes::SimulationState state) {
  return simulation::ProposalMsgs(state);
}

void ModuleSimulation::ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg) const {
  simulation::ProposalMsgsX(weights, reg);
}

}  // namespace framework::x::auth::simulation
