// The authorisation module's registered errors that grant kinds of other
// modules return: codespace "authz", gRPC status unknown.
#ifndef FRAMEWORK_X_AUTHZ_ERRORS_H_
#define FRAMEWORK_X_AUTHZ_ERRORS_H_

#include "framework/errors/errors.h"

namespace framework::x::authz {

extern const errors::Error ErrUnknownAuthorizationType;  // 4 "unknown authorization type"
extern const errors::Error ErrNegativeMaxTokens;         // 12 "max tokens should be positive"

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_ERRORS_H_
