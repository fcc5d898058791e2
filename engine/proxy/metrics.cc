/*
 * Builds the connections' timing metric, either as a Prometheus histogram in a given registry or
 * as one that drops what it gets. Both fill the same field, so a caller needs no branch.
 */
#include "engine/proxy/metrics.h"

namespace engine::proxy {

namespace metrics = ::engine::libs::metrics;

std::shared_ptr<Metrics> PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                                           metrics::Registry& registry) {
  std::vector<std::string> names = metrics::LabelNames(labels_and_values);
  // The With below leaves these two unbound. Whoever records a time supplies them, as in
  // With({"method", "m", "type", "t"}).
  names.emplace_back("method");
  names.emplace_back("type");
  metrics::HistogramOpts opts;
  opts.Namespace = std::string(ns);
  opts.Subsystem = std::string(MetricsSubsystem);
  opts.Name = "method_timing_seconds";
  opts.Help = "Timing for each ACI method.";
  opts.Buckets = {0.0001, 0.0004, 0.002, 0.009, 0.02, 0.1, 0.65, 2, 6, 25};
  auto m = std::make_shared<Metrics>();
  m->MethodTimingSeconds = metrics::NewHistogramFrom(registry, opts, std::move(names))->With(labels_and_values);
  return m;
}

std::shared_ptr<Metrics> NopMetrics() {
  auto m = std::make_shared<Metrics>();
  m->MethodTimingSeconds = metrics::NewNopHistogram();
  return m;
}

}  // namespace engine::proxy
