#include "engine/blocksync/metrics.h"

#include <cmath>
#include <string>
#include <vector>

namespace engine::blocksync {

namespace metrics = libs::metrics;

const std::vector<double>& IngestedBlockDurationBuckets() {
  static const std::vector<double> buckets = [] {
    std::vector<double> b;
    const double factor = std::pow(100.0 / 0.1, 1.0 / 7.0);
    double v = 0.1;
    for (int i = 0; i < 8; ++i, v *= factor) b.push_back(v);
    b.back() = 100.0;  // both ends exact, whatever the rounding of the steps
    return b;
  }();
  return buckets;
}

void Metrics::recordBlockMetrics(const types::Block& block) {
  const double n = static_cast<double>(block.Data.Txs.size());
  NumTxs->Set(n);
  TotalTxs->Add(n);
  BlockSizeBytes->Set(static_cast<double>(block.Size()));
  LatestBlockHeight->Set(static_cast<double>(block.Header.Height));
}

MetricsPtr PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                             metrics::Registry& registry) {
  const std::vector<std::string> names = metrics::LabelNames(labels_and_values);
  auto opts = [&](const char* name, const char* help) {
    metrics::Opts o;
    o.Namespace = std::string(ns);
    o.Subsystem = std::string(MetricsSubsystem);
    o.Name = name;
    o.Help = help;
    return o;
  };
  auto gauge = [&](const char* name, const char* help) {
    return metrics::NewGaugeFrom(registry, opts(name, help), names)->With(labels_and_values);
  };
  auto counter = [&](const char* name, const char* help) {
    return metrics::NewCounterFrom(registry, opts(name, help), names)->With(labels_and_values);
  };
  auto m = std::make_shared<Metrics>();
  m->Syncing = gauge("syncing", "Whether or not a node is block syncing. 1 if yes, 0 if no.");
  m->NumTxs = gauge("num_txs", "Number of transactions in the latest block.");
  m->TotalTxs = gauge("total_txs", "Total number of transactions.");
  m->BlockSizeBytes = gauge("block_size_bytes", "Size of the latest block.");
  m->LatestBlockHeight = gauge("latest_block_height", "The height of the latest block.");
  m->AlreadyIncludedBlocks =
      counter("already_included_blocks", "AlreadyIncludedBlocks blocks that were already included in the chain");
  m->IngestedBlocks = counter("ingested_blocks", "IngestedBlocks blocks that were ingested by the consensus");
  metrics::HistogramOpts h;
  static_cast<metrics::Opts&>(h) = opts("ingested_block_duration", "IngestedBlockDuration duration of ingesting a block");
  h.Buckets = IngestedBlockDurationBuckets();
  m->IngestedBlockDuration = metrics::NewHistogramFrom(registry, h, names)->With(labels_and_values);
  return m;
}

MetricsPtr NopMetrics() {
  auto m = std::make_shared<Metrics>();
  for (Metrics::Gauge* g : {&m->Syncing, &m->NumTxs, &m->TotalTxs, &m->BlockSizeBytes, &m->LatestBlockHeight})
    *g = metrics::NewNopGauge();
  m->AlreadyIncludedBlocks = metrics::NewNopCounter();
  m->IngestedBlocks = metrics::NewNopCounter();
  m->IngestedBlockDuration = metrics::NewNopHistogram();
  return m;
}

}  // namespace engine::blocksync
