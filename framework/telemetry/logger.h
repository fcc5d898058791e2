// OpenTelemetry-style log records: loggers from one process-wide logger
// provider. The default provider's loggers are never enabled and drop
// every record. Safe from any thread.
#ifndef FRAMEWORK_TELEMETRY_LOGGER_H_
#define FRAMEWORK_TELEMETRY_LOGGER_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "framework/telemetry/meter.h"

namespace framework::telemetry {

// Severity numbers of the OpenTelemetry scale (1 trace ... 24 fatal4).
inline constexpr int kSeverityInfo = 9;
inline constexpr int kSeverityFatal4 = 24;

struct LogRecord {
  std::chrono::system_clock::time_point Time;
  int Severity = kSeverityInfo;
  std::string SeverityText;
  std::string Body;
  Attributes Attrs;
};

class Logger {
 public:
  virtual ~Logger() = default;
  // Whether a record of `severity` (and `event_name`) would be processed.
  virtual bool Enabled(int severity, std::string_view event_name) const = 0;
  virtual void Emit(LogRecord record) = 0;
};

class LoggerProvider {
 public:
  virtual ~LoggerProvider() = default;
  virtual std::shared_ptr<Logger> GetLogger(std::string_view name) = 0;
};

std::shared_ptr<LoggerProvider> NoopLoggerProvider();
std::shared_ptr<LoggerProvider> GetLoggerProvider();
void SetLoggerProvider(std::shared_ptr<LoggerProvider> provider);

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_LOGGER_H_
