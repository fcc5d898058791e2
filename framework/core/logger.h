// The key/value logging interface every layer logs through.
//
// No library writes to stdout or stderr directly; it is handed a Logger.
// The engine's structured logger implements this interface fully; the
// NopLogger discards everything and is the default where none is given.
// Implementations must be safe to call from several threads at once.
#ifndef FRAMEWORK_CORE_LOGGER_H_
#define FRAMEWORK_CORE_LOGGER_H_

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework::core {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

// One key/value pair of a log line. Values are already rendered as text.
struct LogField {
  std::string key;
  std::string value;
};

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one line at the level with the message and its fields.
  virtual void Log(LogLevel level, std::string_view msg, std::span<const LogField> fields) = 0;
  // A logger that adds the fields to every line it writes.
  virtual std::shared_ptr<Logger> With(std::vector<LogField> fields) = 0;
  // False when a line at the level (without a "module" field of its own)
  // would certainly be dropped, so that a caller can skip building it.
  virtual bool Enabled(LogLevel) const { return true; }

  void Debug(std::string_view msg, std::initializer_list<LogField> f = {}) { Log(LogLevel::kDebug, msg, {f.begin(), f.size()}); }
  void Info(std::string_view msg, std::initializer_list<LogField> f = {}) { Log(LogLevel::kInfo, msg, {f.begin(), f.size()}); }
  void Warn(std::string_view msg, std::initializer_list<LogField> f = {}) { Log(LogLevel::kWarn, msg, {f.begin(), f.size()}); }
  void Error(std::string_view msg, std::initializer_list<LogField> f = {}) { Log(LogLevel::kError, msg, {f.begin(), f.size()}); }
};

// A logger that writes nothing.
class NopLogger final : public Logger {
 public:
  void Log(LogLevel, std::string_view, std::span<const LogField>) override {}
  std::shared_ptr<Logger> With(std::vector<LogField>) override;
  bool Enabled(LogLevel) const override { return false; }
};

// The shared no-op logger.
std::shared_ptr<Logger> NewNopLogger();

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_LOGGER_H_
