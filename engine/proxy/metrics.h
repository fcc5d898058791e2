// The application connections' one metric: the time of every call made
// through them, by method and by sync or async.
#ifndef ENGINE_PROXY_METRICS_H_
#define ENGINE_PROXY_METRICS_H_

#include <memory>
#include <string_view>

#include "engine/libs/metrics/metrics.h"

namespace engine::proxy {

// The metrics' subsystem name: <namespace>_aci_connection_...
inline constexpr std::string_view MetricsSubsystem = "aci_connection";

struct Metrics {
  // "method_timing_seconds", "Timing for each ACI method.": labels the
  // caller's, then "method", then "type"; buckets 0.0001, 0.0004, 0.002,
  // 0.009, 0.02, 0.1, 0.65, 2, 6, 25 seconds.
  std::shared_ptr<engine::libs::metrics::Histogram> MethodTimingSeconds;
};

// The Prometheus form in `registry` (the process-wide one by default), with
// the caller's labels (names and values alternating, such as "chain_id" and
// the chain id) bound once here; an odd list binds "unknown" to its last
// name.
std::shared_ptr<Metrics> PrometheusMetrics(
    std::string_view ns, const engine::libs::metrics::LabelValues& labels_and_values,
    engine::libs::metrics::Registry& registry = engine::libs::metrics::DefaultRegistry());

// Discards every observation.
std::shared_ptr<Metrics> NopMetrics();

}  // namespace engine::proxy

#endif  // ENGINE_PROXY_METRICS_H_
