// A logger decorator that writes the call stacks of errors: every value that
// is an error carrying a stack trace is replaced by one whose text is the
// verbose form (message and stack) and which unwraps to the original.
#ifndef ENGINE_LIBS_LOG_TRACING_H_
#define ENGINE_LIBS_LOG_TRACING_H_

#include "engine/libs/log/logger.h"

namespace engine::libs::log {

LoggerRef NewTracingLogger(LoggerRef next);

}  // namespace engine::libs::log

#endif  // ENGINE_LIBS_LOG_TRACING_H_
