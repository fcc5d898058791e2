/*
 * Exercises the set-up through YAML files and environment variables, then the metrics bridge on
 * its own. The OtelSetup tests run a set-up and judge it by what the process then has installed,
 * often through IsOtelLoggerEnabled; two of them start a Python receiver and read what it printed.
 * The OtelBridge tests feed an OtelMetricsSink over a meter of their own and look at its
 * instruments directly. An errors::Error is true when it holds a failure, so
 * ASSERT_FALSE(Init(...)) asserts success.
 */
#include "framework/telemetry/otel/setup.h"

#include "framework/telemetry/otel/fixture_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <sstream>

#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "framework/telemetry/logger.h"
#include "framework/telemetry/meter.h"
#include "framework/telemetry/metrics.h"
#include "framework/telemetry/otel_sink.h"
#include "framework/telemetry/process_test.h"
#include "framework/telemetry/tracer.h"

namespace framework::telemetry::otel {
namespace {

using core::testing::WaitFor;
using telemetry::testing::Python;
using telemetry::testing::ReadFile;
using telemetry::testing::Script;
using telemetry::testing::TempDir;

// A small configuration whose logger provider processes records, so IsOtelLoggerEnabled tells
// whether it was installed.
constexpr const char* kLoggerConsole = "logger_provider:\n  processors:\n    - simple:\n        exporter:\n          console:\n";

// The last file would fail to parse, as FailuresAndTheirTexts shows for the same text, so its
// success proves that the call returned before parsing it.
TEST_F(OtelSetup, MissingOrEmptyFileIsTheNoopSetupAndTriedAgain) {
  ASSERT_FALSE(Init(dir_.path + "/absent.yaml"));
  EXPECT_FALSE(IsOtelLoggerEnabled());
  EXPECT_FALSE(Shutdown(*core::Background()));
  ASSERT_FALSE(Init(File("")));
  EXPECT_FALSE(IsOtelLoggerEnabled());
  // Nothing was built, so a later call sets up.
  ASSERT_FALSE(Init(File(kLoggerConsole)));
  EXPECT_TRUE(IsOtelLoggerEnabled());
  // Once built, later calls do nothing.
  ASSERT_FALSE(Init(File("foo: 1\n")));
}

// The cases can share one test because a failed set-up leaves nothing built. An empty error stands
// for a YAML syntax error, of which only the start is compared. Parsing comes before the
// instruments, so parse failures print nothing; in the last case diskio is announced before zzz
// fails.
TEST_F(OtelSetup, FailuresAndTheirTexts) {
  struct Case {
    std::string yaml;
    std::string error;
    std::string printed;
  } cases[] = {
      {"foo: 1\n", "failed to parse telemetry config file: unsupported foo", ""},
      {"tracer_provider:\n  sampler: {}\n", "failed to parse telemetry config file: unsupported tracer_provider.sampler",
       ""},
      {"meter_provider:\n  readers:\n    - pull: {}\n",
       "failed to parse telemetry config file: unsupported meter_provider.readers[0].pull", ""},
      {"tracer_provider:\n  processors:\n    - simple:\n        exporter:\n          otlp:\n            protocol: grpc\n"
       "            endpoint: http://127.0.0.1:4317\n",
       "failed to parse telemetry config file: unsupported tracer_provider.processors[0].simple.exporter.otlp.protocol "
       "grpc",
       ""},
      {"tracer_provider:\n  processors:\n    - batch:\n        schedule_delay: soon\n        exporter: {console: }\n",
       "failed to parse telemetry config file: invalid tracer_provider.processors[0].batch.schedule_delay", ""},
      {"disabled: [\n", "", ""},
      {"extensions:\n  instruments:\n    disk: {}\n", "unknown instrument: disk", ""},
      {"extensions:\n  instruments:\n    diskio: {}\n    zzz: {}\n", "unknown instrument: zzz",
       "Initializing diskio instrumentation\n"},
  };
  for (const Case& c : cases) {
    out_.str("");
    errors::Error err = Init(File(c.yaml));
    ASSERT_TRUE(err) << c.yaml;
    if (c.error.empty()) {
      EXPECT_TRUE(err.Message().starts_with("failed to parse telemetry config file: yaml: line ")) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error);
    }
    EXPECT_EQ(out_.str(), c.printed) << c.yaml;
  }
  // Set only now, after the loop. The variable is looked at in step 8, so the file given has to
  // parse for this error to appear.
  ScopedEnv experimental("OTEL_EXPERIMENTAL_CONFIG_FILE", "/some/file.yaml");
  EXPECT_EQ(Init(File(kLoggerConsole)).Message(),
            "failed to initialize telemetry: OTEL_EXPERIMENTAL_CONFIG_FILE is no longer supported, use "
            "OTEL_CONFIG_FILE instead");
}

TEST_F(OtelSetup, TheEnvironmentFileReplacesTheConfiguration) {
  // The given file alone would leave the logger disabled, so a true answer can only come from the
  // variable's file.
  ScopedEnv env("OTEL_CONFIG_FILE", File(kLoggerConsole));
  ASSERT_FALSE(Init(File("disabled: true\n")));
  EXPECT_TRUE(IsOtelLoggerEnabled());  // the variable's file, not the given one
}

// As the path of the set-up itself, a missing file means the no-op set-up; as the replacement read
// in Construct, it is an error. The absent and the empty file return before Construct, so the
// variable's file is not opened for them.
TEST_F(OtelSetup, AMissingEnvironmentFileFailsOnlyAFileWithContent) {
  ScopedEnv env("OTEL_CONFIG_FILE", dir_.path + "/missing.yaml");
  ASSERT_FALSE(InitializeFromEnvironment(out_));  // no-op providers at start-up
  ASSERT_FALSE(Init(dir_.path + "/absent.yaml"));
  ASSERT_FALSE(Init(File("")));
  EXPECT_TRUE(Init(File(kLoggerConsole)).Message().starts_with("failed to initialize telemetry: open "));
}

TEST_F(OtelSetup, AnEmptyEnvironmentVariableIsUnset) {
  ScopedEnv env("OTEL_CONFIG_FILE", "");
  ScopedEnv experimental("OTEL_EXPERIMENTAL_CONFIG_FILE", "");
  // Does nothing, so the next call is the one that sets up; were the second variable taken as set,
  // that call would fail.
  ASSERT_FALSE(InitializeFromEnvironment(out_));
  ASSERT_FALSE(Init(File(kLoggerConsole)));
  EXPECT_TRUE(IsOtelLoggerEnabled());
}

// An unknown name is skipped, and alone it gives the default pair. The last list gives one field
// for jaeger, three for b3multi and two for tracecontext, in that order.
TEST_F(OtelSetup, PropagatorsInListOrder) {
  struct Case {
    const char* list;
    std::vector<std::string> fields;
  } cases[] = {
      {"[foo]", {"traceparent", "tracestate", "baggage"}},
      {"[b3, baggage]", {"b3", "baggage"}},
      {"[jaeger, b3multi, foo, tracecontext]",
       {"uber-trace-id", "x-b3-traceid", "x-b3-spanid", "x-b3-sampled", "traceparent", "tracestate"}},
  };
  for (const Case& c : cases) {
    // A file with only extensions counts as built too, so without this the next Init would return
    // at once and keep the previous case's propagators.
    ResetForTesting();
    ASSERT_FALSE(Init(File(std::string("extensions:\n  propagators: ") + c.list + "\n")));
    EXPECT_EQ(GetTextMapPropagator()->Fields(), c.fields) << c.list;
  }
}

// Unlike a missing file, a disabled configuration goes through Build and fills SDK(), so the
// second file is not read.
TEST_F(OtelSetup, DisabledConfigurationCountsAsBuilt) {
  ASSERT_FALSE(Init(File(std::string("disabled: true\n") + kLoggerConsole)));
  EXPECT_FALSE(IsOtelLoggerEnabled());
  ASSERT_FALSE(Init(File(kLoggerConsole)));  // built already: nothing changes
  EXPECT_FALSE(IsOtelLoggerEnabled());
}

// A Python OTLP/HTTP receiver: its endpoint and the lines it printed.
class Receiver {
 public:
  explicit Receiver(TempDir& dir, bool hang = false)
      : out_(dir.path + (hang ? "/hang.txt" : "/received.txt")),
        py_(hang ? std::vector<std::string>{Script("otlp_receiver.py"), "hang"}
                 : std::vector<std::string>{Script("otlp_receiver.py")},
            out_) {}
  // The output has to begin with the word "port" and a number, which becomes the port of the
  // loopback endpoint. The file is read afresh on each try because the process may not have
  // written yet.
  std::string Endpoint() {
    std::string port;
    EXPECT_TRUE(WaitFor([&] {
      std::istringstream in(ReadFile(out_));
      std::string word;
      return (in >> word >> port) && word == "port";
    }));
    return "http://127.0.0.1:" + port;
  }
  // Waits, since exports reach the file from other threads and another process; Text returns what
  // is there at once.
  bool Saw(const std::string& text) {
    return WaitFor([&] { return ReadFile(out_).find(text) != std::string::npos; });
  }
  std::string Text() { return ReadFile(out_); }

