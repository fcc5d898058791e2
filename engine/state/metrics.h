// The state package's instruments: the time the application spends in
// FinalizeBlock and how often its answers change the validator set or the
// consensus parameters.
#ifndef ENGINE_STATE_METRICS_H_
#define ENGINE_STATE_METRICS_H_

#include <memory>
#include <string_view>

#include "engine/libs/metrics/metrics.h"

namespace engine::state {

// The metrics' subsystem name: <namespace>_state_...
inline constexpr std::string_view MetricsSubsystem = "state";

struct Metrics {
  // "block_processing_time", milliseconds; buckets 1, 11, ..., 91.
  std::shared_ptr<engine::libs::metrics::Histogram> BlockProcessingTime;
  // "consensus_param_updates".
  std::shared_ptr<engine::libs::metrics::Counter> ConsensusParamUpdates;
  // "validator_set_updates".
  std::shared_ptr<engine::libs::metrics::Counter> ValidatorSetUpdates;
};

// The Prometheus form in `registry`, with the caller's labels (names and
// values alternating; an odd list binds "unknown" to its last name).
std::shared_ptr<Metrics> PrometheusMetrics(
    std::string_view ns, const engine::libs::metrics::LabelValues& labels_and_values,
    engine::libs::metrics::Registry& registry = engine::libs::metrics::DefaultRegistry());

// Discards every observation.
std::shared_ptr<Metrics> NopMetrics();

}  // namespace engine::state

#endif  // ENGINE_STATE_METRICS_H_
