// The engine's Logger: four levels and key/value context.
//
// A key/value list alternates keys and values (Value); keys are normally
// texts. Loggers never fail toward the caller. Every engine Logger is also a
// framework::core::Logger, so framework code handed one writes the same
// lines (its fields become text pairs; its trace level is debug).
// Implementations are safe to use from several threads at once: they hold
// no mutable state after construction.
#ifndef ENGINE_LIBS_LOG_LOGGER_H_
#define ENGINE_LIBS_LOG_LOGGER_H_

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/libs/log/value.h"
#include "framework/core/logger.h"

namespace engine::libs::log {

class Logger : public framework::core::Logger {
 public:
  // One entry at the level with its message and pairs.
  virtual void Log(Level level, std::string_view msg, std::span<const Value> keyvals) = 0;
  // A logger whose entries carry these pairs as context after the earlier ones.
  virtual std::shared_ptr<Logger> With(std::span<const Value> keyvals) = 0;
  // False when an entry at the level would certainly be dropped, so that a
  // hot path can skip building it. Every logger that filters answers it as
  // its Log filters, and one that passes entries on asks the next.
  virtual bool Enabled(Level) const { return true; }

  void Debug(std::string_view msg, std::initializer_list<Value> kv = {}) { Log(Level::kDebug, msg, Span(kv)); }
  void Info(std::string_view msg, std::initializer_list<Value> kv = {}) { Log(Level::kInfo, msg, Span(kv)); }
  void Warn(std::string_view msg, std::initializer_list<Value> kv = {}) { Log(Level::kWarn, msg, Span(kv)); }
  void Error(std::string_view msg, std::initializer_list<Value> kv = {}) { Log(Level::kError, msg, Span(kv)); }
  std::shared_ptr<Logger> With(std::initializer_list<Value> kv) { return With(Span(kv)); }

  // framework::core::Logger
  void Log(framework::core::LogLevel level, std::string_view msg,
           std::span<const framework::core::LogField> fields) final;
  std::shared_ptr<framework::core::Logger> With(std::vector<framework::core::LogField> fields) final;
  bool Enabled(framework::core::LogLevel level) const final { return Enabled(EngineLevel(level)); }

  // The engine level of a framework level (trace is debug).
  static Level EngineLevel(framework::core::LogLevel level);

 private:
  static std::span<const Value> Span(std::initializer_list<Value> kv) { return {kv.begin(), kv.size()}; }
};

using LoggerRef = std::shared_ptr<Logger>;

// A logger that drops everything; With returns the same logger.
LoggerRef NewNopLogger();

}  // namespace engine::libs::log

#endif  // ENGINE_LIBS_LOG_LOGGER_H_
