/*
 * Builds the metrics object either around a gauge registered with the given registry or around a
 * no-op gauge, so code that sets Syncing is the same in both cases.
 */
#include "engine/statesync/metrics.h"

#include <string>
#include <vector>

namespace engine::statesync {

namespace metrics = libs::metrics;

MetricsPtr PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                             metrics::Registry& registry) {
  metrics::Opts o;
  o.Namespace = std::string(ns);
  o.Subsystem = std::string(MetricsSubsystem);
  o.Name = "syncing";
  o.Help = "Whether or not a node is state syncing. 1 if yes, 0 if no.";
  auto m = std::make_shared<Metrics>();
  // The gauge is declared with the label names alone; With then binds the values.
  m->Syncing = metrics::NewGaugeFrom(registry, o, metrics::LabelNames(labels_and_values))->With(labels_and_values);
  return m;
}

MetricsPtr NopMetrics() {
  auto m = std::make_shared<Metrics>();
  m->Syncing = metrics::NewNopGauge();
  return m;
}

}  // namespace engine::statesync
