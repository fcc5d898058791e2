// Loggers answer Enabled as their Log filters, and a line that is off costs
// no formatting: the program's logger under the engine's wrapper, the
// engine's level filters with their module rules, and two nodes gossiping
// a block of transactions under the program's logger.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/libs/log/filter.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/tracing.h"
#include "engine/libs/log/writer.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/reactor.h"
#include "engine/nettest/nettest.h"
#include "engine/nettest/services.h"
#include "framework/core/wait_test.h"
#include "framework/server/context.h"

namespace framework::server {
namespace {

namespace lg = ::engine::libs::log;
using core::LogLevel;
using framework::core::testing::WaitFor;

std::shared_ptr<core::Logger> SdkLogger(const std::string& level, std::ostream& out,
                                        const std::string& verbose = "none") {
  auto ctx = NewDefaultContext();
  ctx->Viper->Set("log_level", level);
  ctx->Viper->Set("verbose_log_level", verbose);
  auto l = CreateSDKLogger(*ctx, out);
  EXPECT_TRUE(l) << l.error().Message();
  return *l;
}

constexpr lg::Level kLevels[] = {lg::Level::kDebug, lg::Level::kInfo, lg::Level::kWarn, lg::Level::kError};

LogLevel FrameworkLevel(lg::Level l) {
  switch (l) {
    case lg::Level::kDebug: return LogLevel::kDebug;
    case lg::Level::kInfo: return LogLevel::kInfo;
    case lg::Level::kWarn: return LogLevel::kWarn;
    case lg::Level::kError: return LogLevel::kError;
  }
  return LogLevel::kInfo;
}

// A value that counts how often it is turned into text.
struct CountingValue {
  std::atomic<int>* n;
  std::string String() const {
    n->fetch_add(1);
    return "counted";
  }
};

// One logging chain under test: the logger with the module's context, and
// how much it has written so far.
struct Chain {
  std::string name;
  std::function<std::shared_ptr<lg::Logger>(const std::string& setting, const std::string& module)> make;
  std::function<size_t()> written;
};

std::vector<Chain> Chains() {
  auto sdkOut = std::make_shared<std::ostringstream>();
  auto buf = std::make_shared<lg::BufferWriter>();
  auto engineFilter = [buf](const std::string& setting) {
    auto f = lg::ParseLogLevel(setting, lg::NewOVLogger(buf), "info");
    EXPECT_TRUE(f) << f.error().Message();
    return *f;
  };
  auto withModule = [](std::shared_ptr<lg::Logger> l, const std::string& module) {
    return module.empty() ? l : l->With({"module", module});
  };
  return {
      {"wrapper over the program's logger",
       [=](const std::string& s, const std::string& m) {
         return withModule(std::make_shared<ZarvLoggerWrapper>(SdkLogger(s, *sdkOut)), m);
       },
       [=] { return sdkOut->str().size(); }},
      {"engine filter", [=](const std::string& s, const std::string& m) { return withModule(engineFilter(s), m); },
       [=] { return buf->Contents().size(); }},
      {"tracing over the engine filter",
       [=](const std::string& s, const std::string& m) { return withModule(lg::NewTracingLogger(engineFilter(s)), m); },
       [=] { return buf->Contents().size(); }},
      {"wrapper over the engine filter",
       [=](const std::string& s, const std::string& m) {
         return withModule(std::make_shared<ZarvLoggerWrapper>(engineFilter(s)), m);
       },
       [=] { return buf->Contents().size(); }},
  };
}

TEST(LoggerEnabled, AnswersWhatLogKeepsForEveryLevelAndModuleRule) {
  const std::vector<std::string> settings = {"debug", "info", "warn", "error", "*:info,p2p:debug",
                                             "mempool:debug,*:error", "p2p:warn"};
  const std::vector<std::string> modules = {"", "p2p", "mempool", "consensus"};
  for (const Chain& c : Chains()) {
    for (const auto& s : settings) {
      for (const auto& m : modules) {
        auto l = c.make(s, m);
        for (lg::Level level : kLevels) {
          SCOPED_TRACE(fmt::format("{}, {:?}, module {:?}, {}", c.name, s, m, lg::LevelName(level)));
          const bool enabled = l->Enabled(level);
          // The framework face of the same logger answers alike.
          EXPECT_EQ(static_cast<core::Logger&>(*l).Enabled(FrameworkLevel(level)), enabled);
          const size_t before = c.written();
          std::atomic<int> formatted{0};
          l->Log(level, "line", std::vector<lg::Value>{"v", lg::Value(CountingValue{&formatted})});
          const bool kept = c.written() > before;
          EXPECT_EQ(enabled, kept);
          // A dropped line is never turned into text.
          if (!kept) {
            EXPECT_EQ(formatted.load(), 0);
          }
        }
      }
    }
  }
}

// The program's logger itself, as its own callers (framework code) see
// it: levels with trace, a module given by With, and the verbose switch,
// which lifts the module rules.
TEST(LoggerEnabled, ProgramLoggerWithModulesAndVerboseMode) {
  std::ostringstream out;
  auto root = SdkLogger("*:error,mempool:debug,p2p:info", out, "debug");
  struct Case {
    std::string module;
    LogLevel level;
    bool normal, verbose;
  };
  const Case cases[] = {
      {"mempool", LogLevel::kDebug, true, true}, {"mempool", LogLevel::kTrace, false, false},
      {"p2p", LogLevel::kDebug, false, true},    {"p2p", LogLevel::kInfo, true, true},
      {"consensus", LogLevel::kWarn, false, true}, {"consensus", LogLevel::kError, true, true},
      {"", LogLevel::kInfo, false, true},
  };
  for (bool verbose : {false, true}) {
    dynamic_cast<VerboseModeLogger&>(*root).SetVerboseMode(verbose);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("module {:?}, level {}, verbose {}", c.module, static_cast<int>(c.level), verbose));
      auto l = c.module.empty() ? root : root->With({{"module", c.module}});
      const size_t before = out.str().size();
      l->Log(c.level, "line", {});
      const bool kept = out.str().size() > before;
      EXPECT_EQ(kept, verbose ? c.verbose : c.normal);
      EXPECT_EQ(l->Enabled(c.level), kept);
    }
  }
  dynamic_cast<VerboseModeLogger&>(*root).SetVerboseMode(false);
  // A line naming its own module is filtered by that module, through the
  // wrapper too.
  const size_t before = out.str().size();
  std::make_shared<ZarvLoggerWrapper>(root->With({{"module", "p2p"}}))->Debug("own module", {"module", "mempool"});
  EXPECT_GT(out.str().size(), before);
}

