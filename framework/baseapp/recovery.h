// The recovery chain of the transaction road: turns an abort caught while a
// transaction runs (a framework::errors::Panic) into an error. Handlers are
// tried from the head; the default panic handler, always last, claims every
// value. Other exceptions are no transaction's failure (a node short of
// memory must not answer differently from the others): they leave the road
// and fail the ACI call.
#ifndef FRAMEWORK_BASEAPP_RECOVERY_H_
#define FRAMEWORK_BASEAPP_RECOVERY_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors/result.h"
#include "framework/store/types/gas.h"

namespace framework::baseapp {

// The error for a caught value, or no error to pass it on.
using RecoveryHandler = std::function<errors::Error(const std::exception_ptr& value)>;

struct RecoveryMiddleware {
  RecoveryHandler handler;
  std::shared_ptr<const RecoveryMiddleware> next;
};
using RecoveryMiddlewarePtr = std::shared_ptr<const RecoveryMiddleware>;

RecoveryMiddlewarePtr newRecoveryMiddleware(RecoveryHandler handler, RecoveryMiddlewarePtr next);
// The first error of the chain for the value; none for an absent chain.
errors::Error processRecovery(const std::exception_ptr& value, const RecoveryMiddleware* middleware);

// ErrPanic wrapping "recovered: %v\nstack:\n%v": the value's text and the
// frames where it was raised (FormatPanicStack).
RecoveryHandler DefaultPanicHandler();
RecoveryMiddlewarePtr newDefaultRecoveryMiddleware();

// The handler made for each transaction, tried first: the out-of-gas signal
// becomes ErrOutOfGas wrapping "out of gas in location: %v; gasWanted: %d,
// gasUsed: %d" (its descriptor, `gas_wanted`, what `meter` has consumed
// then); any other value passes.
RecoveryHandler newOutOfGasRecoveryHandler(uint64_t gas_wanted, std::shared_ptr<store::types::GasMeter> meter);

// The text of a caught value: a Panic's or a standard exception's what(),
// else "unknown value".
std::string AbortText(const std::exception_ptr& value);
// ErrPanic wrapping the value's text: an abort outside a transaction (a
// block hook, the block's own steps) as the ACI call's error.
errors::Error AbortError(const std::exception_ptr& value);

// One "function\n\tfile:line\n" per frame, files relative to the source
// root; the panic's own constructors and the process's entry frames left
// out.
std::string FormatPanicStack(const std::vector<uintptr_t>& pcs);

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_RECOVERY_H_
