/*
 * Registers the root codespace's error values, numbered 2 to 42 without a gap, as namespace-scope
 * constants for other code to wrap and compare. The Register calls run during static
 * initialization, so static initializers in another translation unit cannot count on these values
 * being ready. A number identifies its error within the codespace and has to stay unique. The
 * header repeats each number and text beside its declaration, so both places must change together.
 */
#include "framework/types/errors.h"

namespace framework::types {

// Defined in code order in one translation unit, so they register in that order.
const errors::Error ErrTxDecode = errors::Register(kRootCodespace, 2, "tx parse error");
// Code 3 and ErrWrongSequence, code 32 below, are separate entries with different texts, so a
// check for one does not match the other.
const errors::Error ErrInvalidSequence = errors::Register(kRootCodespace, 3, "invalid sequence");
const errors::Error ErrUnauthorized = errors::Register(kRootCodespace, 4, "unauthorized");
// Wrapping keeps the code and puts the new text in front: Wrap(ErrInsufficientFunds, "D") reports
// code 5 with the log "D: insufficient funds".
const errors::Error ErrInsufficientFunds = errors::Register(kRootCodespace, 5, "insufficient funds");
const errors::Error ErrUnknownRequest = errors::Register(kRootCodespace, 6, "unknown request");
const errors::Error ErrInvalidAddress = errors::Register(kRootCodespace, 7, "invalid address");
const errors::Error ErrInvalidPubKey = errors::Register(kRootCodespace, 8, "invalid pubkey");
const errors::Error ErrUnknownAddress = errors::Register(kRootCodespace, 9, "unknown address");
const errors::Error ErrInvalidCoins = errors::Register(kRootCodespace, 10, "invalid coins");
const errors::Error ErrOutOfGas = errors::Register(kRootCodespace, 11, "out of gas");
const errors::Error ErrMemoTooLarge = errors::Register(kRootCodespace, 12, "memo too large");
const errors::Error ErrInsufficientFee = errors::Register(kRootCodespace, 13, "insufficient fee");
const errors::Error ErrTooManySignatures = errors::Register(kRootCodespace, 14, "maximum number of signatures exceeded");
const errors::Error ErrNoSignatures = errors::Register(kRootCodespace, 15, "no signatures supplied");
const errors::Error ErrJSONMarshal = errors::Register(kRootCodespace, 16, "failed to marshal JSON bytes");
const errors::Error ErrJSONUnmarshal = errors::Register(kRootCodespace, 17, "failed to unmarshal JSON bytes");
const errors::Error ErrInvalidRequest = errors::Register(kRootCodespace, 18, "invalid request");
const errors::Error ErrTxInMempoolCache = errors::Register(kRootCodespace, 19, "tx already in mempool");
const errors::Error ErrMempoolIsFull = errors::Register(kRootCodespace, 20, "mempool is full");
const errors::Error ErrTxTooLarge = errors::Register(kRootCodespace, 21, "tx too large");
const errors::Error ErrKeyNotFound = errors::Register(kRootCodespace, 22, "key not found");
const errors::Error ErrWrongPassword = errors::Register(kRootCodespace, 23, "invalid account password");
// This name and the next begin with Error instead of Err; that affects only the C++ identifier, as
// the reported code and text come from the arguments.
const errors::Error ErrorInvalidSigner = errors::Register(kRootCodespace, 24, "tx intended signer does not match the given signer");
const errors::Error ErrorInvalidGasAdjustment = errors::Register(kRootCodespace, 25, "invalid gas adjustment");
const errors::Error ErrInvalidHeight = errors::Register(kRootCodespace, 26, "invalid height");
const errors::Error ErrInvalidVersion = errors::Register(kRootCodespace, 27, "invalid version");
const errors::Error ErrInvalidChainID = errors::Register(kRootCodespace, 28, "invalid chain-id");
const errors::Error ErrInvalidType = errors::Register(kRootCodespace, 29, "invalid type");
// Distinct from ErrTxTimeout, code 42, whose text is a prefix of this one: tell the two apart by
// code, not by the start of the log.
const errors::Error ErrTxTimeoutHeight = errors::Register(kRootCodespace, 30, "tx timeout height");
const errors::Error ErrUnknownExtensionOptions = errors::Register(kRootCodespace, 31, "unknown extension options");
const errors::Error ErrWrongSequence = errors::Register(kRootCodespace, 32, "incorrect account sequence");
const errors::Error ErrPackAny = errors::Register(kRootCodespace, 33, "failed packing protobuf message to Any");
const errors::Error ErrUnpackAny = errors::Register(kRootCodespace, 34, "failed unpacking protobuf message from Any");
const errors::Error ErrLogic = errors::Register(kRootCodespace, 35, "internal logic error");
const errors::Error ErrConflict = errors::Register(kRootCodespace, 36, "conflict");
const errors::Error ErrNotSupported = errors::Register(kRootCodespace, 37, "feature not supported");
const errors::Error ErrNotFound = errors::Register(kRootCodespace, 38, "not found");
const errors::Error ErrIO = errors::Register(kRootCodespace, 39, "internal IO error");
const errors::Error ErrAppConfig = errors::Register(kRootCodespace, 40, "error in app.toml");
const errors::Error ErrInvalidGasLimit = errors::Register(kRootCodespace, 41, "invalid gas limit");
// The highest number in use, so 43 would continue the run. Registering a taken pair such as sdk:5
// writes a note to stderr and yields a value unequal to the first.
const errors::Error ErrTxTimeout = errors::Register(kRootCodespace, 42, "tx timeout");
// A reference, so nothing is registered or copied here; it takes no number of the root codespace.
const errors::Error& ErrPanic = errors::ErrPanic;

}  // namespace framework::types
