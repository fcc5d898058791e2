// The recovery chain of the transaction road: turns an abort caught while a
// transaction runs into an error. Handlers are tried from the head; the
// default panic handler, always last, claims every value.
#ifndef FRAMEWORK_BASEAPP_RECOVERY_H_
#define FRAMEWORK_BASEAPP_RECOVERY_H_

#include <exception>
#include <functional>
#include <memory>

#include "framework/errors/result.h"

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
// stack where it was recovered.
RecoveryHandler DefaultPanicHandler();
RecoveryMiddlewarePtr newDefaultRecoveryMiddleware();

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_RECOVERY_H_
