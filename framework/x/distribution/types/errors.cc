/*
 * Defines the module's error values, each made by registering a code and a text under the shared
 * codespace. Callers recognise them by identity through errors::Is, so the same object has to be
 * used everywhere. Being built by function calls at namespace scope, they must not be read from
 * the static initialisers of other source files, whose order relative to these is unspecified.
 */
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::types {

// Registered in code order, once, at start-up.
const errors::Error ErrEmptyDelegatorAddr = errors::Register(kCodespace, 2, "delegator address is empty");
const errors::Error ErrEmptyWithdrawAddr = errors::Register(kCodespace, 3, "withdraw address is empty");
const errors::Error ErrEmptyValidatorAddr = errors::Register(kCodespace, 4, "validator address is empty");
const errors::Error ErrEmptyDelegationDistInfo = errors::Register(kCodespace, 5, "no delegation distribution info");
const errors::Error ErrNoValidatorDistInfo = errors::Register(kCodespace, 6, "no validator distribution info");
const errors::Error ErrNoValidatorCommission = errors::Register(kCodespace, 7, "no validator commission to withdraw");
// The withdraw-address test compares this text in full, so a change of wording has to be made
// there too.
const errors::Error ErrSetWithdrawAddrDisabled = errors::Register(kCodespace, 8, "set withdraw address disabled");
const errors::Error ErrBadDistribution =
    errors::Register(kCodespace, 9, "community pool does not have sufficient coins to distribute");
const errors::Error ErrInvalidProposalAmount =
    errors::Register(kCodespace, 10, "invalid community pool spend proposal amount");
const errors::Error ErrEmptyProposalRecipient =
    errors::Register(kCodespace, 11, "invalid community pool spend proposal recipient");
const errors::Error ErrNoValidatorExists = errors::Register(kCodespace, 12, "validator does not exist");
const errors::Error ErrNoDelegationExists = errors::Register(kCodespace, 13, "delegation does not exist");

}  // namespace framework::x::distribution::types
