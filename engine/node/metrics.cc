/*
 * Turns the instrumentation settings into a function that makes all seven metric sets for a given
 * chain ID, either all for Prometheus or all recording nothing.
 */
#include "engine/node/metrics.h"

namespace engine::node {

MetricsProvider DefaultMetricsProvider(const engine::config::InstrumentationConfig& config) {
  // The settings are captured by value, since the function may be called after the caller's
  // configuration is gone.
  return [config](const std::string& chainID) {
    MetricSets m;
    if (config.Prometheus) {
      // Names and values alternate in one flat list, so another label would add two entries.
      const engine::libs::metrics::LabelValues labels = {"chain_id", chainID};
      const std::string& ns = config.Namespace;
      m.Consensus = engine::consensus::PrometheusMetrics(ns, labels);
      m.P2P = engine::p2p::PrometheusMetrics(ns, labels);
      m.Mempool = engine::mempool::PrometheusMetrics(ns, labels);
      m.State = engine::state::PrometheusMetrics(ns, labels);
      m.Proxy = engine::proxy::PrometheusMetrics(ns, labels);
      m.BlockSync = engine::blocksync::PrometheusMetrics(ns, labels);
      m.StateSync = engine::statesync::PrometheusMetrics(ns, labels);
    } else {
      m.Consensus = engine::consensus::NopMetrics();
      m.P2P = engine::p2p::NopMetrics();
      m.Mempool = engine::mempool::NopMetrics();
      m.State = engine::state::NopMetrics();
      m.Proxy = engine::proxy::NopMetrics();
      m.BlockSync = engine::blocksync::NopMetrics();
      m.StateSync = engine::statesync::NopMetrics();
    }
    return m;
  };
}

}  // namespace engine::node
