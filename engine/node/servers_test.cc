/*
 * Exercises both auxiliary HTTP servers over loopback connections. The tests that query a server
 * start it on port 0, so the system picks a free port, and read the chosen port back from the
 * listener. The profiling server already listens when its start returns, whereas the metrics
 * server listens in its own thread, so its listener is waited for first. The failure tests occupy
 * a port with a listener of their own and check that profiling returns the error to its caller
 * while metrics only logs it.
 */
#include "engine/node/servers.h"

#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fmt/format.h>

#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/rpc/jsonrpc/server/test_server_test.h"
#include "framework/core/json_value.h"
#include "framework/core/wait_test.h"

namespace engine::node {
namespace {

namespace srvt = engine::rpc::jsonrpc::server::testing;
using framework::core::testing::WaitFor;

// How many Error lines with this message the logger holds.
int ErrorLines(const engine::internal::autopool::testing::RecordingLogger& logger, std::string_view msg) {
  // The level is checked for each entry, so a line with the same text logged at another level does
  // not count.
  int n = 0;
  for (const auto& e : logger.Entries(msg)) n += e.level == engine::libs::log::Level::kError ? 1 : 0;
  return n;
}

uint16_t PortOf(const engine::rpc::jsonrpc::server::ListenerRef& ln) {
  const std::string addr = ln->Addr();
  return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

// Returns null after recording a test failure when the start fails, so callers assert on the
// result before they use it.
std::unique_ptr<AuxHTTPServer> StartPprof() {
  engine::config::RPCConfig rpc;
  rpc.PprofListenAddress = "127.0.0.1:0";
  auto s = startPprofServer(rpc, nullptr);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Message());
  return s ? std::move(*s) : nullptr;
}

// The first three machine words of a profile, read by python3's struct.
std::string ProfileHeaderWords(const std::string& bytes) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's file.
  const auto path = std::filesystem::temp_directory_path() / fmt::format("qv-node-prof-{}.bin", ::getpid());
  {
    // The inner block closes the stream, and so flushes it, before python3 opens the file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // The format reads three little-endian 8-byte integers from the first 24 bytes. A shorter body
  // makes unpack raise, so nothing is printed to the pipe and the caller's comparison fails.
  const std::string cmd = fmt::format(
      "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
      "print(*struct.unpack('<3Q', d[:24]))\" {}",
      path.string());
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

TEST(NodeServers, PprofServesACPUProfileInTheLegacyFormat) {
  auto s = StartPprof();
  ASSERT_TRUE(s);
  srvt::HTTPClient c(PortOf(s->Listener()));
  // The answer arrives only once the profile has run its time, so one second keeps the test short.
  auto res = c.Get("/debug/pprof/profile?seconds=1");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(ProfileHeaderWords(res.body), "0 3 0\n");
}

TEST(NodeServers, PprofAnswersOtherProfilesWith404) {
  auto s = StartPprof();
  ASSERT_TRUE(s);
  srvt::HTTPClient c(PortOf(s->Listener()));
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The second case shows that the query string is not part of the profile name in the message.
  // The last one lies outside the profile paths and gets the general 404 text.
  const Case cases[] = {
      {"/debug/pprof/heap", 404, "profile heap is not available in this build\n"},
      {"/debug/pprof/goroutine?debug=1", 404, "profile goroutine is not available in this build\n"},
      {"/debug/pprof/allocs", 404, "profile allocs is not available in this build\n"},
      {"/elsewhere", 404, "404 page not found\n"},
  };
  for (const auto& tc : cases) {
    auto res = c.Get(tc.path);
    EXPECT_EQ(res.status, tc.status) << tc.path;
    EXPECT_EQ(res.body, tc.body) << tc.path;
  }
  auto index = c.Get("/debug/pprof/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("href=\"profile\""), std::string::npos) << index.body;
}

TEST(NodeServers, PprofVarsReportTheProcess) {
  auto s = StartPprof();
  ASSERT_TRUE(s);
  srvt::HTTPClient c(PortOf(s->Listener()));
  auto res = c.Get("/debug/vars");
  ASSERT_EQ(res.status, 200);
  auto v = framework::core::ParseJSON(res.body);
  ASSERT_TRUE(v.has_value()) << res.body;
  // A missing field yields -1, which fails each comparison below, including the one that accepts
  // 0.
  auto number = [&](const char* name) {
    const auto* f = v->Find(name);
    EXPECT_NE(f, nullptr) << name;
    return f ? std::stod(f->text) : -1.0;
  };
  EXPECT_GT(number("resident_bytes"), 1 << 20);
  // This thread, the server's acceptor and its I/O threads at least.
  EXPECT_GE(number("threads"), 3);
  // The listener and the client's connection at least.
  EXPECT_GE(number("open_files"), 2);
  // Zero is accepted because the server has only just started.
  EXPECT_GE(number("uptime_seconds"), 0);
}

TEST(NodeServers, PprofTakesOneProfileAtATimeAndShutdownEndsIt) {
  auto s = StartPprof();
  ASSERT_TRUE(s);
  const uint16_t port = PortOf(s->Listener());
  // The request blocks for the length of the profile, so it runs in its own thread with its own
  // client. The 600 seconds ensure that only Shutdown can end it within the test.
  auto first = std::async(std::launch::async, [port] {
    srvt::HTTPClient c(port);
    return c.Get("/debug/pprof/profile?seconds=600");
  });
  // The profiler arms the process's profiling timer while it runs.
  ASSERT_TRUE(WaitFor([] {
    itimerval t{};
    return ::getitimer(ITIMER_PROF, &t) == 0 && (t.it_interval.tv_sec != 0 || t.it_interval.tv_usec != 0);
  }));
  srvt::HTTPClient second(port);
  // This must come after the wait for the timer: sent earlier, the request could start its own
  // profile and be answered with 200.
  auto busy = second.Get("/debug/pprof/profile?seconds=1");
  EXPECT_EQ(busy.status, 500);
  EXPECT_EQ(busy.body, "Could not enable CPU profiling: cpu profiling already in use\n");
  // Shutdown waits for the open profile, which ends with what it has.
  s->Shutdown();
  auto res = first.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(ProfileHeaderWords(res.body), "0 3 0\n");
}

TEST(NodeServers, PprofBusyAddressFailsTheStart) {
  // The listener stays open until the test ends, which keeps its port occupied while the server
  // tries to bind it.
  auto taken = engine::rpc::jsonrpc::server::Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(taken.has_value());
  engine::config::RPCConfig rpc;
  rpc.PprofListenAddress = (*taken)->Addr();
  auto s = startPprofServer(rpc, nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Message().starts_with("pprof HTTP server failed to listen: ")) << s.error().Message();
}

TEST(NodeServers, MetricsServeTheRegistryOnEveryPath) {
  // A registry of its own starts the request counter checked below at zero. It is declared before
  // the server and therefore outlives it.
  engine::libs::metrics::Registry reg;
  // The three name parts are joined with underscores in the exposition, giving
  // zarvik_consensus_height.
  auto height = engine::libs::metrics::NewGaugeFrom(reg, {.Namespace = "zarvik", .Subsystem = "consensus",
                                                          .Name = "height", .Help = "Height of the chain."},
                                                    {"chain_id"});
  height->With({"chain_id", "test-chain"})->Set(7);
  engine::config::InstrumentationConfig inst;
  inst.Prometheus = true;
  inst.PrometheusListenAddr = "127.0.0.1:0";
  auto s = startPrometheusServer(inst, nullptr, reg);
  ASSERT_TRUE(WaitFor([&] { return s->Listener() != nullptr; }));
  srvt::HTTPClient c(PortOf(s->Listener()));
  for (const char* path : {"/metrics", "/", "/any/other"}) {
    auto res = c.Get(path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(res.body.find("zarvik_consensus_height{chain_id=\"test-chain\"} 7\n"), std::string::npos) << res.body;
  }
  // The exposition counts its own answers: three before this one.
  auto res = c.Get("/metrics");
  EXPECT_NE(res.body.find("promhttp_metric_handler_requests_total{code=\"200\"} 3\n"), std::string::npos)
      << res.body;
}

TEST(NodeServers, MetricsOnABusyPortAreOnlyLogged) {
  auto taken = engine::rpc::jsonrpc::server::Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(taken.has_value());
  auto logger = std::make_shared<engine::internal::autopool::testing::RecordingLogger>();
  engine::config::InstrumentationConfig inst;
  inst.Prometheus = true;
  inst.PrometheusListenAddr = (*taken)->Addr();
  engine::libs::metrics::Registry reg;
  auto s = startPrometheusServer(inst, logger, reg);
  ASSERT_NE(s, nullptr);
  // The failed listen happens in the server's thread, so the log line may appear only after the
  // start has returned.
  EXPECT_TRUE(WaitFor([&] { return ErrorLines(*logger, "Prometheus HTTP server ListenAndServe") == 1; }));
  EXPECT_EQ(s->Listener(), nullptr);
  // Shutdown must also return for a server that never got a listener.
  s->Shutdown();
}

TEST(NodeServers, AuxServersShutDownWithoutALogLine) {
  auto logger = std::make_shared<engine::internal::autopool::testing::RecordingLogger>();
  engine::config::RPCConfig rpc;
  rpc.PprofListenAddress = "127.0.0.1:0";
  auto pprof = startPprofServer(rpc, logger);
  ASSERT_TRUE(pprof.has_value());
  engine::config::InstrumentationConfig inst;
  inst.PrometheusListenAddr = "127.0.0.1:0";
  engine::libs::metrics::Registry reg;
  auto metrics = startPrometheusServer(inst, logger, reg);
  // Waiting here makes the shutdown below hit a server that is really listening, whose closed
  // listener must not be reported as an error.
  ASSERT_TRUE(WaitFor([&] { return metrics->Listener() != nullptr; }));
  (*pprof)->Shutdown();
  metrics->Shutdown();
  EXPECT_EQ(ErrorLines(*logger, "pprof HTTP server Serve"), 0);
  EXPECT_EQ(ErrorLines(*logger, "Prometheus HTTP server ListenAndServe"), 0);
}

}  // namespace
}  // namespace engine::node
