/*
 * Builds the state package's instruments in two forms, one registered with a metrics registry and
 * one that discards what it is given. Both forms set each field of Metrics, so code that records a
 * value needs no null check.
 */
#include "engine/state/metrics.h"

namespace engine::state {

namespace metrics = ::engine::libs::metrics;

std::shared_ptr<Metrics> PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                                           metrics::Registry& registry) {
  // The instruments are created with the label names alone, and With then binds the values, so
  // both steps must use the same list.
  const std::vector<std::string> names = metrics::LabelNames(labels_and_values);
  auto m = std::make_shared<Metrics>();

  metrics::HistogramOpts h;
  h.Namespace = std::string(ns);
  h.Subsystem = std::string(MetricsSubsystem);
  h.Name = "block_processing_time";
  h.Help = "Time spent processing FinalizeBlock";
  // The bounds are 1 + 10 * i for i from 0 to 9, so a time of 95 lies above the last one, 91.
  for (int i = 0; i < 10; ++i) h.Buckets.push_back(1 + 10.0 * i);
  m->BlockProcessingTime = metrics::NewHistogramFrom(registry, h, names)->With(labels_and_values);

  metrics::Opts c;
  c.Namespace = std::string(ns);
  c.Subsystem = std::string(MetricsSubsystem);
  c.Name = "consensus_param_updates";
  c.Help =
      "ConsensusParamUpdates is the total number of times the application has updated the consensus params since "
      "process start. metrics:Number of consensus parameter updates returned by the application since process "
      "start.";
  m->ConsensusParamUpdates = metrics::NewCounterFrom(registry, c, names)->With(labels_and_values);

  // The options are reused: just Name and Help change, while Namespace and Subsystem carry over
  // from the first counter.
  c.Name = "validator_set_updates";
  c.Help =
      "ValidatorSetUpdates is the total number of times the application has updated the validator set since "
      "process start. metrics:Number of validator set updates returned by the application since process start.";
  m->ValidatorSetUpdates = metrics::NewCounterFrom(registry, c, names)->With(labels_and_values);
  return m;
}

std::shared_ptr<Metrics> NopMetrics() {
  auto m = std::make_shared<Metrics>();
  m->BlockProcessingTime = metrics::NewNopHistogram();
  m->ConsensusParamUpdates = metrics::NewNopCounter();
  m->ValidatorSetUpdates = metrics::NewNopCounter();
  return m;
}

}  // namespace engine::state