 private:
  // Declared before py_, because members are initialised in this order and py_ is given this path.
  std::string out_;
  Python py_;
};

// The exporter block is indented by eight spaces so that the same text nests under simple,
// periodic and batch. The interval of 100 ms and the delay of 50 ms keep the waits of the test
// short.
std::string OtlpConfig(const std::string& endpoint) {
  const std::string exporter = "        exporter:\n          otlp:\n            protocol: http/json\n"
                               "            endpoint: " + endpoint + "\n            headers:\n"
                               "              - name: x-test\n                value: secret-1\n";
  return "file_format: \"0.3\"\nresource:\n  attributes:\n    - name: service.name\n      value: quorvane\n"
         "tracer_provider:\n  processors:\n    - simple:\n" + exporter +
         "meter_provider:\n  readers:\n    - periodic:\n        interval: 100\n" + exporter +
         "logger_provider:\n  processors:\n    - batch:\n        schedule_delay: 50\n" + exporter;
}

TEST_F(OtelSetup, AReceiverGetsSpansAMetricAndALogRecord) {
  Receiver rx(dir_);
  const std::string endpoint = rx.Endpoint();
  // An instrument made before the set-up reports through it all the same.
  auto early = GetMeterProvider()->GetMeter("early")->NewInt64Counter("early.count", "made before").value();
  // Held by the in-memory provider that Construct hands to Build as the store, which is why a
  // value added before Init still gets out.
  early->Add(4);
  ASSERT_FALSE(Init(File(OtlpConfig(endpoint))));
  auto tracer = Tracer("test");
  auto [ctx, root] = tracer->Start(core::Background(), "root span", {});
  auto [child_ctx, child] = tracer->Start(ctx, "child span", {{{"k", "v"}}});
  child->End();
  root->End();
  telemetry::Carrier headers;
  GetTextMapPropagator()->Inject(*child_ctx, headers);  // none configured: nothing written
  EXPECT_TRUE(headers.empty());
  ASSERT_TRUE(IsOtelLoggerEnabled());
  GetLoggerProvider()->GetLogger("")->Emit(LogRecord{{}, kSeverityInfo, "INFO", "hello otlp", {}});
  Config mcfg;
  mcfg.Enabled = true;
  mcfg.MetricsSink = "otel";
  ASSERT_TRUE(New(mcfg));
  IncrCounter(2, {"bridged", "count"});
  EXPECT_TRUE(rx.Saw("/v1/traces secret-1 span:child span")) << rx.Text();
  EXPECT_TRUE(rx.Saw("/v1/traces secret-1 span:root span")) << rx.Text();
  EXPECT_TRUE(rx.Saw("/v1/logs secret-1 log:hello otlp:9")) << rx.Text();
  EXPECT_TRUE(rx.Saw("metric:early.count:sum:1")) << rx.Text();
  EXPECT_TRUE(rx.Saw("metric:bridged.count:sum:1")) << rx.Text();
  // Looked for last, when the waits above have given all five expected lines time to arrive.
  EXPECT_EQ(rx.Text().find("BAD"), std::string::npos) << rx.Text();
  (void)New(Config{});
}

TEST_F(OtelSetup, ShutdownReturnsByItsDeadlineAgainstASilentReceiver) {
  Receiver rx(dir_, true);
  const std::string endpoint = rx.Endpoint();
  // The processor's and the exporter's own time-outs are a minute: only the
  // shutdown's deadline can end this export early.
  ASSERT_FALSE(Init(File("tracer_provider:\n  processors:\n    - batch:\n        schedule_delay: 60000\n"
                         "        export_timeout: 60000\n        exporter:\n          otlp:\n            endpoint: " +
                         endpoint + "\n            timeout: 60000\n")));
  auto [ctx, span] = Tracer("t")->Start(core::Background(), "never delivered", {});
  // With a schedule delay of a minute, the span is still queued when Shutdown exports it.
  span->End();
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(5);
  auto [sctx, cancel] = core::WithDeadline(core::Background(), deadline);
  errors::Error err = Shutdown(*sctx);
  cancel();
  const auto returned = std::chrono::system_clock::now();
  // The export is bounded by the same deadline, so its own time-out and the
  // shutdown's wait end together and either may be the one reported.
  EXPECT_THAT(err.Message(), ::testing::AnyOf("failed to shutdown telemetry: context deadline exceeded",
                                              "failed to shutdown telemetry: otlp export to " + endpoint +
                                                  ": The socket was closed due to a timeout"));
  // Nothing answers, so nothing ends the shutdown well before its deadline
  // (the export's budget is cut to whole milliseconds); a shutdown that
  // ignored it would wait out the minute.
  EXPECT_GT(returned, deadline - std::chrono::milliseconds(100));
  // The deadline is 5 s after the start, so a return between 4.9 s and 15 s passes: room for a
  // slow machine, yet far from the 60 s time-outs.
  EXPECT_LT(returned, deadline + std::chrono::seconds(10));
}

// One key serves all three kinds, since each has its own table. A value with labels and one
// without are separate points: the counter holds 2 under module=bank and 1 without labels.
TEST(OtelBridge, NamesAttributesAndBuckets) {
  auto provider = NewInMemoryMeterProvider();
  OtelMetricsSink sink(provider->GetMeterWithVersion(kTelemetryScope, kTelemetryScopeVersion));
  const std::string_view key[] = {"svc", "end blocker", "time"};
  sink.AddSampleWithLabels(key, 0.3f, {{"module", "bank"}, {"chain_id", "c"}});
  sink.AddSampleWithLabels(key, 20, {{"module", "bank"}, {"chain_id", "c"}});
  sink.IncrCounterWithLabels(key, 2, {{"module", "bank"}});
  sink.IncrCounter(key, 1);
  sink.SetGaugeWithLabels(key, 5, {{"module", "auth"}});
  sink.SetPrecisionGauge(key, 0.125);
  auto hist = sink.getHistogram(key);
  EXPECT_EQ(hist->Info().Name, "svc.end_blocker.time");
  EXPECT_EQ(hist->Bounds(), (std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}));
  DataPoint p = hist->Point({{"module", "bank"}, {"chain_id", "c"}});
  EXPECT_EQ(p.Count, 2u);
  // Eleven bounds make twelve buckets: 0.3 lies between 0.25 and 0.5, which is index 6, and 20
  // exceeds the last bound, 10, so it goes to index 11.
  EXPECT_EQ(p.BucketCounts, (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));  // 0.3 and 20
  EXPECT_EQ(sink.getCounter(key)->Value({{"module", "bank"}}), 2);
  EXPECT_EQ(sink.getCounter(key)->Value(), 1);
  EXPECT_EQ(sink.getGauge(key)->Value({{"module", "auth"}}), 5);
  EXPECT_EQ(sink.getGauge(key)->Value(), 0.125);
  EXPECT_EQ(sink.getGauge(key), sink.getGauge(key));  // made once
  auto scopes = provider->Collect();
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0].Scope, "quorvane/telemetry");
  EXPECT_EQ(scopes[0].Version, "0.1.0");
}

