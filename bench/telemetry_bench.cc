// The metrics facade against the sinks it fans out to, the cost of a
// disabled recording, and the Prometheus exposition.
//
// Both timing benchmarks feed one summary series of the process's registry,
// whose quantile sketch costs more as it fills and less after each of its
// window rotations (every 2 s): run them interleaved, with repetitions of a
// few seconds, and compare medians.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/metrics.h"
#include "framework/telemetry/prometheus_sink.h"

namespace ft = framework::telemetry;

namespace {

ft::Config Cfg() {
  ft::Config cfg;
  cfg.Enabled = true;
  cfg.PrometheusRetentionTime = 60;
  cfg.GlobalLabels = {{"chain_id", "quorvane-1"}, {"zone", "eu"}};
  return cfg;
}

float MillisSince(ft::Clock::time_point start) {
  return std::chrono::duration<float, std::milli>(ft::Clock::now() - start).count();
}

// The facade: telemetry on, the in-memory and Prometheus sinks, two global
// labels, one module name.
void BM_ModuleMeasureSince(benchmark::State& state) {
  auto m = ft::New(Cfg()).value();
  const auto start = ft::Clock::now();
  for (auto _ : state) ft::ModuleMeasureSince("staking", start, {"begin_blocker"});
  (void)ft::New(ft::Config{});
}
BENCHMARK(BM_ModuleMeasureSince);

// The same name, value and labels straight into both sinks.
void BM_SinksAddSampleDirect(benchmark::State& state) {
  auto mem = std::make_shared<ft::InmemSink>();
  auto prom = ft::PrometheusSink::New(ft::PrometheusOpts{std::chrono::seconds(60)}).value();
  const std::vector<ft::Label> labels{{"module", "staking"}, {"chain_id", "quorvane-1"}, {"zone", "eu"}};
  const std::string_view key[] = {"begin_blocker"};
  const auto start = ft::Clock::now();
  for (auto _ : state) {
    const float v = MillisSince(start);
    mem->AddSampleWithLabels(key, v, labels);
    prom->AddSampleWithLabels(key, v, labels);
  }
}
BENCHMARK(BM_SinksAddSampleDirect);

void BM_RecordDisabled(benchmark::State& state) {
  (void)ft::New(ft::Config{});
  for (auto _ : state) ft::IncrCounter(1, {"tx", "count"});
}
BENCHMARK(BM_RecordDisabled);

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

}  // namespace
BENCHMARK_MAIN();
