#include "engine/p2p/fuzz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "framework/core/wait_test.h"

namespace engine::p2p {
namespace {

using framework::core::testing::WaitFor;
using namespace std::chrono_literals;

// Counts the calls that reach it; reads give one byte.
class CountingConn final : public conn::NetConn {
 public:
  conn::IOResult Read(char* buf, size_t) override {
    reads.fetch_add(1);
    buf[0] = 'r';
    return {1, {}};
  }
  conn::IOResult Write(std::string_view d) override {
    writes.fetch_add(1);
    return {d.size(), {}};
  }
  Error Close() override {
    closes.fetch_add(1);
    return {};
  }
  std::string LocalAddr() const override { return "l"; }
  std::string RemoteAddr() const override { return "r"; }
  Error SetDeadline(conn::Deadline) override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }
  std::atomic<int> reads{0}, writes{0}, closes{0};
};

std::shared_ptr<config::FuzzConnConfig> Cfg(int mode, double dropRW, double dropConn, double sleep = 0) {
  auto c = std::make_shared<config::FuzzConnConfig>();
  c->Mode = mode;
  c->ProbDropRW = dropRW;
  c->ProbDropConn = dropConn;
  c->ProbSleep = sleep;
  return c;
}

TEST(FuzzedConnection, ModesAfterTheStartDelay) {
  struct Case {
    std::string name;
    std::shared_ptr<config::FuzzConnConfig> cfg;
    int reached;  // of the two calls after the delay
    int closes;
  };
  const Case cases[] = {
      {"drop every call", Cfg(FuzzModeDrop, 1, 0), 0, 0},
      {"close at the first call", Cfg(FuzzModeDrop, 0, 1), 0, 2},
      {"pass through", Cfg(FuzzModeDrop, 0, 0), 2, 0},
      {"sleep, then pass", Cfg(FuzzModeDrop, 0, 0, 1), 2, 0},
      {"another mode never fuzzes", Cfg(7, 1, 1), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.cfg->MaxDelay = 1ms;  // a draw of 0: no wait
    conn::VirtualClock clock;
    auto inner = std::make_shared<CountingConn>();
    FuzzedConnection fc(inner, 10s, c.cfg, &clock);
    char b;
    // The first 10 seconds pass every call through.
    EXPECT_EQ(fc.Read(&b, 1).n, 1u);
    EXPECT_EQ(fc.Write("ab").n, 2u);
    clock.Advance(9999ms);
    EXPECT_EQ(fc.Write("ab").n, 2u);
    ASSERT_EQ(inner->reads + inner->writes, 3);
    clock.Advance(1ms);
    conn::IOResult r = fc.Read(&b, 1);
    conn::IOResult w = fc.Write("abc");
    EXPECT_FALSE(r.err);
    EXPECT_FALSE(w.err);
    EXPECT_EQ(inner->reads + inner->writes - 3, c.reached);
    EXPECT_EQ(r.n + w.n, c.reached == 2 ? 4u : 0u);
    EXPECT_EQ(inner->closes.load(), c.closes);
  }
}

TEST(FuzzedConnection, DelayModeWaitsOnTheClock) {
  auto cfg = Cfg(FuzzModeDelay, 0, 0);
  cfg->MaxDelay = 3s;
  conn::VirtualClock clock;
  auto inner = std::make_shared<CountingConn>();
  FuzzedConnection fc(inner, 0s, cfg, &clock);
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_EQ(fc.Write("abc").n, 3u);
    done = true;
  });
  // Delays are below MaxDelay: moving time by it releases the write.
  ASSERT_TRUE(WaitFor([&] { return done.load() || clock.Sleepers() > 0; }));
  clock.Advance(3s);
  t.join();
  EXPECT_EQ(inner->writes.load(), 1);
  EXPECT_EQ(fc.Config(), cfg);
  EXPECT_EQ(fc.RemoteAddr(), "r");
}

}  // namespace
}  // namespace engine::p2p
