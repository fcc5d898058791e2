/*
 * Pins the text a registry gathers from the mempool's instruments: full names, help strings,
 * labels, bucket bounds and values. Each test builds the instruments on a registry of its own,
 * records through them, then searches the gathered text, so nothing recorded in one test shows up
 * in the other. A renamed instrument or a reworded help string in the list breaks the first test.
 */
#include "engine/mempool/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::mempool {
namespace {

namespace metrics = libs::metrics;

TEST(MempoolMetrics, NamesHelpBucketsAndDir) {
  metrics::Registry reg;
  MetricsPtr m = PrometheusMetrics("quorvane", {"chain_id", "test-chain"}, reg);
  m->Size->Set(3);
  m->SizeBytes->Set(30);
  // Five falls between the bounds 3 and 9, so the bucket for 3 must stay at 0 while those for 9
  // and 729 read 1.
  m->TxSizeBytes->Observe(5);
  // The list holds pointers to the fields, so the loop reaches the instruments in place without
  // copying their shared pointers.
  for (auto* c : {&m->FailedTxs, &m->RejectedTxs, &m->EvictedTxs, &m->RecheckTimes, &m->AlreadyReceivedTxs,
                  &m->ReapedTxs}) {
    (*c)->Add(1);
  }
  m->ActiveOutboundConnections->Add(1);
  // The direction label has to be bound first. Four is above the bound 2 and within 5, so the
  // count begins at the bucket for 5 and carries through to 300.
  m->BatchSize->With({"dir", "outbound"})->Observe(4);
  const std::string text = reg.Gather();
  // Help text is compared word for word. The order of the entries does not matter, since each is
  // searched for on its own.
  const char* want[] = {
      "# HELP quorvane_mempool_size Number of uncommitted transactions in the mempool.",
      "quorvane_mempool_size{chain_id=\"test-chain\"} 3",
      "# HELP quorvane_mempool_size_bytes Total size of the mempool in bytes.",
      "# HELP quorvane_mempool_tx_size_bytes Histogram of transaction sizes in bytes.",
      "quorvane_mempool_tx_size_bytes_bucket{chain_id=\"test-chain\",le=\"3\"} 0",
      "quorvane_mempool_tx_size_bytes_bucket{chain_id=\"test-chain\",le=\"9\"} 1",
      "quorvane_mempool_tx_size_bytes_bucket{chain_id=\"test-chain\",le=\"729\"} 1",
      "# HELP quorvane_mempool_failed_txs FailedTxs defines the number of failed transactions. These are "
      "transactions that failed to make it into the mempool because they were deemed invalid. metrics:Number of "
      "failed transactions.",
      "# HELP quorvane_mempool_rejected_txs RejectedTxs defines the number of rejected transactions. These are "
      "transactions that failed to make it into the mempool due to resource limits, e.g. mempool is full. "
      "metrics:Number of rejected transactions.",
      "# HELP quorvane_mempool_evicted_txs EvictedTxs defines the number of evicted transactions. These are valid "
      "transactions that passed CheckTx and make it into the mempool but later became invalid. metrics:Number of "
      "evicted transactions.",
      "# HELP quorvane_mempool_recheck_times Number of times transactions are rechecked in the mempool.",
      "# HELP quorvane_mempool_active_outbound_connections Number of connections being actively used for "
      "gossiping transactions (experimental feature).",
      "# HELP quorvane_mempool_already_received_txs Number of duplicate transaction reception.",
      "# HELP quorvane_mempool_batch_size BatchSize size of an inbound/outbound batch of mempool txs (in txs num, "
      "not bytes)",
      "quorvane_mempool_batch_size_bucket{chain_id=\"test-chain\",dir=\"outbound\",le=\"2\"} 0",
      "quorvane_mempool_batch_size_bucket{chain_id=\"test-chain\",dir=\"outbound\",le=\"5\"} 1",
      "quorvane_mempool_batch_size_bucket{chain_id=\"test-chain\",dir=\"outbound\",le=\"300\"} 1",
      "# HELP quorvane_mempool_reaped_txs ReapedTxs is the number of transactions reaped from the mempool",
      "quorvane_mempool_reaped_txs{chain_id=\"test-chain\"} 1",
  };
  // The added newline ties the match to the end of a line: without it, an expected value of 3
  // would also be found in a line ending in 30.
  for (const char* line : want) EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
}

TEST(MempoolMetrics, OddLabelListGivesUnknown) {
  metrics::Registry reg;
  // Three items make one full pair and a name left over, which must still come out as a label with
  // a filler value.
  MetricsPtr m = PrometheusMetrics("ns", {"chain_id", "c", "lonely"}, reg);
  m->Size->Set(1);
  EXPECT_NE(reg.Gather().find("ns_mempool_size{chain_id=\"c\",lonely=\"unknown\"} 1\n"), std::string::npos)
      << reg.Gather();
}

}  // namespace
}  // namespace engine::mempool
