/*
 * Holds the process-wide logger provider behind a mutex, beginning with one whose loggers discard
 * their records.
 */
#include "framework/telemetry/logger.h"

#include <mutex>

namespace framework::telemetry {
namespace {

class NoopLogger final : public Logger {
 public:
  bool Enabled(int, std::string_view) const override { return false; }
  void Emit(LogRecord) override {}
};

class NoopProvider final : public LoggerProvider {
 public:
  std::shared_ptr<Logger> GetLogger(std::string_view) override {
    // The logger has no state, so one instance serves all names.
    static const auto kLogger = std::make_shared<NoopLogger>();
    return kLogger;
  }
};

std::mutex provider_mu;
std::shared_ptr<LoggerProvider>& Provider() {
  static auto* p = new std::shared_ptr<LoggerProvider>(NoopLoggerProvider());
  return *p;
}

}  // namespace

std::shared_ptr<LoggerProvider> NoopLoggerProvider() { return std::make_shared<NoopProvider>(); }

std::shared_ptr<LoggerProvider> GetLoggerProvider() {
  std::lock_guard lock(provider_mu);
  // Hands out a shared pointer copied under the lock; the caller's provider survives a later
  // replacement.
  return Provider();
}

void SetLoggerProvider(std::shared_ptr<LoggerProvider> provider) {
  std::lock_guard lock(provider_mu);
  Provider() = std::move(provider);
}

}  // namespace framework::telemetry
