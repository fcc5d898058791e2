// The bank's registered errors: codespace "bank", gRPC status unknown.
#ifndef FRAMEWORK_X_BANK_TYPES_ERRORS_H_
#define FRAMEWORK_X_BANK_TYPES_ERRORS_H_

#include "framework/errors/errors.h"

namespace framework::x::bank::types {

extern const errors::Error ErrNoInputs;               // 2 "no inputs to send transaction"
extern const errors::Error ErrNoOutputs;              // 3 "no outputs to send transaction"
extern const errors::Error ErrInputOutputMismatch;    // 4 "sum inputs != sum outputs"
extern const errors::Error ErrSendDisabled;           // 5 "send transactions are disabled"
extern const errors::Error ErrDenomMetadataNotFound;  // 6 "client denom metadata not found"
extern const errors::Error ErrInvalidKey;             // 7 "invalid key"
extern const errors::Error ErrDuplicateEntry;         // 8 "duplicate entry"
extern const errors::Error ErrMultipleSenders;        // 9 "multiple senders not allowed"

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_ERRORS_H_
