// Level filtering, also per module, and the "module:level" setting.
//
// NewFilter drops entries whose level is not allowed before any of their
// values is formatted (one bit test). AllowXWith(key, value) options give the
// loggers made by With(key, value) their own level set:
//   NewFilter(next, {AllowInfo(), AllowDebugWith("module", "consensus")})
// lets debug through for With("module", "consensus"); a later With of
// ("module", "p2p") falls back to info; With("height", 5) keeps the level.
#ifndef ENGINE_LIBS_LOG_FILTER_H_
#define ENGINE_LIBS_LOG_FILTER_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/libs/log/logger.h"
#include "framework/errors/result.h"

namespace engine::libs::log {

// Level sets.
inline constexpr uint8_t kAllowDebug = 15;
inline constexpr uint8_t kAllowInfo = 14;
inline constexpr uint8_t kAllowWarn = 12;
inline constexpr uint8_t kAllowError = 8;
inline constexpr uint8_t kAllowNone = 0;

struct FilterConfig {
  struct KeyvalLevel {
    Value key, value;
    uint8_t allowed;
  };
  uint8_t allowed = 0;
  std::vector<KeyvalLevel> allowed_keyvals;
};

using Option = std::function<void(FilterConfig&)>;

Option AllowDebug();
Option AllowInfo();
Option AllowWarn();
Option AllowError();
Option AllowNone();
Option AllowDebugWith(Value key, Value value);
Option AllowInfoWith(Value key, Value value);
Option AllowWarnWith(Value key, Value value);
Option AllowErrorWith(Value key, Value value);
Option AllowNoneWith(Value key, Value value);

LoggerRef NewFilter(LoggerRef next, const std::vector<Option>& options);

// "debug", "info", "warn", "error", "none" (exact) to their option.
framework::errors::Result<Option> AllowLevel(std::string_view name);

// The filter for a log-level setting: "info", or "*:info,consensus:debug"
// ("module:level" pairs; "*" is the default level, `default_level` when none
// is given). An empty setting is an ErrRequiredField for LogLevel.
framework::errors::Result<LoggerRef> ParseLogLevel(std::string_view setting, LoggerRef logger,
                                                   std::string_view default_level);

}  // namespace engine::libs::log

#endif  // ENGINE_LIBS_LOG_FILTER_H_
