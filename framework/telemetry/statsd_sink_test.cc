#include "framework/telemetry/statsd_sink.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "framework/core/wait_test.h"
#include "framework/telemetry/metrics.h"
#include "framework/telemetry/process_test.h"

namespace framework::telemetry {
namespace {

using core::testing::WaitFor;

// A Python UDP listener on 127.0.0.1: its port, and the lines it received.
class Listener {
 public:
  Listener() : out_(dir_.path + "/lines"), py_({testing::Script("udp_listener.py")}, out_) {}
  std::string Addr() {
    std::string port;
    WaitFor([&] {
      std::istringstream in(testing::ReadFile(out_));
      std::string word;
      return (in >> word >> port) && word == "port" && !port.empty();
    });
    return "127.0.0.1:" + port;
  }
  // The received lines once `n` have arrived (after the port line).
  std::vector<std::string> Lines(size_t n) {
    std::vector<std::string> lines;
    WaitFor([&] {
      lines.clear();
      std::istringstream in(testing::ReadFile(out_));
      std::string l;
      std::getline(in, l);  // the port
      while (std::getline(in, l)) lines.push_back(l);
      return lines.size() >= n;
    });
    return lines;
  }

 private:
  testing::TempDir dir_;
  std::string out_;
  testing::Python py_;
};

TEST(StatsdSink, StatsdLines) {
  Listener l;
  auto sink = StatsdSink::New(l.Addr()).value();
  const std::string_view key[] = {"svc", "tx count", "a:b"};
  sink->IncrCounterWithLabels(key, 2, {{"module", "bank"}});
  sink->SetGauge(key, 1.5f);
  sink->AddSample(key, 12.25f);
  sink->EmitKey(key, 3);
  EXPECT_EQ(l.Lines(4), (std::vector<std::string>{
                            "svc.tx_count.a_b.bank:2.000000|c",
                            "svc.tx_count.a_b:1.500000|g",
                            "svc.tx_count.a_b:12.250000|ms",
                            "svc.tx_count.a_b:3.000000|kv",
                        }));
}

TEST(StatsdSink, DogStatsdLines) {
  Listener l;
  auto sink = DogStatsdSink::New(l.Addr(), "node-1").value();
  const std::string_view key[] = {"svc", "node-1", "gas used"};
  sink->SetGaugeWithLabels(key, 7.5f, {{"module", "bank"}, {"chain id", "a:b"}});
  sink->IncrCounterWithLabels(key, 3, {});
  sink->AddSampleWithLabels(key, 0.5f, {{"module", "auth"}});
  // Each sink sends from its own thread: the second starts once the first's
  // lines are in, so that the order below holds.
  ASSERT_EQ(l.Lines(3).size(), 3u);
  auto tagged = DogStatsdSink::New(l.Addr(), "node-1", true).value();
  tagged->SetGauge(key, 1);
  EXPECT_EQ(l.Lines(4), (std::vector<std::string>{
                            "svc.gas_used:7.5|g|#module:bank,chain_id:a_b",
                            "svc.gas_used:3|c",
                            "svc.gas_used:0.5|ms|#module:auth",
                            "svc.gas_used:1|g|#host:node-1",
                        }));
}

TEST(StatsdSink, ThroughTheFacadeWithServiceName) {
  Listener l;
  Config cfg;
  cfg.Enabled = true;
  cfg.MetricsSink = "dogstatsd";
  cfg.StatsdAddr = l.Addr();
  cfg.ServiceName = "quorvane";
  cfg.GlobalLabels = {{"chain_id", "test-1"}};
  ASSERT_TRUE(New(cfg));
  ModuleSetGauge("bank", 4, {"supply"});
  IncrCounter(1, {"tx", "count"});
  EXPECT_EQ(l.Lines(2), (std::vector<std::string>{
                            "quorvane.supply:4|g|#module:bank,chain_id:test-1",
                            "quorvane.tx.count:1|c|#chain_id:test-1",
                        }));
  (void)New(Config{});
}

TEST(StatsdSink, AFullQueueDropsAndCounts) {
  // A datagram socket nobody reads, with a small buffer: the sender blocks
  // once the socket holds a few packets, and the sink's queue fills behind.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv), 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  auto sink = StatsdSink::NewOnSocket(sv[0]);
  const std::string_view key[] = {"k"};
  const size_t n = StatsdSink::kQueueSize * 3;
  for (size_t i = 0; i < n; ++i) sink->IncrCounter(key, 1);
  // Kept: the queue and the few packets the socket took (some 70 lines each).
  const uint64_t dropped = sink->Dropped();
  EXPECT_GE(dropped, n - StatsdSink::kQueueSize - 16 * 70);
  // Read everything, so that the sender finishes and the sink stops; every
  // line not dropped arrives.
  timeval tv{0, 100 * 1000};
  ASSERT_EQ(::setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  std::atomic<bool> stop{false};
  size_t lines = 0;
  std::thread drain([&] {
    char buf[4096];
    while (true) {
      const ssize_t got = ::recv(sv[1], buf, sizeof buf, 0);
      if (got < 0 && stop.load()) return;  // stopped and nothing more came
      for (ssize_t i = 0; i < got; ++i) lines += buf[i] == '\n';
    }
  });
  sink.reset();
  stop = true;
  drain.join();
  ::close(sv[1]);
  EXPECT_EQ(lines + dropped, n);
}

TEST(StatsdSink, AddressErrors) {
  EXPECT_EQ(StatsdSink::New("127.0.0.1:").error().Message(), "statsd address 127.0.0.1: must be host:port");
  EXPECT_EQ(StatsdSink::New("nonexistent.invalid:8125").error().Message().rfind("failed to resolve statsd address", 0),
            0u);
}

}  // namespace
}  // namespace framework::telemetry
