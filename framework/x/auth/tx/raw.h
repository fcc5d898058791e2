// The raw-bytes check of transaction bytes: only the canonical layout of
// TxRaw passes (fields in ascending order, each length-delimited with the
// shortest length prefix).
#ifndef FRAMEWORK_X_AUTH_TX_RAW_H_
#define FRAMEWORK_X_AUTH_TX_RAW_H_

#include <cstdint>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::x::auth::tx {

// Plain errors: "invalid length; %w", "expected 2 wire type, got %d",
// "txRaw must follow QDR-027, got tagNum %d after tagNum %d" and "length
// prefix varint for tagNum %d is not as short as possible, read %d, only
// need %d". Only field 3 (signatures) may repeat: a second body or auth
// info would let one signed content travel under many transaction hashes.
// `last_field`, when given, receives the last (so the highest) field number
// of bytes that pass, 0 for none.
errors::Error RejectNonADR027TxRaw(core::BytesView tx_bytes, int32_t* last_field = nullptr);

}  // namespace framework::x::auth::tx

#endif  // FRAMEWORK_X_AUTH_TX_RAW_H_
