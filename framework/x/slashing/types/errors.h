// The slashing module's registered errors, codespace "slashing".
#ifndef FRAMEWORK_X_SLASHING_TYPES_ERRORS_H_
#define FRAMEWORK_X_SLASHING_TYPES_ERRORS_H_

#include <string_view>

#include "framework/errors/errors.h"

namespace framework::x::slashing::types {

// Being constexpr, it has its value before the registrations in errors.cc run.
inline constexpr std::string_view kCodespace = "slashing";
// A separate constant with the same text; changing one leaves the other as it was.
inline constexpr std::string_view kModuleName = "slashing";

// extern makes every includer share the one object in errors.cc; a plain const would have internal
// linkage.
extern const errors::Error ErrNoValidatorForAddress;
extern const errors::Error ErrBadValidatorAddr;
extern const errors::Error ErrValidatorJailed;
extern const errors::Error ErrValidatorNotJailed;
extern const errors::Error ErrMissingSelfDelegation;
extern const errors::Error ErrSelfDelegationTooLowToUnjail;
extern const errors::Error ErrNoSigningInfoFound;
extern const errors::Error ErrValidatorTombstoned;

}  // namespace framework::x::slashing::types

#endif  // FRAMEWORK_X_SLASHING_TYPES_ERRORS_H_
