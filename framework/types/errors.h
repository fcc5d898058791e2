// The root codespace "sdk": the coded errors every part of the framework shares.
#ifndef FRAMEWORK_TYPES_ERRORS_H_
#define FRAMEWORK_TYPES_ERRORS_H_

#include "framework/errors/errors.h"

namespace framework::types {

inline constexpr std::string_view kRootCodespace = "sdk";

extern const errors::Error ErrTxDecode;  // 2 "tx parse error"
extern const errors::Error ErrInvalidSequence;  // 3 "invalid sequence"
extern const errors::Error ErrUnauthorized;  // 4 "unauthorized"
extern const errors::Error ErrInsufficientFunds;  // 5 "insufficient funds"
extern const errors::Error ErrUnknownRequest;  // 6 "unknown request"
extern const errors::Error ErrInvalidAddress;  // 7 "invalid address"
extern const errors::Error ErrInvalidPubKey;  // 8 "invalid pubkey"
extern const errors::Error ErrUnknownAddress;  // 9 "unknown address"
extern const errors::Error ErrInvalidCoins;  // 10 "invalid coins"
extern const errors::Error ErrOutOfGas;  // 11 "out of gas"
extern const errors::Error ErrMemoTooLarge;  // 12 "memo too large"
extern const errors::Error ErrInsufficientFee;  // 13 "insufficient fee"
extern const errors::Error ErrTooManySignatures;  // 14 "maximum number of signatures exceeded"
extern const errors::Error ErrNoSignatures;  // 15 "no signatures supplied"
extern const errors::Error ErrJSONMarshal;  // 16 "failed to marshal JSON bytes"
extern const errors::Error ErrJSONUnmarshal;  // 17 "failed to unmarshal JSON bytes"
extern const errors::Error ErrInvalidRequest;  // 18 "invalid request"
extern const errors::Error ErrTxInMempoolCache;  // 19 "tx already in mempool"
extern const errors::Error ErrMempoolIsFull;  // 20 "mempool is full"
extern const errors::Error ErrTxTooLarge;  // 21 "tx too large"
extern const errors::Error ErrKeyNotFound;  // 22 "key not found"
extern const errors::Error ErrWrongPassword;  // 23 "invalid account password"
extern const errors::Error ErrorInvalidSigner;  // 24 "tx intended signer does not match the given signer"
extern const errors::Error ErrorInvalidGasAdjustment;  // 25 "invalid gas adjustment"
extern const errors::Error ErrInvalidHeight;  // 26 "invalid height"
extern const errors::Error ErrInvalidVersion;  // 27 "invalid version"
extern const errors::Error ErrInvalidChainID;  // 28 "invalid chain-id"
extern const errors::Error ErrInvalidType;  // 29 "invalid type"
extern const errors::Error ErrTxTimeoutHeight;  // 30 "tx timeout height"
extern const errors::Error ErrUnknownExtensionOptions;  // 31 "unknown extension options"
extern const errors::Error ErrWrongSequence;  // 32 "incorrect account sequence"
extern const errors::Error ErrPackAny;  // 33 "failed packing protobuf message to Any"
extern const errors::Error ErrUnpackAny;  // 34 "failed unpacking protobuf message from Any"
extern const errors::Error ErrLogic;  // 35 "internal logic error"
extern const errors::Error ErrConflict;  // 36 "conflict"
extern const errors::Error ErrNotSupported;  // 37 "feature not supported"
extern const errors::Error ErrNotFound;  // 38 "not found"
extern const errors::Error ErrIO;  // 39 "internal IO error"
extern const errors::Error ErrAppConfig;  // 40 "error in app.toml"
extern const errors::Error ErrInvalidGasLimit;  // 41 "invalid gas limit"
extern const errors::Error ErrTxTimeout;  // 42 "tx timeout"
// The recovered-panic error; the same value as errors::ErrPanic (codespace "undefined").
extern const errors::Error& ErrPanic;

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_ERRORS_H_
