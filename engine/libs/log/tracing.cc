/*
 * Rewrites error values that carry a call stack before handing the list to the next logger.
 * Logging and binding pairs go through the same step: the list is copied, affected errors are
 * swapped for a wrapper holding their verbose text, and the result is passed on. Levels are
 * decided by the next logger alone.
 */
#include "engine/libs/log/tracing.h"

#include <memory>
#include <vector>

namespace engine::libs::log {
namespace {

namespace fe = framework::errors;

class TracedError final : public fe::ErrorValue {
 public:
  // The text reads wrapped_, not the moved-from parameter; this works because wrapped_ is declared
  // before text_ and so is initialised first.
  explicit TracedError(fe::Error wrapped) : wrapped_(std::move(wrapped)), text_(fe::Format(wrapped_, true)) {}
  std::string Message() const override { return text_; }
  bool HasCause() const override { return true; }
  fe::Error Cause() const override { return wrapped_; }
  const std::vector<uintptr_t>* StackTrace() const override { return FindStack(wrapped_); }

  // Walks from the error through its causes and returns the first stack met, so an outer one wins
  // over a deeper one; null when the chain has none.
  static const std::vector<uintptr_t>* FindStack(const fe::Error& err) {
    for (fe::Error cur = err; cur;) {
      if (const auto* st = cur->StackTrace()) return st;
      if (!cur->HasCause()) break;
      cur = cur->Cause();
    }
    return nullptr;
  }

 private:
  fe::Error wrapped_;
  std::string text_;
};

std::vector<Value> Traced(std::span<const Value> kv) {
  std::vector<Value> out(kv.begin(), kv.end());
  // Values sit at odd positions, keys at even ones. In {"a", e, "b"} only index 1 is visited, and
  // the trailing key stays as it is.
  for (size_t i = 1; i < out.size(); i += 2) {
    if (out[i].kind() != Value::Kind::kError || !out[i].AsError()) continue;
    if (TracedError::FindStack(out[i].AsError()) == nullptr) continue;
    out[i] = Value(fe::Error(std::make_shared<TracedError>(out[i].AsError())));
  }
  return out;
}

class TracingLogger final : public Logger {
 public:
  using Logger::Log;
  using Logger::With;
  using Logger::Enabled;
  explicit TracingLogger(LoggerRef next) : next_(std::move(next)) {}

  void Log(Level level, std::string_view msg, std::span<const Value> kv) override {
    const auto traced = Traced(kv);
    next_->Log(level, msg, traced);
  }
  std::shared_ptr<Logger> With(std::span<const Value> kv) override {
    const auto traced = Traced(kv);
    return std::make_shared<TracingLogger>(next_->With(traced));
  }
  bool Enabled(Level level) const override { return next_->Enabled(level); }

 private:
  LoggerRef next_;
};

}  // namespace

LoggerRef NewTracingLogger(LoggerRef next) { return std::make_shared<TracingLogger>(std::move(next)); }

}  // namespace engine::libs::log
