/*
 * Draws random epochs from the simulation's generator and stores them, encoded as JSON, in the
 * genesis section under the module's name. The sequence of draws decides the result for a given
 * seed, so adding or moving one changes every later value taken from the same generator.
 */
#include "framework/x/epochs/simulation/genesis.h"

#include <string>

#include "framework/codec/codec.h"
#include "framework/errors/panic.h"

namespace framework::x::epochs::simulation {

std::vector<types::EpochInfo> RandomizedEpochs(framework::types::simulation::Rand& r) {
  const int64_t n = r.Intn(11);
  std::vector<types::EpochInfo> out;
  for (int64_t i = 0; i < n; ++i) {
    types::EpochInfo e;
    e.set_identifier("identifier-" + std::to_string(i));
    // The added 1 turns a draw of 0 into one hour; a zero duration would fail genesis validation.
    e.mutable_duration()->set_seconds((r.Intn(168) + 1) * 3600);
    types::TimeToProto(core::Time(), e.mutable_start_time());
    types::TimeToProto(core::Time(), e.mutable_current_epoch_start_time());
    out.push_back(std::move(e));
  }
  return out;
}

void RandomizedGenState(framework::types::simulation::SimulationState& state) {
  types::GenesisState gs;
  for (auto& e : RandomizedEpochs(*state.Rand)) *gs.add_epochs() = std::move(e);
  auto json = state.Cdc->MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  state.GenState[std::string(types::ModuleName)] = std::move(*json);
}

}  // namespace framework::x::epochs::simulation
