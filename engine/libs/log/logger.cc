/*
 * Turns the framework's log calls into engine ones: each field becomes a key value followed by a
 * text value, and the flat list goes to the concrete logger's own Log or With.
 */
#include "engine/libs/log/logger.h"

#include <string>

namespace engine::libs::log {

Level Logger::EngineLevel(framework::core::LogLevel level) {
  switch (level) {
    case framework::core::LogLevel::kTrace:
    case framework::core::LogLevel::kDebug: return Level::kDebug;
    case framework::core::LogLevel::kInfo: return Level::kInfo;
    case framework::core::LogLevel::kWarn: return Level::kWarn;
    case framework::core::LogLevel::kError: return Level::kError;
  }
  // Reached when the level matches no case above, such as an integer cast to the enum.
  return Level::kInfo;
}

void Logger::Log(framework::core::LogLevel level, std::string_view msg,
                 std::span<const framework::core::LogField> fields) {
  const Level l = EngineLevel(level);
  // Tested before the list is built, so a dropped entry costs no allocation.
  if (!Enabled(l)) return;
  std::vector<Value> kv;
  kv.reserve(fields.size() * 2);
  for (const auto& f : fields) {
    kv.emplace_back(std::string_view(f.key));
    kv.emplace_back(std::string_view(f.value));
  }
  Log(l, msg, std::span<const Value>(kv));
}

std::shared_ptr<framework::core::Logger> Logger::With(std::vector<framework::core::LogField> fields) {
  std::vector<Value> kv;
  kv.reserve(fields.size() * 2);
  for (const auto& f : fields) {
    kv.emplace_back(std::string_view(f.key));
    kv.emplace_back(std::string_view(f.value));
  }
  // The fields die with this call, so an override that keeps the pairs must own their text, as
  // OVLogger does through Owned().
  return With(std::span<const Value>(kv));
}

namespace {
class NopLogger final : public Logger {
 public:
  using Logger::Log;
  using Logger::With;
  using Logger::Enabled;
  void Log(Level, std::string_view, std::span<const Value>) override {}
  std::shared_ptr<Logger> With(std::span<const Value>) override { return NewNopLogger(); }
  bool Enabled(Level) const override { return false; }
};
}  // namespace

LoggerRef NewNopLogger() {
  // Initialised once, even under concurrent first calls; later calls share it.
  static const LoggerRef nop = std::make_shared<NopLogger>();
  return nop;
}

}  // namespace engine::libs::log
