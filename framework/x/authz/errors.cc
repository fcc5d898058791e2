/*
 * Creates the module's error values during static initialisation, each registered under the
 * codespace kModuleName with its own code. Other code returns them as they are or adds context
 * with Wrap and Wrapf, as NewGrant does.
 */
#include "framework/x/authz/errors.h"

namespace framework::x::authz {

// Static initialisers in other source files must not use these values, as the order between files
// is not fixed.
const errors::Error ErrNoAuthorizationFound = errors::Register(kModuleName, 2, "authorization not found");
const errors::Error ErrInvalidExpirationTime =
    errors::Register(kModuleName, 3, "expiration time of authorization should be more than current time");
const errors::Error ErrUnknownAuthorizationType = errors::Register(kModuleName, 4, "unknown authorization type");
const errors::Error ErrNoGrantKeyFound = errors::Register(kModuleName, 5, "grant key not found");
const errors::Error ErrAuthorizationExpired = errors::Register(kModuleName, 6, "authorization expired");
const errors::Error ErrGranteeIsGranter = errors::Register(kModuleName, 7, "grantee and granter should be different");
const errors::Error ErrAuthorizationNumOfSigners =
    errors::Register(kModuleName, 9, "authorization can be given to msg with only one signer");
const errors::Error ErrNegativeMaxTokens = errors::Register(kModuleName, 12, "max tokens should be positive");

}  // namespace framework::x::authz
