// The accounts module's part in a simulation as one object: what the
// application gives the simulation manager as its "auth" entry, and what
// the module object forwards its own simulation methods to.
#ifndef FRAMEWORK_X_AUTH_SIMULATION_MODULE_H_
#define FRAMEWORK_X_AUTH_SIMULATION_MODULE_H_

#include <memory>
#include <vector>

#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/simulation/genesis.h"
#include "framework/x/auth/simulation/proposals.h"

namespace framework::x::auth::simulation {

class ModuleSimulation final : public simtypes::AppModuleSimulation, public simtypes::HasProposalMsgs {
 public:
  // The keeper's collections feed the store decoder; randGenAccountsFn makes
  // the genesis accounts (RandomGenesisAccounts when empty).
  explicit ModuleSimulation(std::shared_ptr<const keeper::AccountKeeper> keeper,
                            RandomGenesisAccountsFn randGenAccountsFn = {});

  void GenerateGenesisState(simtypes::SimulationState& state) override;
  void RegisterStoreDecoder(simtypes::StoreDecoderRegistry& registry) override;
  std::vector<std::shared_ptr<simtypes::WeightedOperation>> WeightedOperations(
      simtypes::SimulationState state) override;
  std::vector<std::shared_ptr<simtypes::WeightedProposalMsg>> ProposalMsgs(simtypes::SimulationState state) override;
  void ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg) const;

 private:
  std::shared_ptr<const keeper::AccountKeeper> keeper_;
  RandomGenesisAccountsFn randGenAccountsFn_;
};

}  // namespace framework::x::auth::simulation

#endif  // FRAMEWORK_X_AUTH_SIMULATION_MODULE_H_
