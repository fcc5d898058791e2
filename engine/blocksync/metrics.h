// Block sync's instruments, named <namespace>_blocksync_<name>, each bound
// to the caller's labels (names and values alternating; on a node
// "chain_id" and the chain ID).
#ifndef ENGINE_BLOCKSYNC_METRICS_H_
#define ENGINE_BLOCKSYNC_METRICS_H_

#include <memory>
#include <string_view>

#include "engine/libs/metrics/metrics.h"
#include "engine/types/block.h"

namespace engine::blocksync {

inline constexpr std::string_view MetricsSubsystem = "blocksync";

struct Metrics {
  using Counter = std::shared_ptr<libs::metrics::Counter>;
  using Gauge = std::shared_ptr<libs::metrics::Gauge>;
  using Histogram = std::shared_ptr<libs::metrics::Histogram>;

  Gauge Syncing;                    // "syncing": 1 while the pool routine runs
  Gauge NumTxs;                     // "num_txs"
  Gauge TotalTxs;                   // "total_txs"
  Gauge BlockSizeBytes;             // "block_size_bytes"
  Gauge LatestBlockHeight;          // "latest_block_height"
  Counter AlreadyIncludedBlocks;    // "already_included_blocks" (ingestor only)
  Counter IngestedBlocks;           // "ingested_blocks" (ingestor only)
  Histogram IngestedBlockDuration;  // "ingested_block_duration", seconds

  // The figures of one applied or ingested block; `size` is its encoded
  // size, which the caller holding its part set has at hand (the first
  // form encodes the block's members again for it).
  void recordBlockMetrics(const types::Block& block);
  void recordBlockMetrics(const types::Block& block, int64_t size);
};
using MetricsPtr = std::shared_ptr<Metrics>;

// The histogram's bucket bounds: 8 values from 0.1 to 100 s by a constant
// factor.
const std::vector<double>& IngestedBlockDurationBuckets();

MetricsPtr PrometheusMetrics(std::string_view ns, const libs::metrics::LabelValues& labels_and_values,
                             libs::metrics::Registry& registry = libs::metrics::DefaultRegistry());
MetricsPtr NopMetrics();

}  // namespace engine::blocksync

#endif  // ENGINE_BLOCKSYNC_METRICS_H_
