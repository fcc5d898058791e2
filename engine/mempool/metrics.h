// The mempools' instruments, named <namespace>_mempool_<name>, each
// carrying the caller's fixed labels (names and values alternating; an odd
// list gives its last name the value "unknown"); BatchSize adds "dir"
// ("inbound" or "outbound"), bound by the recorder.
#ifndef ENGINE_MEMPOOL_METRICS_H_
#define ENGINE_MEMPOOL_METRICS_H_

#include <memory>
#include <string_view>

#include "engine/libs/metrics/metrics.h"

namespace engine::mempool {

inline constexpr std::string_view MetricsSubsystem = "mempool";

struct Metrics {
  using Counter = std::shared_ptr<libs::metrics::Counter>;
  using Gauge = std::shared_ptr<libs::metrics::Gauge>;
  using Histogram = std::shared_ptr<libs::metrics::Histogram>;

  Gauge Size;                       // "size"
  Gauge SizeBytes;                  // "size_bytes"
  Histogram TxSizeBytes;            // "tx_size_bytes"
  Counter FailedTxs;                // "failed_txs"
  Counter RejectedTxs;              // "rejected_txs"
  Counter EvictedTxs;               // "evicted_txs"
  Counter RecheckTimes;             // "recheck_times"
  Gauge ActiveOutboundConnections;  // "active_outbound_connections"
  Counter AlreadyReceivedTxs;       // "already_received_txs"
  Histogram BatchSize;              // "batch_size", + "dir"
  Counter ReapedTxs;                // "reaped_txs"
};
using MetricsPtr = std::shared_ptr<Metrics>;

MetricsPtr PrometheusMetrics(std::string_view ns, const libs::metrics::LabelValues& labels_and_values,
                             libs::metrics::Registry& registry = libs::metrics::DefaultRegistry());
MetricsPtr NopMetrics();

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_METRICS_H_
