/*
 * Supplies the simulator with the module's default genesis as JSON and a weighted print-job
 * operation that picks a creator but ends as a no-op, touching neither the app nor the context.
 */
#include "x/quorvane/simulation/simulation.h"

#include <string>

#include "framework/codec/codec.h"
#include "framework/errors/panic.h"
#include "framework/x/simulation/operations.h"
#include "framework/types/simulation/rand_util.h"
#include "quorvane/quorvane/v1/tx.pb.h"
#include "x/quorvane/types/types.h"

namespace x::quorvane::simulation {

void GenerateGenesisState(sim::SimulationState& state) {
  types::GenesisState gs = types::DefaultGenesis();
  auto json = state.Cdc->MarshalJSON(&gs);
  if (!json) throw framework::errors::Panic(json.error());
  state.GenState[std::string(types::ModuleName)] = std::move(*json);
}

std::vector<std::shared_ptr<sim::WeightedOperation>> WeightedOperations(const sim::AppParams& appParams) {
  int64_t weight = DefaultWeightMsgCreatePrintJob;
  sim::Rand unused(0);
  // The weight is preset and the fallback callback is empty, so a missing key leaves 100 and draws
  // nothing; an override of "7" gives 7.
  appParams.GetOrGenerate<int64_t>(OpWeightMsgCreatePrintJob, &weight, unused, [](sim::Rand&) {});
  return {framework::x::simulation::NewWeightedOperation(static_cast<int>(weight), SimulateMsgCreatePrintJob())};
}

sim::Operation SimulateMsgCreatePrintJob() {
  return [](sim::Rand& r, framework::baseapp::BaseApp& /*app*/, const framework::types::Context& /*ctx*/,
            const std::vector<sim::Account>& accs, const std::string& /*chainID*/) -> sim::OperationResult {
    ::quorvane::quorvane::v1::MsgCreatePrintJob msg;
    // This draw advances the shared generator, so removing it would shift the random choices of
    // whatever runs next.
    msg.set_creator(sim::RandomAcc(r, accs).first.AddressBech32);
    return {sim::NoOpMsg(std::string(types::ModuleName), "/" + std::string(msg.GetDescriptor()->full_name()),
                         "CreatePrintJob simulation not implemented"),
            {},
            {}};
  };
}

}  // namespace x::quorvane::simulation
