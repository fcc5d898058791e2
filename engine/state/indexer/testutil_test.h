// Helpers shared by the indexer tests: a logger that records its lines, a
// request context that ends after a number of checks, events and results
// built from short literals, and (vectors_test.h) the oracle's vectors.
#ifndef ENGINE_STATE_INDEXER_TESTUTIL_TEST_H_
#define ENGINE_STATE_INDEXER_TESTUTIL_TEST_H_

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/libs/log/logger.h"
#include "framework/core/request_context.h"
#include "engine/state/indexer/vectors_test.h"
#include "olvenar/aci/types.pb.h"

namespace engine::state::indexer::testing {

// Lines "level|message|key=value|...".
class Recorder final : public engine::libs::log::Logger {
 public:
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  // Reads kv as key, value pairs. A last key without a value is dropped: with three entries the
  // loop stops after the first pair, because 2 + 1 is not below 3. The line is built before the
  // lock is taken, so the lock covers just the append.
  void Log(engine::libs::log::Level level, std::string_view msg,
           std::span<const engine::libs::log::Value> kv) override {
    using engine::libs::log::Value;
    std::string line = fmt::format("{}|{}", engine::libs::log::LevelName(level), msg);
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      const Value& v = kv[i + 1];
      std::string text;
      switch (v.kind()) {
        case Value::Kind::kInt: text = std::to_string(v.AsInt()); break;
        case Value::Kind::kUint: text = std::to_string(v.AsUint()); break;
        // A null error prints as "<nil>", so Message is not called on it.
        case Value::Kind::kError: text = v.AsError() ? v.AsError().Message() : "<nil>"; break;
        case Value::Kind::kStringer: text = v.StringerText(); break;
        default: text = std::string(v.text());
      }
      line += "|" + std::string(kv[i].text()) + "=" + text;
    }
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Returns a null pointer, so code under test has to log through the recorder itself and not
  // through a logger derived from it.
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    return nullptr;
  }
  // Returns a copy made under the lock; the record stays, and later logging does not change the
  // caller's copy.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Empties the record as it returns it, so the next call sees just the lines logged in between.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A context whose Err reports cancellation from its n-th call on: a search
// checked this often stops there.
class EndsAfter final : public framework::core::RequestContext {
 public:
  // With checks = 3 the first two Err calls return no error and the third returns ErrCanceled.
  // Zero or less cancels on the first call.
  explicit EndsAfter(int checks) : left_(checks) {}
  std::optional<framework::core::WallTime> Deadline() const override { return std::nullopt; }
  std::shared_ptr<const framework::core::DoneSignal> Done() const override { return nullptr; }
  // fetch_sub returns the value before the subtraction, so the call that finds 1 is the first to
  // cancel; later calls find 0 and below and cancel too.
  framework::errors::Error Err() const override {
    return left_.fetch_sub(1) <= 1 ? framework::core::ErrCanceled : framework::errors::Error();
  }
  std::any Value(const framework::core::ValueKey&) const override { return {}; }

 private:
  // Mutable because Err is const yet has to count its calls, and atomic so that several threads
  // may check one context.
  mutable std::atomic<int> left_;
};

// {"to", "a"} is an indexed attribute; {"to", "a", false} is not.
struct Attr {
  std::string key, value;
  bool index = true;
};
struct Ev {
  std::string type;
  std::vector<Attr> attrs;
};

inline olvenar::aci::Event MakeEvent(const Ev& e) {
  olvenar::aci::Event out;
  out.set_type(e.type);
  for (const Attr& a : e.attrs) {
    auto* attr = out.add_attributes();
    attr->set_key(a.key);
    attr->set_value(a.value);
    attr->set_index(a.index);
  }
  return out;
}

inline std::vector<olvenar::aci::Event> MakeEvents(const std::vector<Ev>& events) {
  std::vector<olvenar::aci::Event> out;
  for (const Ev& e : events) out.push_back(MakeEvent(e));
  return out;
}

inline olvenar::aci::TxResult MakeTxResult(int64_t height, uint32_t index, std::string tx,
                                           const std::vector<Ev>& events, uint32_t code = 0) {
  olvenar::aci::TxResult r;
  r.set_height(height);
  r.set_index(index);
  r.set_tx(std::move(tx));
  // mutable_result creates the result message even for code 0 without events, so the field is
  // present in each TxResult built here.
  r.mutable_result()->set_code(code);
  for (const Ev& e : events) *r.mutable_result()->add_events() = MakeEvent(e);
  return r;
}


}  // namespace engine::state::indexer::testing

#endif  // ENGINE_STATE_INDEXER_TESTUTIL_TEST_H_
