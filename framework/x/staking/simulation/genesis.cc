/*
 * Writes the random staking section of a simulation genesis. Three parameters are drawn unless
 * overridden, the others are fixed, and the first NumBonded accounts each become a validator
 * holding InitialStake, all of it delegated by the account itself. All draws come from the one
 * generator in the state, so their number and order decide what every later draw yields. The
 * finished section is stored as JSON under the module's name, and the unbonding time is also left
 * in the state.
 */
#include <fmt/format.h>

#include <string>

#include "framework/codec/codec.h"
#include "framework/types/address.h"
#include "framework/types/simulation/rand_util.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/simulation/simulation.h"

namespace framework::x::staking::simulation {

void RandomizedGenState(sim::SimulationState& state) {
  // Reading past the account list would make validators of no account.
  if (state.NumBonded > static_cast<int64_t>(state.Accounts.size())) {
    throw errors::Panic(fmt::format("NumBonded {} exceeds the {} simulation accounts", state.NumBonded,
                                    state.Accounts.size()));
  }
  sim::Rand& r = *state.Rand;
  int64_t unbondNanos = 0;  // an override holds the duration's nanoseconds
  int64_t maxValidators = 0;
  int64_t historicalEntries = 0;
  state.AppParams.GetOrGenerate<int64_t>(kUnbondingTime, &unbondNanos, r, [&](sim::Rand& g) {
    // Intn(518340) + 60 gives 60 to 518399 seconds, one second short of six days, scaled to
    // nanoseconds in 64 bits.
    unbondNanos = (g.Intn(60 * 60 * 24 * 6 - 60) + 60) * int64_t{1000000000};
  });
  // From 1 to 250: the added one keeps zero out. The historical entries below may be zero, up to
  // 10000.
  state.AppParams.GetOrGenerate<int64_t>(kMaxValidators, &maxValidators, r,
                                         [&](sim::Rand& g) { maxValidators = g.Intn(250) + 1; });
  state.AppParams.GetOrGenerate<int64_t>(kHistoricalEntries, &historicalEntries, r,
                                         [&](sim::Rand& g) { historicalEntries = g.Intn(10001); });
  state.UnbondTime = unbondNanos;

  st::GenesisState gs;
  st::Params& params = *gs.mutable_params();
  keeper::SetUnbondingTimeNanos(params, unbondNanos);
  params.set_max_validators(static_cast<uint32_t>(maxValidators));
  params.set_max_entries(7);
  params.set_historical_entries(static_cast<uint32_t>(historicalEntries));
  params.set_bond_denom(state.BondDenom);
  // No minimum rate: its stored form is that of zero.
  keeper::SetMinCommissionRate(params, math::LegacyZeroDec());
  keeper::SetKeyRotationFee(params, framework::types::Coin{state.BondDenom, st::DefaultKeyRotationFeeAmount()});

  // Precision 0 keeps the number as it is, so a stake of 1000 becomes 1000 shares and each
  // validator starts at one token per share.
  const math::LegacyDec stakeShares = math::LegacyNewDecFromIntWithPrec(state.InitialStake, 0);
  for (int64_t i = 0; i < state.NumBonded; ++i) {
    const sim::Account& acc = state.Accounts[static_cast<size_t>(i)];
    const std::string valAddr = framework::types::ValAddress(acc.Address.Bytes()).String();
    // A maximum of 0.01 to 0.99. It is drawn first because it bounds both the rate and the maximum
    // change; swapping the draws would change the genesis of every seed.
    const math::LegacyDec maxRate = math::LegacyNewDecWithPrec(r.Intn(99) + 1, 2);
    const math::LegacyDec rate = sim::RandomDecAmount(r, maxRate);
    const math::LegacyDec maxChange = sim::RandomDecAmount(r, maxRate);
    auto v = st::NewValidator(valAddr, acc.ConsKey->PubKey(), st::Description{});
    if (!v) throw errors::Panic(v.error());
    v->Tokens = state.InitialStake;
    v->DelegatorShares = stakeShares;
    v->Commission = st::NewCommission(rate, maxRate, maxChange);
    *gs.add_validators() = v->ToProto();
    *gs.add_delegations() = st::NewDelegation(acc.AddressBech32, valAddr, stakeShares).ToProto();
  }

  // Reached only when every validator was built, so a panic above leaves no staking section
  // behind.
  auto json = state.Cdc->MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  state.GenState[std::string(st::ModuleName)] = std::move(*json);
}

}  // namespace framework::x::staking::simulation
