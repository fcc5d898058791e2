// The metrics facade against the sinks it fans out to, the cost of a
// disabled recording, and the Prometheus exposition.
//
// Both timing benchmarks spend most of their time in the Prometheus
// summary's quantile sketch, whose cost follows what it holds: it grows as
// the sketch fills and drops at each of its window rotations (every 2 s from
// the series' creation). The facade keeps every sink it installed, and so
// every series its sinks made; so that no run inherits a sketch another run
// filled, each run of either side records under a zone label of its own,
// and every run starts on a fresh summary with the same rotation times.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/metrics.h"
#include "framework/telemetry/prometheus_sink.h"

namespace ft = framework::telemetry;

namespace {

// A zone not used by an earlier run.
std::string FreshZone() {
  static int runs = 0;
  return "eu-" + std::to_string(runs++);
}

ft::Config Cfg(std::string zone = "eu") {
  ft::Config cfg;
  cfg.Enabled = true;
  cfg.PrometheusRetentionTime = 60;
  cfg.GlobalLabels = {{"chain_id", "quorvane-1"}, {"zone", std::move(zone)}};
  return cfg;
}

// Seconds a run of either timing benchmark lasts: two of the summary's
// rotations.
constexpr double kRunSeconds = 4;

float MillisSince(ft::Clock::time_point start) {
  return std::chrono::duration<float, std::milli>(ft::Clock::now() - start).count();
}

// First, so that the exposition holds its own series and none that the
// timing benchmarks leave behind.
void BM_GatherPrometheus(benchmark::State& state) {
  auto m = ft::New(Cfg()).value();
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string id = std::to_string(i);
    ft::ModuleSetGauge("bank", static_cast<float>(i), {"gather", "series", id});
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto g = m->Gather("prometheus");
    bytes = g->Metrics.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  (void)ft::New(ft::Config{});
}
BENCHMARK(BM_GatherPrometheus)->Arg(1000);

// The facade: telemetry on, the in-memory and Prometheus sinks, two global
// labels, one module name.
void BM_ModuleMeasureSince(benchmark::State& state) {
  auto m = ft::New(Cfg(FreshZone())).value();
  const auto start = ft::Clock::now();
  for (auto _ : state) ft::ModuleMeasureSince("staking", start, {"begin_blocker"});
  (void)ft::New(ft::Config{});
}
BENCHMARK(BM_ModuleMeasureSince)->MinTime(kRunSeconds);

// The same name, value and labels straight into both sinks.
void BM_SinksAddSampleDirect(benchmark::State& state) {
  auto mem = std::make_shared<ft::InmemSink>();
  auto prom = ft::PrometheusSink::New(ft::PrometheusOpts{std::chrono::seconds(60)}).value();
  const std::vector<ft::Label> labels{{"module", "staking"}, {"chain_id", "quorvane-1"}, {"zone", FreshZone()}};
  const std::string_view key[] = {"begin_blocker"};
  const auto start = ft::Clock::now();
  for (auto _ : state) {
    const float v = MillisSince(start);
    mem->AddSampleWithLabels(key, v, labels);
    prom->AddSampleWithLabels(key, v, labels);
  }
}
BENCHMARK(BM_SinksAddSampleDirect)->MinTime(kRunSeconds);

void BM_RecordDisabled(benchmark::State& state) {
  (void)ft::New(ft::Config{});
  for (auto _ : state) ft::IncrCounter(1, {"tx", "count"});
}
BENCHMARK(BM_RecordDisabled);

}  // namespace
BENCHMARK_MAIN();
