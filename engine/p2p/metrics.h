// The peer-to-peer layer's instruments, named <namespace>_p2p_<name>, each
// carrying the caller's fixed labels (names and values alternating, on a
// node "chain_id" and the chain ID) before its own extra labels; and the
// cache that turns a message's type into its "message_type" label.
#ifndef ENGINE_P2P_METRICS_H_
#define ENGINE_P2P_METRICS_H_

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/libs/metrics/metrics.h"

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace engine::p2p {

inline constexpr std::string_view MetricsSubsystem = "p2p";

struct Metrics {
  using Counter = std::shared_ptr<libs::metrics::Counter>;
  using Gauge = std::shared_ptr<libs::metrics::Gauge>;
  using Histogram = std::shared_ptr<libs::metrics::Histogram>;

  Gauge Peers;                                // "peers"
  Counter PeerReceiveBytesTotal;              // + "peer_id", "chID"
  Counter PeerSendBytesTotal;                 // + "peer_id", "chID"
  Gauge PeerSendQueueSize;                    // + "peer_id"
  Gauge NumTxs;                               // + "peer_id"; nothing here updates it
  Counter MessageReceiveBytesTotal;           // + "message_type"
  Counter MessageSendBytesTotal;              // + "message_type"
  Counter MessagesReceived;                   // + "message_type", "reactor"
  Gauge MessagesReactorInFlight;              // + "message_type", "reactor"
  Histogram MessagesReactorPendingDuration;   // + "message_type", "reactor"
  Histogram MessageReactorReceiveDuration;    // + "message_type", "reactor"
  Gauge MessageReactorQueueConcurrency;       // + "reactor"
};
using MetricsPtr = std::shared_ptr<Metrics>;

// The instruments in `registry` (the process's by default).
MetricsPtr PrometheusMetrics(std::string_view ns, const libs::metrics::LabelValues& labels_and_values,
                             libs::metrics::Registry& registry = libs::metrics::DefaultRegistry());
// Instruments that discard every update.
MetricsPtr NopMetrics();

// Message type to label: the type's name without the proto root package,
// matched once per type against "\*?(\w+)\.(.*)" and joined as "%s_%s"
// (olvenar.mempool.Txs gives "mempool_Txs"). Safe from any thread.
class metricsLabelCache {
 public:
  std::string ValueToMetricLabel(const google::protobuf::Message& msg);
  // How often the pattern was evaluated (once per type, barring races).
  int PatternEvaluations() const { return evaluations_.load(); }

 private:
  mutable std::shared_mutex mtx_;
  std::unordered_map<const google::protobuf::Descriptor*, std::string> messageLabelNames_;
  std::atomic<int> evaluations_{0};
};

}  // namespace engine::p2p

#endif  // ENGINE_P2P_METRICS_H_
