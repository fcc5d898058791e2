// Shared pieces of the engine's tests.
#ifndef FRAMEWORK_BASEAPP_TESTUTIL_TEST_H_
#define FRAMEWORK_BASEAPP_TESTUTIL_TEST_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "olvenar/types/params.pb.h"

namespace framework::baseapp::testing {

// Every line at every level, "msg k=v ...", shared by its With children.
class RecordingLogger final : public core::Logger {
 public:
  RecordingLogger() : lines_(std::make_shared<Lines>()) {}
  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField> fields) override {
    std::string line(msg);
    for (const auto& f : prefix_) line += " " + f.key + "=" + f.value;
    for (const auto& f : fields) line += " " + f.key + "=" + f.value;
    std::lock_guard l(lines_->mu);
    lines_->all.push_back({level, line});
  }
  std::shared_ptr<Logger> With(std::vector<core::LogField> fields) override {
    auto child = std::make_shared<RecordingLogger>();
    child->lines_ = lines_;
    child->prefix_ = prefix_;
    child->prefix_.insert(child->prefix_.end(), fields.begin(), fields.end());
    return child;
  }
  std::vector<std::string> At(core::LogLevel level) const {
    std::lock_guard l(lines_->mu);
    std::vector<std::string> out;
    for (const auto& [lv, line] : lines_->all) {
      if (lv == level) out.push_back(line);
    }
    return out;
  }

 private:
  struct Lines {
    mutable std::mutex mu;
    std::vector<std::pair<core::LogLevel, std::string>> all;
  };
  std::shared_ptr<Lines> lines_;
  std::vector<core::LogField> prefix_;
};

// Answers stored parameters, or fails when told to.
class FakeParamStore final : public ParamStore {
 public:
  bool fail = false;
  olvenar::types::ConsensusParams stored;
  errors::Result<olvenar::types::ConsensusParams> Get(const types::Context&) override {
    if (fail) return errors::Fail(errors::New("disk on fire"));
    return stored;
  }
  errors::Result<bool> Has(const types::Context&) override { return true; }
  errors::Error Set(const types::Context&, const olvenar::types::ConsensusParams& p) override {
    stored = p;
    return {};
  }
};

// The text of the panic `fn` raises; empty when it raises none.
template <typename Fn>
std::string PanicText(Fn&& fn) {
  try {
    fn();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

// The attributes of an event as "key=value" texts, in order.
inline std::vector<std::string> Attrs(const types::Event& e) {
  std::vector<std::string> out;
  for (const auto& a : e.Attributes) out.push_back(a.Key + "=" + a.Value);
  return out;
}

// An engine over a fresh in-memory database.
inline std::shared_ptr<BaseApp> NewTestApp(const std::vector<BaseAppOption>& options = {},
                                           std::shared_ptr<core::Logger> logger = nullptr) {
  return NewBaseApp("test", std::move(logger), store::db::NewMemDB(), nullptr, options);
}

}  // namespace framework::baseapp::testing

#endif  // FRAMEWORK_BASEAPP_TESTUTIL_TEST_H_
