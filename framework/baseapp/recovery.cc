#include "framework/baseapp/recovery.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/errors/stack.h"

namespace framework::baseapp {

RecoveryMiddlewarePtr newRecoveryMiddleware(RecoveryHandler handler, RecoveryMiddlewarePtr next) {
  return std::make_shared<const RecoveryMiddleware>(RecoveryMiddleware{std::move(handler), std::move(next)});
}

errors::Error processRecovery(const std::exception_ptr& value, const RecoveryMiddleware* middleware) {
  for (const RecoveryMiddleware* m = middleware; m != nullptr; m = m->next.get()) {
    if (errors::Error err = m->handler(value)) return err;
  }
  return {};
}

RecoveryHandler DefaultPanicHandler() {
  return [](const std::exception_ptr& value) -> errors::Error {
    std::string text = "unknown value";
    try {
      std::rethrow_exception(value);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    std::string stack;
    for (uintptr_t pc : errors::CaptureStack(1)) {
      errors::Frame f = errors::Symbolize(pc);
      stack += fmt::format("{}\n\t{}:{}\n", f.function, f.file, f.line);
    }
    return errors::Wrap(errors::ErrPanic, fmt::format("recovered: {}\nstack:\n{}", text, stack));
  };
}

RecoveryMiddlewarePtr newDefaultRecoveryMiddleware() { return newRecoveryMiddleware(DefaultPanicHandler(), nullptr); }

}  // namespace framework::baseapp