TEST(OtelBridge, ANameTablePastItsBoundDropsAndCounts) {
  auto provider = NewInMemoryMeterProvider();
  OtelMetricsSink sink(provider->GetMeter("bound"));
  const auto key = [](size_t i) { return std::to_string(i); };
  // Fills the gauge table exactly to its bound with the names "0", "1" and so on, so nothing is
  // dropped yet.
  for (size_t i = 0; i < InstrumentMap<Float64Gauge>::kMaxNames; ++i) {
    const std::string name = key(i);
    // The view points into name, which therefore has to outlive the call.
    const std::string_view k[] = {name};
    sink.SetGauge(k, 1);
  }
  EXPECT_EQ(sink.Dropped(), 0u);
  const std::string_view extra[] = {"one", "too many"};
  sink.SetGauge(extra, 2);
  // Both setters look in the same gauge table, so each adds one to the drop count.
  sink.SetPrecisionGauge(extra, 2);
  EXPECT_EQ(sink.Dropped(), 2u);
  EXPECT_EQ(sink.getGauge(extra), nullptr);
  EXPECT_EQ(sink.Dropped(), 2u);  // a getter records nothing
  // A name in the table still records, and each kind has a table of its own.
  const std::string first = key(0);
  const std::string_view k0[] = {first};
  sink.SetGauge(k0, 3);
  EXPECT_EQ(sink.getGauge(k0)->Value(), 3);
  sink.IncrCounter(extra, 1);
  EXPECT_EQ(sink.getCounter(extra)->Value(), 1);
  size_t gauges = 0;
  for (const ScopeMetrics& scope : provider->Collect()) {
    for (const MetricData& md : scope.Metrics) {
      // The counter made above is named one.too_many too, so other kinds have to be passed over
      // before the name is checked.
      if (md.Kind != InstrumentKind::kGauge) continue;
      EXPECT_NE(md.Info.Name, "one.too_many");
      ++gauges;
    }
  }
  EXPECT_EQ(gauges, InstrumentMap<Float64Gauge>::kMaxNames);  // nothing made for a dropped name
}

TEST(OtelBridge, ACreationFailurePanics) {
  // The base meter refuses gauges and histograms.
  class CountersOnly final : public Meter {
   public:
    errors::Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string, std::string) override {
      return errors::Fail(errors::New("no"));
    }
    errors::Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string n, std::string d) override {
      return std::make_shared<Float64Counter>(InstrumentInfo{n, d, ""});
    }
    errors::Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string, std::string, std::string) override {
      return errors::Fail(errors::New("no"));
    }
  };
  OtelMetricsSink sink(std::make_shared<CountersOnly>());
  const std::string_view key[] = {"a b", "c"};
  sink.IncrCounter(key, 1);
  try {
    // The panic comes from lookup and carries the kind, the flattened name ("a b" and "c" become
    // a_b.c) and the meter's own reason.
    sink.SetGauge(key, 1);
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "failed to create gauge metric a_b.c: not supported by this meter");
  }
  EXPECT_THROW(sink.AddSample(key, 1), errors::Panic);
}

}  // namespace
}  // namespace framework::telemetry::otel
