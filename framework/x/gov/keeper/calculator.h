// The default vote calculator: voting power from bonded validators and
// delegations. A validator votes with the stake delegated to it less the
// shares whose delegators voted themselves; a delegator who voted uses all
// its delegations to bonded validators.
#ifndef FRAMEWORK_X_GOV_KEEPER_CALCULATOR_H_
#define FRAMEWORK_X_GOV_KEEPER_CALCULATOR_H_

#include <memory>

#include "framework/x/gov/keeper/expected_keepers.h"
#include "framework/x/gov/keeper/keeper.h"

namespace framework::x::gov::keeper {

// One bonded validator's working record during one call.
struct ValidatorGovInfo {
  Bytes Address;
  Int BondedTokens;
  LegacyDec DelegatorShares;
  LegacyDec DelegatorDeductions;
  WeightedVoteOptions Vote;
};
ValidatorGovInfo NewValidatorGovInfo(Bytes address, Int bonded_tokens, LegacyDec delegator_shares,
                                     LegacyDec delegator_deductions, WeightedVoteOptions vote);

// Every vote of the proposal it walks is deleted, whatever the tally's
// outcome. The staking view is held for the life of the calculator.
CalculateVoteResultsAndVotingPowerFn NewDefaultCalculateVoteResultsAndVotingPower(
    std::shared_ptr<const StakingKeeper> staking);

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_CALCULATOR_H_
