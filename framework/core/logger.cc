/*
 * Hands out one shared no-op logger, created on first use; With drops its fields and returns that
 * same instance.
 */
#include "framework/core/logger.h"

namespace framework::core {

std::shared_ptr<Logger> NewNopLogger() {
  static const std::shared_ptr<Logger> nop = std::make_shared<NopLogger>();
  return nop;
}

std::shared_ptr<Logger> NopLogger::With(std::vector<LogField>) { return NewNopLogger(); }

}  // namespace framework::core
