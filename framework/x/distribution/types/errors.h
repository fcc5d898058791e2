// The distribution module's registered errors: codespace "distribution",
// codes 2 to 13.
#ifndef FRAMEWORK_X_DISTRIBUTION_TYPES_ERRORS_H_
#define FRAMEWORK_X_DISTRIBUTION_TYPES_ERRORS_H_

#include <string_view>

#include "framework/errors/errors.h"

namespace framework::x::distribution::types {

inline constexpr std::string_view kCodespace = "distribution";

// Without extern, a namespace-scope const would be a separate object in each including file, and
// its code would be registered again there. The number beside each name must match the one passed
// to Register.
extern const errors::Error ErrEmptyDelegatorAddr;       // 2
extern const errors::Error ErrEmptyWithdrawAddr;        // 3
extern const errors::Error ErrEmptyValidatorAddr;       // 4
extern const errors::Error ErrEmptyDelegationDistInfo;  // 5
extern const errors::Error ErrNoValidatorDistInfo;      // 6
extern const errors::Error ErrNoValidatorCommission;    // 7
extern const errors::Error ErrSetWithdrawAddrDisabled;  // 8
extern const errors::Error ErrBadDistribution;          // 9
extern const errors::Error ErrInvalidProposalAmount;    // 10
extern const errors::Error ErrEmptyProposalRecipient;   // 11
extern const errors::Error ErrNoValidatorExists;        // 12
extern const errors::Error ErrNoDelegationExists;       // 13

}  // namespace framework::x::distribution::types

#endif  // FRAMEWORK_X_DISTRIBUTION_TYPES_ERRORS_H_
