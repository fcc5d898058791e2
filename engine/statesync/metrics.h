// State sync's one gauge, named <namespace>_statesync_syncing and bound to
// the caller's labels (names and values alternating).
#ifndef ENGINE_STATESYNC_METRICS_H_
#define ENGINE_STATESYNC_METRICS_H_

#include <memory>
#include <string_view>

#include "engine/libs/metrics/metrics.h"

namespace engine::statesync {

inline constexpr std::string_view MetricsSubsystem = "statesync";

struct Metrics {
  std::shared_ptr<libs::metrics::Gauge> Syncing;  // 1 while a run is in progress
};
using MetricsPtr = std::shared_ptr<Metrics>;

MetricsPtr PrometheusMetrics(std::string_view ns, const libs::metrics::LabelValues& labels_and_values,
                             libs::metrics::Registry& registry = libs::metrics::DefaultRegistry());
MetricsPtr NopMetrics();

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_METRICS_H_
