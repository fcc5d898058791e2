// The chain module in the randomised simulation: its default genesis
// section and one weighted operation that builds a print job and delivers
// nothing.
#ifndef X_QUORVANE_SIMULATION_SIMULATION_H_
#define X_QUORVANE_SIMULATION_SIMULATION_H_

#include <memory>
#include <vector>

#include "framework/types/simulation/state.h"
#include "framework/types/simulation/types.h"

namespace x::quorvane::simulation {

namespace sim = ::framework::types::simulation;

inline constexpr char OpWeightMsgCreatePrintJob[] = "op_weight_msg_quorvane";
inline constexpr int DefaultWeightMsgCreatePrintJob = 100;

// The JSON of the default section under "quorvane"; no draw.
void GenerateGenesisState(sim::SimulationState& state);
// The print-job operation, weighted by the parameter's override or 100.
std::vector<std::shared_ptr<sim::WeightedOperation>> WeightedOperations(const sim::AppParams& appParams);
// One RandomAcc draw for the creator; the answer is the no-op "CreatePrintJob
// simulation not implemented" with no error.
sim::Operation SimulateMsgCreatePrintJob();

}  // namespace x::quorvane::simulation

#endif  // X_QUORVANE_SIMULATION_SIMULATION_H_
