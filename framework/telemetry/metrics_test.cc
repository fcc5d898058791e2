/*
 * Drives the metrics layer from configuration to output: which sink New builds, how keys and
 * labels are formed, how intervals are aggregated, and what Gather and the signal dump print. New
 * installs a process-wide instance that free functions such as SetGauge and IncrCounter record
 * into, so New must run before them and each test that enables telemetry holds an Off guard. The
 * tests of a single sink, and the JSON summary test, build their objects directly and touch no
 * shared state. Where time matters, a fake clock is captured by reference and moved by hand, which
 * makes interval edges exact.
 */
#include "framework/telemetry/metrics.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <thread>

#include "framework/core/wait_test.h"
#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/otel_sink.h"
#include "framework/telemetry/process_test.h"
#include "framework/telemetry/statsd_sink.h"

namespace framework::telemetry {
namespace {

using core::testing::WaitFor;

// Keeps the order and any duplicates, so one string comparison checks both: labels g=1 and host=x
// give "g=1;host=x;", and an empty list gives "".
std::string Labels(const std::vector<Label>& ls) {
  std::string out;
  for (const Label& l : ls) out += l.Name + "=" + l.Value + ";";
  return out;
}

// Everything but the switch and the sink name stays at its default, so a test sets just the fields
// it is about.
Config Enabled(std::string sink = "") {
  Config cfg;
  cfg.Enabled = true;
  cfg.MetricsSink = std::move(sink);
  return cfg;
}

// Leaves telemetry off for the next test.
struct Off {
  // Declared first in a test, the guard is destroyed last, after the other locals, and it also
  // runs when an ASSERT returns early.
  ~Off() { (void)New(Config{}); }
};

// Matching is case-sensitive and an unknown name is no error: "Statsd" and "prometheus" both fall
// back to the in-memory sink.
TEST(MetricsSinks, TheSinkIsChosenByItsExactName) {
  Off off;
  struct Case {
    const char* sink;
    const char* kind;
  } cases[] = {
      {"", "mem"},     {"mem", "mem"},           {"Statsd", "mem"},  {"prometheus", "mem"},
      {"statsd", "statsd"}, {"dogstatsd", "dogstatsd"}, {"otel", "otel"},
  };
  for (const Case& c : cases) {
    Config cfg = Enabled(c.sink);
    // Set for every row, since the statsd constructor refuses an address without a port, as the
    // last check of this test shows.
    cfg.StatsdAddr = "127.0.0.1:9";
    auto m = New(cfg);
    ASSERT_TRUE(m) << c.sink << ": " << m.error().Message();
    const Sink* s = (*m)->sink().get();
    // DogStatsdSink is tried before StatsdSink, so the answer would stay right even if one derived
    // from the other. A type outside the chain gives "?", which matches no row.
    std::string kind = dynamic_cast<const InmemSink*>(s)           ? "mem"
                       : dynamic_cast<const DogStatsdSink*>(s)     ? "dogstatsd"
                       : dynamic_cast<const StatsdSink*>(s)        ? "statsd"
                       : dynamic_cast<const OtelMetricsSink*>(s)   ? "otel"
                                                                   : "?";
    EXPECT_EQ(kind, c.kind) << c.sink;
    // Prometheus output follows PrometheusRetentionTime, not the sink name, so even the
    // "prometheus" row leaves it off.
    EXPECT_FALSE((*m)->prometheusEnabled());
  }
  // A constructor's error comes back unchanged.
  Config bad = Enabled("statsd");
  bad.StatsdAddr = "no-port";
  EXPECT_EQ(New(bad).error().Message(), "statsd address no-port must be host:port");
}

// Being disabled is a success that holds a null pointer, so a caller has to check the result and
// then the pointer. No guard is needed, as nothing gets enabled.
TEST(MetricsSinks, DisabledBuildsNothing) {
  auto m = New(Config{});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, nullptr);
  EXPECT_FALSE(IsTelemetryEnabled());
  // With telemetry off, Now() gives the clock's zero time point instead of a reading.
  EXPECT_EQ(Now(), Clock::time_point{});
}

// Key parts are joined with dots and a space becomes an underscore: {"a", "b c"} gives "a.b_c".
// The host goes into the name of gauges only, after the service, and the host label takes
// precedence: with both switches on, the name stays "svc.a.b_c".
TEST(MetricsSinks, KeyNamingByServiceAndHost) {
  Off off;
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  struct Case {
    const char* service;
    bool hostname, hostLabel;
    const char* gauge;    // the gauge's name in the in-memory sink
    const char* counter;  // the counter's
    const char* labels;   // of both
  } cases[] = {
      {"", false, false, "a.b_c", "a.b_c", "g=1;"},
      {"svc", false, false, "svc.a.b_c", "svc.a.b_c", "g=1;"},
      {"svc", true, false, "svc.HOST.a.b_c", "svc.a.b_c", "g=1;"},
      {"svc", true, true, "svc.a.b_c", "svc.a.b_c", "g=1;host=HOST;"},
      {"", false, true, "a.b_c", "a.b_c", "g=1;host=HOST;"},
  };
  // Replaces the first HOST only, which is enough because no expected string holds more than one.
  auto subst = [&](std::string s) {
    if (auto at = s.find("HOST"); at != std::string::npos) s.replace(at, 4, host);
    return s;
  };
  for (const Case& c : cases) {
    Config cfg = Enabled();
    cfg.ServiceName = c.service;
    cfg.EnableHostname = c.hostname;
    cfg.EnableHostnameLabel = c.hostLabel;
    cfg.GlobalLabels = {{"g", "1"}};
    // The handle from New is dropped at the end of this statement; the calls below reach the sink
    // through the installed instance. A new sink per row also means that nothing recorded for an
    // earlier row is counted.
    auto mem = New(cfg).value()->InMemory();
    SetGauge(1, {"a", "b c"});
    IncrCounter(1, {"a", "b c"});
    auto gauges = mem->Gauges(subst(c.gauge));
    // Stops here on a wrong size, because the next line indexes the first element.
    ASSERT_EQ(gauges.size(), 1u) << c.gauge;
    EXPECT_EQ(Labels(gauges[0].Labels), subst(c.labels));
    auto counters = mem->Counters(subst(c.counter));
    ASSERT_EQ(counters.size(), 1u) << c.counter;
    EXPECT_EQ(Labels(counters[0].Labels), subst(c.labels));
  }
}

// Global labels outlive the instance they came with: an empty list in a later New keeps the old
// ones, while a non-empty list replaces them all.
TEST(MetricsSinks, GlobalLabelsAreReplacedOnlyWhenGiven) {
  Off off;
  Config cfg = Enabled();
  // An entry is a list of strings of which the first two are name and value; the third does not
  // show up in the label checked below.
  cfg.GlobalLabels = {{"chain_id", "one", "ignored"}};
  (void)New(cfg);
  cfg.GlobalLabels.clear();
  auto mem = New(cfg).value()->InMemory();
  ModuleSetGauge("bank", 1, {"supply"});
  // The module label stands before the global ones, and the module name does not become part of
  // the key.
  EXPECT_EQ(Labels(mem->Gauges("supply").at(0).Labels), "module=bank;chain_id=one;");
  cfg.GlobalLabels = {{"zone", "b"}};
  mem = New(cfg).value()->InMemory();
  IncrCounterWithLabels({"n"}, 1, {{"denom", "stake"}});
  // A call's own labels come first here too, and chain_id is gone because zone replaced the whole
  // list.
  EXPECT_EQ(Labels(mem->Counters("n").at(0).Labels), "denom=stake;zone=b;");
}

// Records its calls into a shared log, to see the fan-out's order.
class LogSink final : public Sink {
 public:
  // The log is borrowed and must outlive the sink. Two sinks share one log, which is what makes
  // their relative order visible.
  LogSink(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void SetGaugeWithLabels(Key k, float, const std::vector<Label>&) override { add("gauge", k); }
  void EmitKey(Key k, float) override { add("emit", k); }
  void IncrCounterWithLabels(Key k, float, const std::vector<Label>&) override { add("counter", k); }
  void AddSampleWithLabels(Key k, float, const std::vector<Label>&) override { add("sample", k); }

 private:
  // Writes sink, operation and dotted key, so key {"x", "y"} on the first sink's gauge reads
  // "first gauge x.y". Values and labels are left out.
  void add(const char* op, Key k) { log_->push_back(name_ + " " + op + " " + FlattenKey(k, '.', "")); }
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(MetricsSinks, FanoutReachesEverySinkInOrder) {
  std::vector<std::string> log;
  FanoutSink fan({std::make_shared<LogSink>("first", &log), std::make_shared<LogSink>("second", &log)});
  const std::string_view key[] = {"x", "y"};
  fan.SetGauge(key, 1);
  fan.SetPrecisionGauge(key, 2);  // narrowed by sinks without 64-bit gauges
  fan.IncrCounter(key, 1);
  fan.AddSample(key, 1);
  fan.EmitKey(key, 1);
  // Five calls on two sinks make ten entries, and both sinks see a call before the next one
  // starts. The precision gauge shows up as the second pair of "gauge" lines, as LogSink does not
  // override it.
  EXPECT_EQ(log, (std::vector<std::string>{"first gauge x.y", "second gauge x.y", "first gauge x.y",
                                           "second gauge x.y", "first counter x.y", "second counter x.y",
                                           "first sample x.y", "second sample x.y", "first emit x.y",
                                           "second emit x.y"}));
}

TEST(MetricsSinks, InMemoryIntervalsAndRetention) {
  // 1000 is a multiple of the ten-second interval, so the first interval runs from 1000 up to, but
  // not including, 1010.
  WallClock::time_point now{std::chrono::seconds(1000)};
  // The sink reads the time through this reference, so now has to be declared before it.
  InmemSink mem(std::chrono::seconds(10), std::chrono::seconds(60), [&] { return now; });
  const std::string_view key[] = {"k"};
  mem.IncrCounter(key, 1);
  now += std::chrono::seconds(9);  // same interval
  mem.IncrCounter(key, 2);
  now += std::chrono::seconds(1);
  mem.IncrCounter(key, 4);
  auto data = mem.Data();
  ASSERT_EQ(data.size(), 2u);
  // Times 1000 and 1009 share an interval, giving 1 + 2 = 3; time 1010 opens the next one with 4.
  EXPECT_EQ(data[0].Counters.at("k").Agg.Sum, 3);
  EXPECT_EQ(data[1].Counters.at("k").Agg.Sum, 4);
  // Counters() merges the kept intervals, hence 3 + 4 = 7, where Data() lists them separately.
  EXPECT_EQ(mem.Counters("k").at(0).Sum, 7);
  // Six intervals are kept: the seventh pushes the first out.
  for (int i = 0; i < 5; ++i) {
    now += std::chrono::seconds(10);
    // Adding zero opens an interval without changing the sum, so a changed total can only come
    // from an interval being dropped.
    mem.IncrCounter(key, 0);
  }
  data = mem.Data();
  ASSERT_EQ(data.size(), 6u);
  // The kept intervals now start at 1010 through 1060; the one from 1000 and its 3 are gone from
  // the list and from the merged sum.
  EXPECT_EQ(data[0].Counters.at("k").Agg.Sum, 4);
  EXPECT_EQ(mem.Counters("k").at(0).Sum, 4);
}

TEST(MetricsSinks, SignalDumpsTheInMemorySinkToStandardError) {
  Off off;
  testing::TempDir dir;
  const std::string path = dir.path + "/stderr";
  // New has to come before the raise, because the default action of SIGTTIN is to stop the
  // process.
  auto mem = New(Enabled()).value()->InMemory();
  IncrCounter(5, {"dumped", "counter"});
  // Keeps the real standard error so that it can be put back after the dump.
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Checked before the redirect, so a failed open returns with standard error untouched.
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  ::raise(SIGTTIN);
  // The dump need not be finished when raise returns, so the file is polled. The outcome is kept
  // in a variable so that standard error is restored whether or not the dump came.
  const bool seen = WaitFor([&] {
    const std::string text = testing::ReadFile(path);
    const size_t at = text.find("[C] 'dumped.counter");
    // Searching from the counter's own position keeps a count printed for an earlier entry from
    // matching.
    return at != std::string::npos && text.find("Count: 1 Sum: 5.000", at) != std::string::npos;
  });
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_TRUE(seen) << testing::ReadFile(path);
}

TEST(MetricsGather, FormatsAndTheirErrors) {
  Off off;
  auto mem = New(Enabled()).value();
  auto text = mem->Gather("text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->ContentType, "application/json");
  // An empty format means the same as "text".
  EXPECT_EQ(text->Metrics, mem->Gather("").value().Metrics);
  EXPECT_EQ(mem->Gather("json").error().Message(), "unsupported metrics format: json");
  EXPECT_EQ(mem->Gather("Prometheus").error().Message(), "unsupported metrics format: Prometheus");
  // A known format that is switched off has its own message, apart from that of an unknown name,
  // and names are matched by exact case.
  EXPECT_EQ(mem->Gather("prometheus").error().Message(), "prometheus metrics are not enabled");
  Config cfg = Enabled();
  // A negative retention time leaves Prometheus off, just like the default.
  cfg.PrometheusRetentionTime = -5;
  EXPECT_EQ(New(cfg).value()->Gather("prometheus").error().Message(), "prometheus metrics are not enabled");

  cfg = Enabled("statsd");
  cfg.StatsdAddr = "127.0.0.1:9";
  // A positive retention time turns Prometheus on next to whichever sink is chosen, so this
  // instance serves that format but not the generic one, which needs the in-memory sink.
  cfg.PrometheusRetentionTime = 60;
  auto statsd = New(cfg).value();
  EXPECT_TRUE(statsd->prometheusEnabled());
  EXPECT_EQ(statsd->Gather("").error().Message(), "non in-memory metrics sink does not support generic format");
  auto prom = statsd->Gather("prometheus");
  ASSERT_TRUE(prom);
  EXPECT_EQ(prom->ContentType, "text/plain; version=0.0.4; charset=utf-8");
}

TEST(MetricsGather, JSONSummaryOfTheLastCompleteInterval) {
  // 2026-01-01 00:00:00 UTC (date -u -d @1767225600).
  WallClock::time_point now{std::chrono::seconds(1767225600)};
  auto mem = std::make_shared<InmemSink>(std::chrono::seconds(10), std::chrono::seconds(60), [&] { return now; });
  // Built without New, so the process-wide instance is not involved and no guard is needed.
  Metrics m(mem, false);
  // Right after start: the current, empty interval.
  EXPECT_EQ(m.Gather("").value().Metrics,
            R"({"Timestamp":"2026-01-01 00:00:00 +0000 UTC","Gauges":[],"PrecisionGauges":[],"Points":[],)"
            R"("Counters":[],"Samples":[]})");
  const std::string_view key[] = {"tx", "count"};
  // Count 3 and sum 6 over a ten-second interval give rate 0.6. The deviation divides by n - 1: (1
  // + 0 + 1) / 2 = 1, and a single sample reports 0.
  for (float v : {1.0f, 2.0f, 3.0f}) mem->IncrCounterWithLabels(key, v, {{"module", "bank"}});
  mem->SetGauge(key, 1.5f);
  mem->SetPrecisionGauge(key, 0.25);
  mem->EmitKey(key, 4);
  mem->AddSample(key, 2);
  // Twelve seconds on, the first interval is complete and becomes the reported one, so the 100
  // added next must not appear in the output.
  now += std::chrono::seconds(12);
  mem->IncrCounter(key, 100);  // the next, still open interval
  EXPECT_EQ(m.Gather("").value().Metrics,
            R"({"Timestamp":"2026-01-01 00:00:00 +0000 UTC",)"
            R"("Gauges":[{"Name":"tx.count","Value":1.5,"Labels":{}}],)"
            R"("PrecisionGauges":[{"Name":"tx.count","Value":0.25,"Labels":{}}],)"
            R"("Points":[{"Name":"tx.count","Points":[4]}],)"
            R"("Counters":[{"Name":"tx.count","Count":3,"Rate":0.6,"Sum":6,"Min":1,"Max":3,"Mean":2,"Stddev":1,)"
            R"("Labels":{"module":"bank"}}],)"
            R"("Samples":[{"Name":"tx.count","Count":1,"Rate":0.2,"Sum":2,"Min":2,"Max":2,"Mean":2,"Stddev":0,)"
            R"("Labels":{}}]})");
  // JSON has no form for NaN. The value lands in the open interval, and the ten-second step then
  // makes that interval the reported one, so the whole Gather fails.
  mem->SetGauge(key, NAN);
  now += std::chrono::seconds(10);
  EXPECT_EQ(m.Gather("").error().Message(),
            "failed to encode in-memory metrics: json: unsupported value: a metric is NaN or infinite");
}

TEST(MetricsGather, RecordingWhileGatheringAndBridging) {
  Off off;
  Config cfg = Enabled();
  cfg.PrometheusRetentionTime = 60;
  cfg.GlobalLabels = {{"chain_id", "c"}};
  auto m = New(cfg).value();
  auto provider = NewInMemoryMeterProvider();
  auto bridge = std::make_shared<OtelMetricsSink>(provider->GetMeter("race"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The loop counter is captured by value because it changes while threads run; the rest is by
    // reference and lives until the join.
    threads.emplace_back([&, t] {
      // Three names and seven parts make 21 keys shared by eight threads, so several threads can
      // ask for the same new instrument at once.
      const std::string name = "race" + std::to_string(t % 3);
      for (int i = 0; i < 300; ++i) {
        ModuleMeasureSince("bank", Clock::now(), {"race", "timer"});
        IncrCounter(1, {"race", "count"});
        ModuleSetGauge("staking", static_cast<float>(i), {"race", "gauge"});
        const std::string part = std::to_string(i % 7);
        // These views point into name and part, and part is gone after this pass of the loop.
        const std::string_view key[] = {"bridge", name, part};
        bridge->IncrCounter(key, 1);
        bridge->AddSample(key, 0.1f);
      }
    });
  }
  int gathers = 0;
  while (gathers < 20) {
    ASSERT_TRUE(m->Gather(""));
    ASSERT_TRUE(m->Gather("prometheus"));
    ++gathers;
  }
  // The totals below are exact only once every thread has finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(m->InMemory()->Counters("race.count").at(0).Sum, 8 * 300);
  // Threads that missed a name at once made one instrument for it between
  // them, and every recording reached it.
  double bridged = 0;
  std::set<std::string> names;
  for (const ScopeMetrics& scope : provider->Collect()) {
    for (const MetricData& md : scope.Metrics) {
      // AddSample used the same keys, so other kinds are passed over and the 0.1 samples stay out
      // of the total.
      if (md.Kind != InstrumentKind::kCounter) continue;
      // A failed insert means two counters carry the same name.
      EXPECT_TRUE(names.insert(md.Info.Name).second) << md.Info.Name;
      for (const DataPoint& p : md.Points) bridged += p.Value;
    }
  }
  EXPECT_EQ(bridged, 8 * 300);
}

}  // namespace
}  // namespace framework::telemetry
