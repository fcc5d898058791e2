#include "engine/mempool/metrics.h"

#include <string>
#include <vector>

namespace engine::mempool {

namespace metrics = libs::metrics;

MetricsPtr PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                             metrics::Registry& registry) {
  const std::vector<std::string> base = metrics::LabelNames(labels_and_values);
  auto opts = [&](const char* name, const char* help) {
    metrics::Opts o;
    o.Namespace = std::string(ns);
    o.Subsystem = std::string(MetricsSubsystem);
    o.Name = name;
    o.Help = help;
    return o;
  };
  auto gauge = [&](const char* name, const char* help) {
    return metrics::NewGaugeFrom(registry, opts(name, help), base)->With(labels_and_values);
  };
  auto counter = [&](const char* name, const char* help) {
    return metrics::NewCounterFrom(registry, opts(name, help), base)->With(labels_and_values);
  };
  auto histogram = [&](const char* name, const char* help, std::vector<double> buckets,
                       std::vector<std::string> labels) {
    metrics::HistogramOpts h;
    static_cast<metrics::Opts&>(h) = opts(name, help);
    h.Buckets = std::move(buckets);
    return metrics::NewHistogramFrom(registry, h, std::move(labels))->With(labels_and_values);
  };
  auto m = std::make_shared<Metrics>();
  m->Size = gauge("size", "Number of uncommitted transactions in the mempool.");
  m->SizeBytes = gauge("size_bytes", "Total size of the mempool in bytes.");
  m->TxSizeBytes = histogram("tx_size_bytes", "Histogram of transaction sizes in bytes.",
                             {1, 3, 9, 27, 81, 243, 729}, base);
  m->FailedTxs = counter("failed_txs",
                         "FailedTxs defines the number of failed transactions. These are transactions that failed to "
                         "make it into the mempool because they were deemed invalid. metrics:Number of failed "
                         "transactions.");
  m->RejectedTxs = counter("rejected_txs",
                           "RejectedTxs defines the number of rejected transactions. These are transactions that "
                           "failed to make it into the mempool due to resource limits, e.g. mempool is full. "
                           "metrics:Number of rejected transactions.");
  m->EvictedTxs = counter("evicted_txs",
                          "EvictedTxs defines the number of evicted transactions. These are valid transactions that "
                          "passed CheckTx and make it into the mempool but later became invalid. metrics:Number of "
                          "evicted transactions.");
  m->RecheckTimes = counter("recheck_times", "Number of times transactions are rechecked in the mempool.");
  m->ActiveOutboundConnections =
      gauge("active_outbound_connections",
            "Number of connections being actively used for gossiping transactions (experimental feature).");
  m->AlreadyReceivedTxs = counter("already_received_txs", "Number of duplicate transaction reception.");
  std::vector<std::string> withDir = base;
  withDir.emplace_back("dir");
  m->BatchSize = histogram("batch_size",
                           "BatchSize size of an inbound/outbound batch of mempool txs (in txs num, not bytes)",
                           {1, 2, 5, 10, 30, 50, 100, 200, 300}, withDir);
  m->ReapedTxs = counter("reaped_txs", "ReapedTxs is the number of transactions reaped from the mempool");
  return m;
}

MetricsPtr NopMetrics() {
  auto m = std::make_shared<Metrics>();
  m->Size = m->SizeBytes = m->ActiveOutboundConnections = metrics::NewNopGauge();
  m->TxSizeBytes = m->BatchSize = metrics::NewNopHistogram();
  m->FailedTxs = m->RejectedTxs = m->EvictedTxs = m->RecheckTimes = m->AlreadyReceivedTxs = m->ReapedTxs =
      metrics::NewNopCounter();
  return m;
}

}  // namespace engine::mempool
