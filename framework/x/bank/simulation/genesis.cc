/*
 * Fills the bank's part of a random genesis state. The only random choice is the send-enabled
 * entry; balances and supply are computed from the accounts, the initial stake and the bonded
 * count in the simulation state. The finished message is marshalled to JSON and stored for the
 * application's genesis.
 */
#include <string>
#include <vector>

#include "framework/codec/codec.h"
#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/x/bank/simulation/simulation.h"
#include "framework/x/bank/types/genesis.h"

namespace framework::x::bank::simulation {

std::vector<types::SendEnabled> RandomGenesisSendEnabled(sim::Rand& r, const std::string& bondDenom) {
  // The second draw happens only when the first is below 60. That gives an enabled entry in 45 of
  // 100 cases, a disabled one in 15 and none in 40.
  if (r.Intn(100) >= 60) return {};
  const bool enabled = r.Intn(100) < 75;
  return {types::NewSendEnabled(bondDenom, enabled)};
}

std::vector<types::Balance> RandomGenesisBalances(const sim::SimulationState& state) {
  std::vector<types::Balance> out;
  out.reserve(state.Accounts.size());
  for (const auto& acc : state.Accounts) {
    out.emplace_back(acc.AddressBech32, framework::types::NewCoins(framework::types::NewCoin(state.BondDenom, state.InitialStake)));
  }
  return out;
}

void RandomizedGenState(sim::SimulationState& state) {
  std::vector<types::SendEnabled> sendEnabled = RandomGenesisSendEnabled(*state.Rand, state.BondDenom);
  // Supply exceeds the sum of the balances by the bonded stake: 3 accounts, 2 bonded and a stake
  // of 100 give a supply of 500 against balances of 300.
  const math::Int total = state.InitialStake.Mul(
      math::NewInt(static_cast<int64_t>(state.Accounts.size()) + state.NumBonded));

  types::GenesisState gs;
  types::Params params = types::DefaultParams();
  params.set_default_send_enabled(true);
  // The drawn entries go into the genesis state's own list further down, so the list inside the
  // parameters is left empty.
  params.clear_send_enabled();
  *gs.mutable_params() = params;
  types::BalancesToProto(RandomGenesisBalances(state), gs);
  framework::types::CoinsToProto(framework::types::NewCoins(framework::types::NewCoin(state.BondDenom, total)),
                                 gs.mutable_supply());
  for (auto& se : sendEnabled) *gs.add_send_enabled() = std::move(se);

  auto json = state.Cdc->MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  state.GenState["bank"] = std::move(*json);
}

}  // namespace framework::x::bank::simulation