// Under the engine's wrapper: counts the lines that reach the program's
// logger (each one has had all its values turned into text), by level
// and by the line's module.
class CountingSink final : public core::Logger {
 public:
  struct Counts {
    std::atomic<int> debugOn{0}, debugOff{0}, other{0};
  };
  CountingSink(std::shared_ptr<core::Logger> next, std::shared_ptr<Counts> counts, std::string debugModule,
               std::string module = "")
      : next_(std::move(next)), counts_(std::move(counts)), debugModule_(std::move(debugModule)),
        module_(std::move(module)) {}
  void Log(LogLevel level, std::string_view msg, std::span<const core::LogField> fields) override {
    if (level > LogLevel::kDebug) {
      counts_->other.fetch_add(1);
    } else if (!debugModule_.empty() && module_ == debugModule_) {
      counts_->debugOn.fetch_add(1);
    } else {
      counts_->debugOff.fetch_add(1);
    }
    next_->Log(level, msg, fields);
  }
  std::shared_ptr<core::Logger> With(std::vector<core::LogField> fields) override {
    std::string module = module_;
    for (const auto& f : fields) {
      if (f.key == "module") module = f.value;
    }
    return std::make_shared<CountingSink>(next_->With(std::move(fields)), counts_, debugModule_, module);
  }
  bool Enabled(LogLevel level) const override { return next_->Enabled(level); }

 private:
  std::shared_ptr<core::Logger> next_;
  std::shared_ptr<Counts> counts_;
  std::string debugModule_, module_;
};

// Two nodes over loopback TCP, the list mempool and its reactor on each,
// all logging through the program's logger as the node does; node 0 takes
// 1,000 transactions and gossips them to node 1. Lines of a module whose
// debug is off never reach the program's logger, so none is formatted.
TEST(LoggerEnabled, GossipedBlockOfTransactionsFormatsNoDebugLineThatIsOff) {
  struct Case {
    std::string setting;
    std::string debugModule;  // the module whose debug is on, if any
  };
  for (const Case& c : {Case{"info", ""}, Case{"*:info,mempool:debug", "mempool"}}) {
    SCOPED_TRACE(c.setting);
    std::ostringstream out;
    auto counts = std::make_shared<CountingSink::Counts>();
    auto program = std::make_shared<CountingSink>(SdkLogger(c.setting, out), counts, c.debugModule)
                       ->With({{"module", "server"}});
    const lg::LoggerRef nodeLog = std::make_shared<ZarvLoggerWrapper>(program);
    const lg::LoggerRef mempoolLog = nodeLog->With({"module", "mempool"});

    std::atomic<bool> hold{true};
    engine::nettest::Network net(2, [&](int) {
      engine::nettest::NodeOptions o;
      o.logger = nodeLog->With({"module", "p2p"});
      o.services = [&](engine::nettest::Node& n) -> errors::Error {
        if (errors::Error err = engine::nettest::AddFloodMempool(n, engine::config::MempoolConfig{}, "metrics")) {
          return err;
        }
        n.Service<engine::mempool::CListMempool>("mempool")->SetLogger(mempoolLog);
        return {};
      };
      o.reactors = [&](engine::nettest::Node& n) {
        auto pool = n.Service<engine::mempool::CListMempool>("mempool");
        auto r = std::make_shared<engine::mempool::Reactor>(pool->Config(), pool, false);
        r->SetLogger(mempoolLog);
        return std::vector<std::pair<std::string, engine::p2p::ReactorPtr>>{{"MEMPOOL", r}};
      };
      o.consensusState = engine::nettest::HoldProposals<engine::nettest::Node>(hold);
      return o;
    });
    ASSERT_FALSE(net.Start());
    ASSERT_TRUE(WaitFor([&] { return net[0].sw->Peers().Size() == 1 && net[1].sw->Peers().Size() == 1; }));

    auto pool0 = net[0].Service<engine::mempool::CListMempool>("mempool");
    auto pool1 = net[1].Service<engine::mempool::CListMempool>("mempool");
    constexpr int kTxs = 1000;
    for (int i = 0; i < kTxs; ++i) {
      ASSERT_FALSE(pool0->CheckTx(engine::types::Tx(fmt::format("k{}=v{}", i, i)), nullptr, {}));
    }
    ASSERT_TRUE(WaitFor([&] { return pool1->Size() == kTxs; })) << pool1->Size();

    EXPECT_EQ(counts->debugOff.load(), 0);
    // The sink is in the path: debug lines of a module that has debug on
    // reach it, one at least per added transaction.
    if (!c.debugModule.empty()) {
      EXPECT_GE(counts->debugOn.load(), kTxs);
    }
  }
}

}  // namespace
}  // namespace framework::server
