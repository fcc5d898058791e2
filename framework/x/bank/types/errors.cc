/*
 * Registers the bank's errors under one codespace, with the distinct codes 2 to 9.
 */
#include "framework/x/bank/types/errors.h"

namespace framework::x::bank::types {

namespace {
// A compile-time constant, so it is ready before the registrations below run.
constexpr std::string_view kCodespace = "bank";
}  // namespace

// These are set during static initialisation, whose order across source files is not fixed, so
// another file's static initialiser must not rely on them.
const errors::Error ErrNoInputs = errors::Register(kCodespace, 2, "no inputs to send transaction");
const errors::Error ErrNoOutputs = errors::Register(kCodespace, 3, "no outputs to send transaction");
const errors::Error ErrInputOutputMismatch = errors::Register(kCodespace, 4, "sum inputs != sum outputs");
const errors::Error ErrSendDisabled = errors::Register(kCodespace, 5, "send transactions are disabled");
const errors::Error ErrDenomMetadataNotFound = errors::Register(kCodespace, 6, "client denom metadata not found");
const errors::Error ErrInvalidKey = errors::Register(kCodespace, 7, "invalid key");
const errors::Error ErrDuplicateEntry = errors::Register(kCodespace, 8, "duplicate entry");
const errors::Error ErrMultipleSenders = errors::Register(kCodespace, 9, "multiple senders not allowed");

}  // namespace framework::x::bank::types
