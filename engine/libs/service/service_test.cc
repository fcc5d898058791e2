#include "engine/libs/service/service.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace engine::libs::service {
namespace {

namespace fe = framework::errors;
using log::Level;
using log::Value;

// Records "level|message|msg|impl" per entry.
class Recorder final : public log::Logger {
 public:
  using log::Logger::Log;
  using log::Logger::With;
  void Log(Level level, std::string_view msg, std::span<const Value> kv) override {
    std::string line = fmt::format("{}|{}", log::LevelName(level), msg);
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      const Value& v = kv[i + 1];
      line += "|" + std::string(kv[i].text()) + "=" +
              (v.kind() == Value::Kind::kStringer ? v.StringerText() : std::string(v.text()));
    }
    std::lock_guard lock(mu);
    lines.push_back(line);
  }
  std::shared_ptr<log::Logger> With(std::span<const Value>) override { return nullptr; }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class Counting : public BaseService {
 public:
  explicit Counting(log::LoggerRef l) : BaseService(std::move(l), "Counting", this) {}
  Error OnStart() override {
    ++starts;
    return fail_start ? fe::New("boom") : Error();
  }
  void OnStop() override { ++stops; }
  Error OnReset() override {
    ++resets;
    return {};
  }
  std::atomic<int> starts{0}, stops{0}, resets{0};
  bool fail_start = false;
};

TEST(BaseService, StateTable) {
  auto rec = std::make_shared<Recorder>();
  Counting s(rec);
  // new: Stop and Reset refuse.
  EXPECT_EQ(s.Stop(), ErrNotStarted);
  EXPECT_EQ(s.Reset().Message(), "can't reset running Counting");
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{
                             "error|Not stopping Counting service -- has not been started yet|impl=Counting",
                             "debug|service reset|msg=Can't reset Counting service. Not stopped|impl=Counting"}));
  // new -> running.
  EXPECT_FALSE(s.Start());
  EXPECT_TRUE(s.IsRunning());
  EXPECT_EQ(s.Start(), ErrAlreadyStarted);
  EXPECT_EQ(s.Reset().Message(), "can't reset running Counting");
  EXPECT_EQ(s.starts, 1);
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{
                             "info|service start|msg=Starting Counting service|impl=Counting",
                             "debug|service start|msg=Not starting Counting service -- already started|impl=Counting",
                             "debug|service reset|msg=Can't reset Counting service. Not stopped|impl=Counting"}));
  // running -> stopped; quit signalled once.
  auto quit = s.Quit();
  EXPECT_FALSE(s.Stop());
  EXPECT_TRUE(quit->IsNotified());
  s.Wait();
  EXPECT_EQ(s.Stop(), ErrAlreadyStopped);
  EXPECT_EQ(s.Start(), ErrAlreadyStarted);
  EXPECT_FALSE(s.IsRunning());
  EXPECT_EQ(s.stops, 1);
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{
                             "info|service stop|msg=Stopping Counting service|impl=Counting",
                             "debug|service stop|msg=Stopping Counting service (already stopped)|impl=Counting",
                             "debug|service start|msg=Not starting Counting service -- already started|impl=Counting"}));
  // stopped -> new with a fresh quit.
  EXPECT_FALSE(s.Reset());
  EXPECT_EQ(s.resets, 1);
  EXPECT_NE(s.Quit(), quit);
  EXPECT_FALSE(s.Quit()->IsNotified());
  EXPECT_FALSE(s.Start());
  EXPECT_EQ(s.starts, 2);
  EXPECT_FALSE(s.Stop());
}

TEST(BaseService, FailedStartAndStopWhileStarting) {
  Counting s(nullptr);
  s.fail_start = true;
  EXPECT_EQ(s.Start().Message(), "boom");
  EXPECT_FALSE(s.IsRunning());
  EXPECT_EQ(s.Start().Message(), "boom");
  EXPECT_EQ(s.starts, 2);
  // Stop before any start leaves the service startable.
  s.fail_start = false;
  EXPECT_EQ(s.Stop(), ErrNotStarted);
  EXPECT_FALSE(s.Quit()->IsNotified());
  EXPECT_FALSE(s.Start());
  EXPECT_FALSE(s.Stop());
}

TEST(BaseService, StoppedWithoutStartRow) {
  // (started 0, stopped 1): a Stop that ran while OnStart was in progress,
  // which then failed.
  auto rec = std::make_shared<Recorder>();
  struct Racing : BaseService {
    explicit Racing(log::LoggerRef l) : BaseService(std::move(l), "Racing", this) {}
    Error OnStart() override {
      if (!race) return {};
      race = false;
      EXPECT_FALSE(Stop());  // started is already 1
      return fe::New("late failure");
    }
    Error OnReset() override { return {}; }
    bool race = true;
  } s(rec);
  EXPECT_EQ(s.Start().Message(), "late failure");
  EXPECT_EQ(s.Start(), ErrAlreadyStopped);
  EXPECT_EQ(s.Stop(), ErrAlreadyStopped);
  EXPECT_FALSE(s.Reset());
  EXPECT_FALSE(s.Start());
  const auto lines = rec->Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error|Not starting Racing service -- already stopped|impl=Racing"),
            lines.end());
}

TEST(BaseService, DefaultResetAborts) {
  BaseService s(nullptr, "Plain");
  EXPECT_FALSE(s.Start());
  EXPECT_FALSE(s.Stop());
  EXPECT_THROW((void)s.Reset(), fe::Panic);
  EXPECT_EQ(s.String(), "Plain");
}

TEST(BaseService, ConcurrentCallsHaveOneWinner) {
  for (int round = 0; round < 20; ++round) {
    Counting s(nullptr);
    std::atomic<int> start_ok{0}, stop_ok{0}, waiters_woke{0};
    std::vector<std::thread> waiters, ts;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { s.Wait(); ++waiters_woke; });
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { start_ok += s.Start() ? 0 : 1; });
    for (auto& t : ts) t.join();
    ts.clear();
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { stop_ok += s.Stop() ? 0 : 1; });
    for (auto& t : ts) t.join();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(start_ok, 1);
    EXPECT_EQ(stop_ok, 1);
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(s.stops, 1);
    EXPECT_EQ(waiters_woke, 3);
  }
}

}  // namespace
}  // namespace engine::libs::service
