// A logger for the pool's tests: keeps every entry with its context pairs.
#ifndef ENGINE_INTERNAL_AUTOPOOL_RECORDING_LOGGER_TEST_H_
#define ENGINE_INTERNAL_AUTOPOOL_RECORDING_LOGGER_TEST_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/libs/log/logger.h"

namespace engine::internal::autopool::testing {

namespace lg = engine::libs::log;

// A logged message with the logger's context and the call's own pairs merged into kv; for a
// repeated key the call's value wins.
struct Entry {
  lg::Level level;
  std::string msg;
  std::map<std::string, std::string> kv;  // texts; numbers in decimal
};

// Loggers made by With share one Sink, so a test holding the first logger also sees what the
// scaler writes through its derived ones.
class RecordingLogger final : public lg::Logger, public std::enable_shared_from_this<RecordingLogger> {
 public:
  using lg::Logger::Log;
  using lg::Logger::With;

  void Log(lg::Level level, std::string_view msg, std::span<const lg::Value> kv) override {
    // The entry is built before the lock is taken; the lock covers just the append to the shared
    // list.
    Entry e{level, std::string(msg), context_};
    Add(e.kv, kv);
    std::lock_guard l(sink_->mu);
    sink_->entries.push_back(std::move(e));
  }
  // The child starts from a copy of this logger's context, so the added pairs do not show up in
  // the parent's entries.
  std::shared_ptr<lg::Logger> With(std::span<const lg::Value> kv) override {
    auto child = std::make_shared<RecordingLogger>();
    child->sink_ = sink_;
    child->context_ = context_;
    Add(child->context_, kv);
    return child;
  }

  // A copy made under the lock, so threads may go on logging while the test reads it.
  std::vector<Entry> Entries() const {
    std::lock_guard l(sink_->mu);
    return sink_->entries;
  }
  // Matches the whole message text exactly, and keeps the order of logging.
  std::vector<Entry> Entries(std::string_view msg) const {
    std::lock_guard l(sink_->mu);
    std::vector<Entry> out;
    for (const auto& e : sink_->entries) {
      if (e.msg == msg) out.push_back(e);
    }
    return out;
  }

 private:
  struct Sink {
    mutable std::mutex mu;
    std::vector<Entry> entries;
  };
  static std::string Text(const lg::Value& v) {
    switch (v.kind()) {
      case lg::Value::Kind::kInt: return std::to_string(v.AsInt());
      case lg::Value::Kind::kUint: return std::to_string(v.AsUint());
      // std::to_string writes six decimals, so 2.0 becomes "2.000000"; a test has to format its
      // expected number the same way.
      case lg::Value::Kind::kFloat: return std::to_string(v.AsFloat());
      case lg::Value::Kind::kError: return v.AsError().Message();
      default: return std::string(v.text());
    }
  }
  static void Add(std::map<std::string, std::string>& to, std::span<const lg::Value> kv) {
    // Values alternate between key and value. A last key without a value is ignored: of three
    // values only the first two are stored.
    for (size_t i = 0; i + 1 < kv.size(); i += 2) to[std::string(kv[i].text())] = Text(kv[i + 1]);
  }
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::map<std::string, std::string> context_;
};

}  // namespace engine::internal::autopool::testing

#endif  // ENGINE_INTERNAL_AUTOPOOL_RECORDING_LOGGER_TEST_H_
