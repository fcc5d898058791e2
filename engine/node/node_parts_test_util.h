// What the tests of the node's parts share (tests only): a logger that
// keeps every line with the "module" its component was given, and an
// application whose filter queries and CheckTx answers a test sets.
#ifndef ENGINE_NODE_NODE_PARTS_TEST_UTIL_H_
#define ENGINE_NODE_NODE_PARTS_TEST_UTIL_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/aci/types/application.h"
#include "engine/libs/log/logger.h"
#include "engine/statesync/fixtures_test.h"
#include "olvenar/aci/types.pb.h"

namespace engine::node::testing {

// Lines "<level>|<msg>|k=v|..." with the pairs of With first, every level
// enabled.
class RecordingLogger final : public libs::log::Logger {
 public:
  struct Sink {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  using libs::log::Logger::Log;
  using libs::log::Logger::With;

  RecordingLogger() : sink_(std::make_shared<Sink>()) {}
  RecordingLogger(std::shared_ptr<Sink> sink, std::string prefix)
      : sink_(std::move(sink)), prefix_(std::move(prefix)) {}

  void Log(libs::log::Level level, std::string_view msg, std::span<const libs::log::Value> kv) override {
    std::string line = fmt::format("{}|{}{}", libs::log::LevelName(level), msg, prefix_);
    line += pairs(kv);
    std::lock_guard l(sink_->mu);
    sink_->lines.push_back(std::move(line));
  }
  std::shared_ptr<libs::log::Logger> With(std::span<const libs::log::Value> kv) override {
    return std::make_shared<RecordingLogger>(sink_, prefix_ + pairs(kv));
  }

  std::vector<std::string> Lines() const {
    std::lock_guard l(sink_->mu);
    return sink_->lines;
  }
  // Lines holding every one of `needles`.
  int Count(std::initializer_list<std::string_view> needles) const {
    int n = 0;
    for (const auto& line : Lines()) {
      bool all = true;
      for (auto s : needles) all = all && line.find(s) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }

 private:
  static std::string pairs(std::span<const libs::log::Value> kv) {
    using statesync::testutil::CaptureLogger;
    std::string out;
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      out += "|" + CaptureLogger::Text(kv[i]) + "=" + CaptureLogger::Text(kv[i + 1]);
    }
    return out;
  }

  std::shared_ptr<Sink> sink_;
  std::string prefix_;
};

// Answers Query with the code set for the path's prefix (0 otherwise) and
// keeps the paths asked; CheckTx wants the gas the transaction's text
// gives ("-5", "10").
class FilterApp final : public engine::aci::types::BaseApplication {
 public:
  framework::errors::Result<olvenar::aci::ResponseQuery> Query(const engine::aci::types::CallContext&,
                                                               const olvenar::aci::RequestQuery& req) override {
    std::lock_guard l(mu);
    paths.push_back(req.path());
    olvenar::aci::ResponseQuery res;
    for (const auto& [prefix, code] : codes) {
      if (req.path().rfind(prefix, 0) == 0) res.set_code(code);
    }
    return res;
  }
  framework::errors::Result<olvenar::aci::ResponseCheckTx> CheckTx(const engine::aci::types::CallContext&,
                                                                   const olvenar::aci::RequestCheckTx& req) override {
    olvenar::aci::ResponseCheckTx res;
    res.set_gas_wanted(std::stoll(req.tx()));
    return res;
  }
  std::vector<std::string> Paths() {
    std::lock_guard l(mu);
    return paths;
  }

  std::map<std::string, uint32_t> codes;  // set before use
  std::mutex mu;
  std::vector<std::string> paths;
};

}  // namespace engine::node::testing

#endif  // ENGINE_NODE_NODE_PARTS_TEST_UTIL_H_
