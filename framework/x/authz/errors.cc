#include "framework/x/authz/errors.h"

namespace framework::x::authz {

const errors::Error ErrUnknownAuthorizationType = errors::Register("authz", 4, "unknown authorization type");
const errors::Error ErrNegativeMaxTokens = errors::Register("authz", 12, "max tokens should be positive");

}  // namespace framework::x::authz
