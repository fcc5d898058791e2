// Building the module's genesis section from its parts.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_GENESIS_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_GENESIS_H_

#include <vector>

#include "framework/types/address.h"
#include "framework/x/distribution/types/params.h"

namespace framework::x::distribution::types {

namespace gpb = ::halvoro::distribution::v1beta1;

// The previous proposer is stored as its consensus-address text ("" for
// the empty address).
GenesisState NewGenesisState(const Params& params, const FeePool& fee_pool,
                             const std::vector<gpb::DelegatorWithdrawInfo>& withdraw_infos,
                             const framework::types::ConsAddress& previous_proposer,
                             const std::vector<gpb::ValidatorOutstandingRewardsRecord>& outstanding,
                             const std::vector<gpb::ValidatorAccumulatedCommissionRecord>& commissions,
                             const std::vector<gpb::ValidatorHistoricalRewardsRecord>& historical,
                             const std::vector<gpb::ValidatorCurrentRewardsRecord>& current,
                             const std::vector<gpb::DelegatorStartingInfoRecord>& starting_infos,
                             const std::vector<gpb::ValidatorSlashEventRecord>& slash_events);

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_GENESIS_H_
