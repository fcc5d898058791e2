/*
 * Builds each log entry as one complete line and writes it to a stdio stream under a lock.
 * NewPluginLogger makes the root logger and With derives others that share its name, level and
 * stream but carry more fields. The stream is not owned or closed here and must outlive them all.
 */
#include "framework/store/streaming/plugin_logger.h"

#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace framework::store::streaming {
namespace {

using core::LogField;
using core::LogLevel;

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "TRACE";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  // Reached only for a value outside the enumeration.
  return "INFO";
}

class StreamLogger final : public core::Logger {
 public:
  StreamLogger(std::string name, LogLevel level, std::FILE* out, std::vector<LogField> fields)
      : name_(std::move(name)), level_(level), out_(out), fields_(std::move(fields)) {}

  void Log(LogLevel level, std::string_view msg, std::span<const LogField> fields) override {
    // Relies on the levels being ordered by severity: a logger at kWarn drops kInfo and writes
    // kError.
    if (level < level_) return;
    std::string line(LevelName(level));
    line += ' ';
    line += name_;
    line += ": ";
    line += msg;
    auto add = [&line](const LogField& f) {
      line += ' ';
      line += f.key;
      line += '=';
      line += f.value;
    };
    // The logger's own fields come before those of the call. Values are written as they are,
    // without quotes or escapes.
    for (const auto& f : fields_) add(f);
    for (const auto& f : fields) add(f);
    line += '\n';
    // One write per line, so that lines of concurrent callers do not mix.
    std::lock_guard<std::mutex> lock(mu_);
    std::fwrite(line.data(), 1, line.size(), out_);
    // Flushed at each entry, so lines are not left in the buffer if the process is killed.
    std::fflush(out_);
  }

  std::shared_ptr<core::Logger> With(std::vector<LogField> fields) override {
    // Works on a copy, so this logger keeps its own fields. The new logger has its own mutex.
    std::vector<LogField> all = fields_;
    all.insert(all.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
    return std::make_shared<StreamLogger>(name_, level_, out_, std::move(all));
  }
  bool Enabled(LogLevel level) const override { return level >= level_; }

 private:
  std::string name_;
  LogLevel level_;
  std::FILE* out_;
  std::vector<LogField> fields_;
  std::mutex mu_;
};

}  // namespace

core::LogLevel ParsePluginLogLevel(std::string_view text) {
  if (text == "trace") return LogLevel::kTrace;
  if (text == "debug") return LogLevel::kDebug;
  if (text == "info") return LogLevel::kInfo;
  if (text == "warn") return LogLevel::kWarn;
  if (text == "error") return LogLevel::kError;
  // The match is exact and case-sensitive, so "WARN" also ends up here as info.
  return LogLevel::kInfo;
}

std::shared_ptr<core::Logger> NewPluginLogger(std::string name, core::LogLevel level, std::FILE* out) {
  return std::make_shared<StreamLogger>(std::move(name), level, out, std::vector<LogField>{});
}

}  // namespace framework::store::streaming
