/*
 * Defines the slashing errors, registering each under kCodespace with its own code during static
 * initialization. Within this file they are set up from top to bottom, but another file's static
 * initializer may run earlier, so it must not read them.
 */
#include "framework/x/slashing/types/errors.h"

namespace framework::x::slashing::types {

// Registered in code order, once, at start-up.
const errors::Error ErrNoValidatorForAddress =
    errors::Register(kCodespace, 2, "address is not associated with any known validator");
// Codes 2 to 9 are each used once here; a new error needs a code of its own.
const errors::Error ErrBadValidatorAddr = errors::Register(kCodespace, 3, "validator does not exist for that address");
const errors::Error ErrValidatorJailed = errors::Register(kCodespace, 4, "validator still jailed; cannot be unjailed");
const errors::Error ErrValidatorNotJailed = errors::Register(kCodespace, 5, "validator not jailed; cannot be unjailed");
const errors::Error ErrMissingSelfDelegation =
    errors::Register(kCodespace, 6, "validator has no self-delegation; cannot be unjailed");
const errors::Error ErrSelfDelegationTooLowToUnjail =
    errors::Register(kCodespace, 7, "validator's self delegation less than minimum; cannot be unjailed");
const errors::Error ErrNoSigningInfoFound = errors::Register(kCodespace, 8, "no validator signing info found");
const errors::Error ErrValidatorTombstoned = errors::Register(kCodespace, 9, "validator already tombstoned");

}  // namespace framework::x::slashing::types
