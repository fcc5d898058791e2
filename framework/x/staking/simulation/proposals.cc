/*
 * Builds the staking module's parameter update proposals for the simulation in two styles that
 * share the SinceEpoch conversion. The older path goes from ProposalMsgs to
 * SimulateMsgUpdateParams, which draws from the raw random source. The newer one goes from
 * ProposalMsgsX to the factory, which draws through the data source. Both start from the default
 * parameters, overwrite some of them and address the message from the "gov" module account.
 */
#include <string>
#include <utility>
#include <vector>

#include "framework/types/address.h"
#include "framework/types/address_hash.h"
#include "framework/types/simulation/rand_util.h"
#include "framework/x/simulation/operations.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/simulation/simulation.h"

namespace framework::x::staking::simulation {

namespace {

namespace ft = ::framework::types;

// Nanoseconds from the Unix epoch to the time.
int64_t SinceEpoch(const core::Time& t) { return t.UnixSeconds() * 1000000000 + t.Nanosecond(); }

}  // namespace

sim::MsgPtr SimulateMsgUpdateParams(sim::Rand& r, const ft::Context& /*ctx*/,
                                    const std::vector<sim::Account>& /*accounts*/) {
  st::Params params = keeper::DefaultParams();
  // A denomination without supply: the proposal fails when it executes.
  params.set_bond_denom(sim::RandStringOfLength(r, 10));
  // Reads the denomination just drawn, so it has to follow set_bond_denom; placed earlier, the fee
  // would carry the default one.
  keeper::SetKeyRotationFee(params, ft::Coin{params.bond_denom(), st::DefaultKeyRotationFeeAmount()});
  params.set_historical_entries(static_cast<uint32_t>(r.Intn(1000)));
  // The added 1 keeps zero out: a draw of 0 gives 1 and a draw of 998 gives 999. Historical
  // entries may be zero.
  params.set_max_entries(static_cast<uint32_t>(r.Intn(999) + 1));
  params.set_max_validators(static_cast<uint32_t>(r.Intn(999) + 1));
  // A point in time serves as a duration here: 2 seconds and 5 nanoseconds after the epoch become
  // 2000000005.
  keeper::SetUnbondingTimeNanos(params, SinceEpoch(sim::RandTimestamp(r)));
  keeper::SetMinCommissionRate(params, sim::RandomDecAmount(r, math::LegacyOneDec()));

  auto msg = std::make_shared<st::MsgUpdateParams>();
  msg->set_authority(ft::AccAddress(ft::Module("gov")).String());
  *msg->mutable_params() = std::move(params);
  return msg;
}

std::vector<std::shared_ptr<sim::WeightedProposalMsg>> ProposalMsgs() {
  return {x::simulation::NewWeightedProposalMsg(OpWeightMsgUpdateParams, DefaultWeightMsgUpdateParams,
                                                SimulateMsgUpdateParams)};
}

std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgUpdateParams>> MsgUpdateParamsFactory() {
  return std::make_shared<simsx::SimMsgFactoryFn<st::MsgUpdateParams>>(
      [](const core::RequestContext&, simsx::ChainDataSource& data, simsx::SimulationReporter& reporter)
          -> std::pair<std::vector<simsx::SimAccount>, std::shared_ptr<st::MsgUpdateParams>> {
        const simsx::XRand r = data.Rand();
        st::Params params = keeper::DefaultParams();
        params.set_historical_entries(r.Uint32InRange(0, 1000));
        params.set_max_entries(r.Uint32InRange(1, 1000));
        params.set_max_validators(r.Uint32InRange(1, 1000));
        // The bond denomination, rotation fee and minimum commission rate keep their defaults in
        // this style.
        keeper::SetUnbondingTimeNanos(params, SinceEpoch(r.Timestamp()));
        auto msg = std::make_shared<st::MsgUpdateParams>();
        msg->set_authority(data.ModuleAccountAddress(reporter, "gov"));
        *msg->mutable_params() = std::move(params);
        return {{}, msg};
      });
}

void ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg) {
  reg.Add(weights.Get(WeightMsgUpdateParams, DefaultWeightMsgUpdateParams), MsgUpdateParamsFactory());
}

}  // namespace framework::x::staking::simulation
