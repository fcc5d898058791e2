/*
 * Checks the instruments through the text a registry exposes, and the label cache through its
 * evaluation counter. The first test updates the instruments and then searches the gathered text
 * for whole lines, the second makes sure that no-op instruments accept updates, and the third
 * looks up labels from one thread and then from several.
 */
#include "engine/p2p/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "olvenar/mempool/types.pb.h"
#include "olvenar/p2p/conn.pb.h"

namespace engine::p2p {
namespace {

namespace metrics = libs::metrics;

TEST(P2PMetrics, NamesHelpAndLabels) {
  // A registry of its own keeps other tests' updates out of the expected values.
  metrics::Registry reg;
  MetricsPtr m = PrometheusMetrics("quorvane", {"chain_id", "test-chain"}, reg);
  m->Peers->Add(1);
  // Labels are given as peer_id, chID but come out sorted by byte value: chID, chain_id, peer_id,
  // as 'I' sorts before 'a'.
  m->PeerReceiveBytesTotal->With({"peer_id", "ab", "chID", "0x20"})->Add(5);
  m->PeerSendBytesTotal->With({"peer_id", "ab", "chID", "0x30"})->Add(7);
  m->PeerSendQueueSize->With({"peer_id", "ab"})->Set(2);
  m->NumTxs->With({"peer_id", "ab"})->Set(3);
  m->MessageReceiveBytesTotal->With({"message_type", "mempool_Txs"})->Add(9);
  m->MessageSendBytesTotal->With({"message_type", "mempool_Txs"})->Add(4);
  m->MessagesReceived->With({"message_type", "mempool_Txs", "reactor", "MEMPOOL"})->Add(1);
  m->MessagesReactorInFlight->With({"message_type", "mempool_Txs", "reactor", "MEMPOOL"})->Set(1);
  m->MessagesReactorPendingDuration->With({"message_type", "mempool_Txs", "reactor", "MEMPOOL"})->Observe(0.02);
  // Buckets are cumulative: 0.3 lies above 0.25 and within 0.5, so le="0.005" must show 0 and
  // le="0.5" must show 1.
  m->MessageReactorReceiveDuration->With({"message_type", "mempool_Txs", "reactor", "MEMPOOL"})->Observe(0.3);
  m->MessageReactorQueueConcurrency->With({"reactor", "MEMPOOL"})->Set(4);
  const std::string text = reg.Gather();
  struct Want {
    std::string line;
  };
  const Want want[] = {
      {"# HELP quorvane_p2p_peers Number of peers."},
      {"quorvane_p2p_peers{chain_id=\"test-chain\"} 1"},
      {"# HELP quorvane_p2p_peer_receive_bytes_total Number of bytes received from a given peer."},
      {"quorvane_p2p_peer_receive_bytes_total{chID=\"0x20\",chain_id=\"test-chain\",peer_id=\"ab\"} 5"},
      {"# HELP quorvane_p2p_peer_send_bytes_total Number of bytes sent to a given peer."},
      {"# HELP quorvane_p2p_peer_send_queue_size Number of messages that are currently being sent to a given peer."},
      {"# HELP quorvane_p2p_num_txs Number of transactions submitted by each peer."},
      {"# HELP quorvane_p2p_message_receive_bytes_total Number of bytes of each message type received."},
      {"# HELP quorvane_p2p_message_send_bytes_total Number of bytes of each message type sent."},
      {"# HELP quorvane_p2p_messages_received Number of messages received before being processed by the reactor"},
      {"# HELP quorvane_p2p_messages_reactor_in_flight Number of messages in flight (wip by reactor)"},
      {"# HELP quorvane_p2p_messages_reactor_pending_duration Duration between receiving a message and submitting it "
       "to the reactor"},
      {"# TYPE quorvane_p2p_messages_reactor_pending_duration histogram"},
      {"# HELP quorvane_p2p_message_reactor_receive_duration Duration of the message receive operation by reactor"},
      {"# HELP quorvane_p2p_message_reactor_queue_concurrency Concurrency of the incoming message queue for a given "
       "reactor"},
      {"quorvane_p2p_message_reactor_queue_concurrency{chain_id=\"test-chain\",reactor=\"MEMPOOL\"} 4"},
      // The default buckets.
      {"quorvane_p2p_message_reactor_receive_duration_bucket{chain_id=\"test-chain\",message_type=\"mempool_Txs\","
       "reactor=\"MEMPOOL\",le=\"0.005\"} 0"},
      {"quorvane_p2p_message_reactor_receive_duration_bucket{chain_id=\"test-chain\",message_type=\"mempool_Txs\","
       "reactor=\"MEMPOOL\",le=\"0.5\"} 1"},
  };
  // The added newline pins the end of the line, so an expected value of 1 cannot match 10. The
  // full text is printed on failure.
  for (const Want& w : want) EXPECT_NE(text.find(w.line + "\n"), std::string::npos) << w.line << "\n" << text;
}

TEST(P2PMetrics, NopMetricsDiscardEverything) {
  MetricsPtr m = NopMetrics();
  m->Peers->Add(1);
  // These labels belong to no instrument, and the gauge below takes a negative value: a no-op must
  // accept both. Getting to the end without a crash or an exception is the whole check.
  m->PeerSendBytesTotal->With({"any", "thing", "at", "all"})->Add(3);
  m->MessageReactorReceiveDuration->With({"x", "y"})->Observe(1);
  m->NumTxs->Set(-4);
  SUCCEED();
}

TEST(P2PMetrics, MessageTypeLabelsComputedOncePerType) {
  metricsLabelCache cache;
  olvenar::mempool::Txs a, b;
  // Gives b other contents than a. Both share one type, so the second lookup must hit the cache
  // and leave the count at 1.
  b.add_txs("tx");
  olvenar::p2p::Packet p;
  EXPECT_EQ(cache.ValueToMetricLabel(a), "mempool_Txs");
  EXPECT_EQ(cache.ValueToMetricLabel(b), "mempool_Txs");
  EXPECT_EQ(cache.PatternEvaluations(), 1);
  EXPECT_EQ(cache.ValueToMetricLabel(p), "p2p_Packet");
  EXPECT_EQ(cache.PatternEvaluations(), 2);
  // Shared by many routines at once.
  std::vector<std::thread> ts;
  // Txs is cached before the threads start, so the 400 lookups are all hits and the count stays
  // exactly 2. With a type not seen before, racing threads could push it higher.
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int j = 0; j < 100; ++j) EXPECT_EQ(cache.ValueToMetricLabel(a), "mempool_Txs");
    });
  }
  // The threads hold references to cache and a, so they must end before those go out of scope.
  for (auto& t : ts) t.join();
  EXPECT_EQ(cache.PatternEvaluations(), 2);
}

}  // namespace
}  // namespace engine::p2p
