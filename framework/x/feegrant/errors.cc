/*
 * Defines the module's error values, each registered under kModuleName with its own number. The
 * numbers run from 2 to 7 without repeats, and code such as the grant checks wraps these objects
 * with further text.
 */
#include "framework/x/feegrant/errors.h"

namespace framework::x::feegrant {

const errors::Error ErrFeeLimitExceeded = errors::Register(kModuleName, 2, "fee limit exceeded");
const errors::Error ErrFeeLimitExpired = errors::Register(kModuleName, 3, "fee allowance expired");
const errors::Error ErrInvalidDuration = errors::Register(kModuleName, 4, "invalid duration");
const errors::Error ErrNoAllowance = errors::Register(kModuleName, 5, "no allowance");
const errors::Error ErrNoMessages = errors::Register(kModuleName, 6, "allowed messages are empty");
const errors::Error ErrMessageNotAllowed = errors::Register(kModuleName, 7, "message not allowed");

}  // namespace framework::x::feegrant
