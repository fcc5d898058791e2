/*
 * Copies separately held pieces of distribution state into one GenesisState message. Nothing is
 * checked, sorted or merged, so duplicates and the order of records pass through as given.
 */
#include "framework/x/distribution/types/genesis.h"

namespace framework::x::distribution::types {

namespace {

// Appends a copy of each record, so the target field must start out empty, as it does for the
// fresh message below. Protobuf counts elements with int, hence the cast; reserving first avoids
// repeated growth.
template <class Repeated, class T>
void Fill(Repeated* out, const std::vector<T>& in) {
  out->Reserve(static_cast<int>(in.size()));
  for (const T& r : in) *out->Add() = r;
}

}  // namespace

// Three of the record lists belong to validators and have similar names but distinct types, so
// exchanging two of them fails to compile. The result owns its copies and doesn't refer to the
// arguments.
GenesisState NewGenesisState(const Params& params, const FeePool& fee_pool,
                             const std::vector<gpb::DelegatorWithdrawInfo>& withdraw_infos,
                             const framework::types::ConsAddress& previous_proposer,
                             const std::vector<gpb::ValidatorOutstandingRewardsRecord>& outstanding,
                             const std::vector<gpb::ValidatorAccumulatedCommissionRecord>& commissions,
                             const std::vector<gpb::ValidatorHistoricalRewardsRecord>& historical,
                             const std::vector<gpb::ValidatorCurrentRewardsRecord>& current,
                             const std::vector<gpb::DelegatorStartingInfoRecord>& starting_infos,
                             const std::vector<gpb::ValidatorSlashEventRecord>& slash_events) {
  GenesisState gs;
  *gs.mutable_params() = params;
  *gs.mutable_fee_pool() = fee_pool;
  Fill(gs.mutable_delegator_withdraw_infos(), withdraw_infos);
  gs.set_previous_proposer(previous_proposer.String());
  Fill(gs.mutable_outstanding_rewards(), outstanding);
  Fill(gs.mutable_validator_accumulated_commissions(), commissions);
  Fill(gs.mutable_validator_historical_rewards(), historical);
  Fill(gs.mutable_validator_current_rewards(), current);
  Fill(gs.mutable_delegator_starting_infos(), starting_infos);
  Fill(gs.mutable_validator_slash_events(), slash_events);
  return gs;
}

}  // namespace framework::x::distribution::types
