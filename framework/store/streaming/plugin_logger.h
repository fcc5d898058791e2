// A leveled logger that writes one text line per entry to a stdio stream
// (standard error by default), prefixed with its name:
//   ERROR plugin.aci: message key=value key=value
// Entries below the logger's level are dropped. Safe for concurrent use.
#ifndef FRAMEWORK_STORE_STREAMING_PLUGIN_LOGGER_H_
#define FRAMEWORK_STORE_STREAMING_PLUGIN_LOGGER_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/logger.h"

namespace framework::store::streaming {

// "trace", "debug", "info", "warn" and "error" select those levels; any other
// text selects the default, info.
core::LogLevel ParsePluginLogLevel(std::string_view text);

std::shared_ptr<core::Logger> NewPluginLogger(std::string name, core::LogLevel level, std::FILE* out = stderr);

}  // namespace framework::store::streaming

#endif  // FRAMEWORK_STORE_STREAMING_PLUGIN_LOGGER_H_
