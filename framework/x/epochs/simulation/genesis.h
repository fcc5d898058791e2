// The epochs' random genesis: up to ten epochs "identifier-<i>" of one to
// 168 hours, everything else zero (genesis import gives them the genesis
// time).
#ifndef FRAMEWORK_X_EPOCHS_SIMULATION_GENESIS_H_
#define FRAMEWORK_X_EPOCHS_SIMULATION_GENESIS_H_

#include <vector>

#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/state.h"
#include "framework/x/epochs/types/types.h"

namespace framework::x::epochs::simulation {

// One draw below 11 for the count, then one below 168 per epoch.
std::vector<types::EpochInfo> RandomizedEpochs(framework::types::simulation::Rand& r);
// The section under "epochs"; an encoding failure panics.
void RandomizedGenState(framework::types::simulation::SimulationState& state);

}  // namespace framework::x::epochs::simulation

#endif  // FRAMEWORK_X_EPOCHS_SIMULATION_GENESIS_H_
