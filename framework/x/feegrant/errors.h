// The fee-allowance module's registered errors, codespace "feegrant", gRPC
// status unknown.
#ifndef FRAMEWORK_X_FEEGRANT_ERRORS_H_
#define FRAMEWORK_X_FEEGRANT_ERRORS_H_

#include "framework/errors/errors.h"

namespace framework::x::feegrant {

inline constexpr char kModuleName[] = "feegrant";

extern const errors::Error ErrFeeLimitExceeded;   // 2 "fee limit exceeded"
extern const errors::Error ErrFeeLimitExpired;    // 3 "fee allowance expired"
extern const errors::Error ErrInvalidDuration;    // 4 "invalid duration"
extern const errors::Error ErrNoAllowance;        // 5 "no allowance"
extern const errors::Error ErrNoMessages;         // 6 "allowed messages are empty"
extern const errors::Error ErrMessageNotAllowed;  // 7 "message not allowed"

}  // namespace framework::x::feegrant

#endif  // FRAMEWORK_X_FEEGRANT_ERRORS_H_
