/*
 * Builds the block sync metrics and updates them as blocks are recorded. One factory registers
 * real instruments under the given namespace and labels, the other fills the same struct with
 * instruments that do nothing, so the recording code is the same for both.
 */
#include "engine/blocksync/metrics.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/libs/metrics/subsystem.h"

namespace engine::blocksync {

namespace metrics = libs::metrics;

const std::vector<double>& IngestedBlockDurationBuckets() {
  static const std::vector<double> buckets = [] {
    std::vector<double> b;
    // Eight bounds span 0.1 to 100 in seven equal ratios, so the factor is 1000^(1/7), about 2.68:
    // 0.1, 0.27, 0.72, 1.93 and so on.
    const double factor = std::pow(100.0 / 0.1, 1.0 / 7.0);
    double v = 0.1;
    for (int i = 0; i < 8; ++i, v *= factor) b.push_back(v);
    b.back() = 100.0;  // both ends exact, whatever the rounding of the steps
    return b;
  }();
  return buckets;
}

void Metrics::recordBlockMetrics(const types::Block& block) { recordBlockMetrics(block, block.Size()); }

void Metrics::recordBlockMetrics(const types::Block& block, int64_t size) {
  const double n = static_cast<double>(block.Data.Txs.size());
  NumTxs->Set(n);
  // Adds where its neighbours overwrite, so recording the same block twice counts its transactions
  // twice.
  TotalTxs->Add(n);
  BlockSizeBytes->Set(static_cast<double>(size));
  LatestBlockHeight->Set(static_cast<double>(block.Header.Height));
}

MetricsPtr PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                             metrics::Registry& registry) {
  const metrics::SubsystemMetrics sub(registry, ns, MetricsSubsystem, labels_and_values);
  auto m = std::make_shared<Metrics>();
  m->Syncing = sub.NewGauge("syncing", "Whether or not a node is block syncing. 1 if yes, 0 if no.");
  m->NumTxs = sub.NewGauge("num_txs", "Number of transactions in the latest block.");
  m->TotalTxs = sub.NewGauge("total_txs", "Total number of transactions.");
  m->BlockSizeBytes = sub.NewGauge("block_size_bytes", "Size of the latest block.");
  m->LatestBlockHeight = sub.NewGauge("latest_block_height", "The height of the latest block.");
  m->AlreadyIncludedBlocks =
      sub.NewCounter("already_included_blocks", "AlreadyIncludedBlocks blocks that were already included in the chain");
  m->IngestedBlocks = sub.NewCounter("ingested_blocks", "IngestedBlocks blocks that were ingested by the consensus");
  m->IngestedBlockDuration = sub.NewHistogram(
      "ingested_block_duration", "IngestedBlockDuration duration of ingesting a block", IngestedBlockDurationBuckets());
  return m;
}

MetricsPtr NopMetrics() {
  auto m = std::make_shared<Metrics>();
  // A gauge added to Metrics must be added here and in PrometheusMetrics too, or its handle stays
  // unassigned.
  for (Metrics::Gauge* g : {&m->Syncing, &m->NumTxs, &m->TotalTxs, &m->BlockSizeBytes, &m->LatestBlockHeight})
    *g = metrics::NewNopGauge();
  m->AlreadyIncludedBlocks = metrics::NewNopCounter();
  m->IngestedBlocks = metrics::NewNopCounter();
  m->IngestedBlockDuration = metrics::NewNopHistogram();
  return m;
}

}  // namespace engine::blocksync
