// The authorisation module's registered errors: codespace "authz", gRPC
// status unknown. Codes 8, 10 and 11 are not in use.
#ifndef FRAMEWORK_X_AUTHZ_ERRORS_H_
#define FRAMEWORK_X_AUTHZ_ERRORS_H_

#include "framework/errors/errors.h"

namespace framework::x::authz {

inline constexpr char kModuleName[] = "authz";

extern const errors::Error ErrNoAuthorizationFound;       // 2 "authorization not found"
extern const errors::Error ErrInvalidExpirationTime;      // 3 "expiration time of authorization should be more than current time"
extern const errors::Error ErrUnknownAuthorizationType;   // 4 "unknown authorization type"
extern const errors::Error ErrNoGrantKeyFound;            // 5 "grant key not found"
extern const errors::Error ErrAuthorizationExpired;       // 6 "authorization expired"
extern const errors::Error ErrGranteeIsGranter;           // 7 "grantee and granter should be different"
extern const errors::Error ErrAuthorizationNumOfSigners;  // 9 "authorization can be given to msg with only one signer"
extern const errors::Error ErrNegativeMaxTokens;          // 12 "max tokens should be positive"

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_ERRORS_H_
