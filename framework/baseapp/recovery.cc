/*
 * Turns a caught exception into an error value by offering it to a linked chain of handlers, and
 * renders exceptions and raw program counters as text. Handlers get only an exception_ptr, so each
 * rethrows it and catches the type it cares about. An empty error means "not mine" and lets the
 * walk go on to the next node. The handlers wrap the text helpers' output in registered errors.
 */
#include "framework/baseapp/recovery.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/errors/stack.h"
#include "framework/types/errors.h"

namespace framework::baseapp {

// Nodes are const and shared, so many chains can end in one tail: RunTx puts a fresh out-of-gas
// node before its long-lived chain.
RecoveryMiddlewarePtr newRecoveryMiddleware(RecoveryHandler handler, RecoveryMiddlewarePtr next) {
  return std::make_shared<const RecoveryMiddleware>(RecoveryMiddleware{std::move(handler), std::move(next)});
}

errors::Error processRecovery(const std::exception_ptr& value, const RecoveryMiddleware* middleware) {
  // The walk borrows raw pointers; the caller must keep the head alive until it returns.
  for (const RecoveryMiddleware* m = middleware; m != nullptr; m = m->next.get()) {
    if (errors::Error err = m->handler(value)) return err;
  }
  return {};
}

std::string AbortText(const std::exception_ptr& value) {
  try {
    // The value must hold an exception: rethrowing a null exception_ptr is undefined.
    std::rethrow_exception(value);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown value";
}

errors::Error AbortError(const std::exception_ptr& value) { return errors::Wrap(errors::ErrPanic, AbortText(value)); }

std::string FormatPanicStack(const std::vector<uintptr_t>& pcs) {
  std::vector<errors::Frame> frames;
  frames.reserve(pcs.size());
  for (uintptr_t pc : pcs) frames.push_back(errors::Symbolize(pc));
  // Trims both ends only, so matching frames in the middle stay. Frames [framework::errors::X,
  // app::f, __libc_start] give begin 1, end 2, and app::f alone is printed.
  size_t begin = 0;
  while (begin < frames.size() && frames[begin].function.starts_with("framework::errors::")) ++begin;
  size_t end = frames.size();
  while (end > begin && (frames[end - 1].function.starts_with("__libc_") ||
                         frames[end - 1].function.starts_with("_start") || frames[end - 1].function == "unknown")) {
    --end;
  }
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    out += fmt::format("{}\n\t{}:{}\n", frames[i].function, errors::SourceRelativePath(frames[i].file),
                       frames[i].line);
  }
  return out;
}

RecoveryHandler DefaultPanicHandler() {
  return [](const std::exception_ptr& value) -> errors::Error {
    std::string stack;
    try {
      // Only a Panic carries a stack; for other values the text after "stack:" stays empty.
      std::rethrow_exception(value);
    } catch (const errors::Panic& p) {
      stack = FormatPanicStack(p.stack());
    } catch (...) {
    }
    return errors::Wrap(errors::ErrPanic, fmt::format("recovered: {}\nstack:\n{}", AbortText(value), stack));
  };
}

RecoveryMiddlewarePtr newDefaultRecoveryMiddleware() { return newRecoveryMiddleware(DefaultPanicHandler(), nullptr); }

RecoveryHandler newOutOfGasRecoveryHandler(uint64_t gas_wanted, std::shared_ptr<store::types::GasMeter> meter) {
  // The closure shares ownership of the meter and reads it when the handler runs, not when it is
  // made.
  return [gas_wanted, meter = std::move(meter)](const std::exception_ptr& value) -> errors::Error {
    try {
      std::rethrow_exception(value);
    } catch (const errors::ErrorOutOfGas& oog) {
      return types::ErrOutOfGas.Wrapf("out of gas in location: {}; gasWanted: {}, gasUsed: {}", oog.descriptor(),
                                      gas_wanted, meter ? meter->GasConsumed() : 0);
    } catch (...) {
    }
    return {};
  };
}

}  // namespace framework::baseapp
