/*
 * Builds the mempool's set of instruments in two ways: registered with a metrics registry under
 * the mempool subsystem, or as stand-alone no-ops. Both builders fill every field of the struct,
 * so a recorder can use any instrument without a null check and need not know which builder was
 * used. The registry passed in decides where the first kind is gathered from.
 */
#include "engine/mempool/metrics.h"

#include <string>
#include <vector>

#include "engine/libs/metrics/subsystem.h"

namespace engine::mempool {

namespace metrics = libs::metrics;

MetricsPtr PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                             metrics::Registry& registry) {
  // Holds the name prefix and the fixed labels once, so that the instruments below give only their
  // own short names.
  const metrics::SubsystemMetrics sub(registry, ns, MetricsSubsystem, labels_and_values);
  auto m = std::make_shared<Metrics>();
  m->Size = sub.NewGauge("size", "Number of uncommitted transactions in the mempool.");
  m->SizeBytes = sub.NewGauge("size_bytes", "Total size of the mempool in bytes.");
  // The bounds are powers of three. Buckets are cumulative, so a 5-byte transaction counts under 9
  // and each larger bound but not under 3, and one of 1,000 bytes counts only in the implicit
  // infinite bucket.
  m->TxSizeBytes =
      sub.NewHistogram("tx_size_bytes", "Histogram of transaction sizes in bytes.", {1, 3, 9, 27, 81, 243, 729});
  m->FailedTxs =
      sub.NewCounter("failed_txs",
                     "FailedTxs defines the number of failed transactions. These are transactions that failed to "
                     "make it into the mempool because they were deemed invalid. metrics:Number of failed "
                     "transactions.");
  m->RejectedTxs =
      sub.NewCounter("rejected_txs",
                     "RejectedTxs defines the number of rejected transactions. These are transactions that "
                     "failed to make it into the mempool due to resource limits, e.g. mempool is full. "
                     "metrics:Number of rejected transactions.");
  m->EvictedTxs =
      sub.NewCounter("evicted_txs",
                     "EvictedTxs defines the number of evicted transactions. These are valid transactions that "
                     "passed CheckTx and make it into the mempool but later became invalid. metrics:Number of "
                     "evicted transactions.");
  m->RecheckTimes = sub.NewCounter("recheck_times", "Number of times transactions are rechecked in the mempool.");
  m->ActiveOutboundConnections =
      sub.NewGauge("active_outbound_connections",
                   "Number of connections being actively used for gossiping transactions (experimental feature).");
  m->AlreadyReceivedTxs = sub.NewCounter("already_received_txs", "Number of duplicate transaction reception.");
  // The trailing list declares a label name without a value. A recorder has to bind it through
  // With before observing.
  m->BatchSize = sub.NewHistogram("batch_size",
                                  "BatchSize size of an inbound/outbound batch of mempool txs (in txs num, not bytes)",
                                  {1, 2, 5, 10, 30, 50, 100, 200, 300}, {"dir"});
  m->ReapedTxs = sub.NewCounter("reaped_txs", "ReapedTxs is the number of transactions reaped from the mempool");
  return m;
}

MetricsPtr NopMetrics() {
  auto m = std::make_shared<Metrics>();
  // One no-op object stands behind several fields, which is harmless because it keeps no value.
  // Each field holds its own pointer, so a test can replace one counter without touching the
  // others.
  m->Size = m->SizeBytes = m->ActiveOutboundConnections = metrics::NewNopGauge();
  m->TxSizeBytes = m->BatchSize = metrics::NewNopHistogram();
  m->FailedTxs = m->RejectedTxs = m->EvictedTxs = m->RecheckTimes = m->AlreadyReceivedTxs = m->ReapedTxs =
      metrics::NewNopCounter();
  return m;
}

}  // namespace engine::mempool
