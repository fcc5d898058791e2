// What a module implements to take part in the randomised simulation, the
// state it is handed to write random genesis, and the simulation manager
// that visits the taking-part modules in a fixed order.
#ifndef FRAMEWORK_TYPES_SIMULATION_STATE_H_
#define FRAMEWORK_TYPES_SIMULATION_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/appmodule/appmodule.h"
#include "framework/core/time.h"
#include "framework/math/int.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/types.h"

namespace framework::codec {
class JSONCodec;
}  // namespace framework::codec

namespace framework::x::auth::tx {
class TxConfig;
}  // namespace framework::x::auth::tx

namespace framework::types::simulation {

// The input of random genesis generation. Copies share the source, the codec
// and the transaction configuration, none of which they own: the driver
// keeps them alive for the run.
struct SimulationState {
  simulation::AppParams AppParams;
  const codec::JSONCodec* Cdc = nullptr;
  const x::auth::tx::TxConfig* TxConfig = nullptr;
  simulation::Rand* Rand = nullptr;
  // Module name to its genesis section.
  std::map<std::string, std::string> GenState;
  std::vector<Account> Accounts;
  math::Int InitialStake = math::ZeroInt();
  int64_t NumBonded = 0;
  std::string BondDenom;
  core::Time GenTimestamp;
  int64_t UnbondTime = 0;  // nanoseconds
  std::vector<std::shared_ptr<simulation::LegacyParamChange>> LegacyParamChange;
  std::vector<std::shared_ptr<WeightedProposalContent>> LegacyProposalContents;
  std::vector<std::shared_ptr<WeightedProposalMsg>> ProposalMsgs;
};

class AppModuleSimulation {
 public:
  virtual ~AppModuleSimulation() = default;
  // Writes the module's section into state.GenState.
  virtual void GenerateGenesisState(SimulationState& state) = 0;
  virtual void RegisterStoreDecoder(StoreDecoderRegistry& registry) = 0;
  virtual std::vector<std::shared_ptr<WeightedOperation>> WeightedOperations(SimulationState state) = 0;
};

class HasProposalContents {
 public:
  virtual ~HasProposalContents() = default;
  virtual std::vector<std::shared_ptr<WeightedProposalContent>> ProposalContents(SimulationState state) = 0;
};

class HasProposalMsgs {
 public:
  virtual ~HasProposalMsgs() = default;
  virtual std::vector<std::shared_ptr<WeightedProposalMsg>> ProposalMsgs(SimulationState state) = 0;
};

class SimulationManager {
 public:
  // In ascending name order.
  std::vector<std::shared_ptr<AppModuleSimulation>> Modules;
  // Empty at construction; filled by RegisterStoreDecoders.
  StoreDecoderRegistry StoreDecoders;

  std::vector<std::shared_ptr<WeightedProposalContent>> GetProposalContents(const SimulationState& state) const;
  std::vector<std::shared_ptr<WeightedProposalMsg>> GetProposalMsgs(const SimulationState& state) const;
  // A later module writing the same store name replaces the earlier entry.
  void RegisterStoreDecoders();
  // One shared state: the source advances from module to module in order.
  void GenerateGenesisStates(SimulationState& state) const;
  std::vector<std::shared_ptr<WeightedOperation>> WeightedOperations(const SimulationState& state) const;
};

// The names of `modules` in ascending byte order; for each, the override when
// there is one, else the module when it takes part, else nothing. Names only
// in `overrides` are ignored.
SimulationManager NewSimulationManagerFromAppModules(
    const std::map<std::string, std::shared_ptr<::core::appmodule::AppModule>>& modules,
    const std::map<std::string, std::shared_ptr<AppModuleSimulation>>& overrides);

}  // namespace framework::types::simulation

#endif  // FRAMEWORK_TYPES_SIMULATION_STATE_H_
