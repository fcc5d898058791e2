/*
 * Builds the p2p instruments, backed either by a registry or by no-ops, and turns protobuf message
 * types into label values. The registry path sends each instrument through one helper, so all
 * share the namespace, the subsystem and the caller's fixed labels; the no-op path fills the same
 * fields, so users can update either set without null checks. The label cache looks up under a
 * shared lock, computes with no lock held and stores under an exclusive one.
 */
#include "engine/p2p/metrics.h"

#include <initializer_list>
#include <mutex>
#include <regex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace engine::p2p {

namespace metrics = libs::metrics;

namespace {

// The metrics library's default histogram buckets (seconds).
const std::vector<double> kDefaultBuckets = {.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10};

// The package under which every message type of this system lives; the
// label names the package below it.
constexpr std::string_view kProtoRoot = "olvenar.";

// What the three instrument kinds have in common: naming options and the full list of label names.
struct Family {
  metrics::Opts opts;
  std::vector<std::string> labels;
};

}  // namespace

MetricsPtr PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                             metrics::Registry& registry) {
  // Names only: {"chain_id", "test-chain"} gives {"chain_id"}. The values are bound later, by
  // With.
  const std::vector<std::string> base = metrics::LabelNames(labels_and_values);
  auto family = [&](const char* name, const char* help, std::initializer_list<const char*> extra) {
    Family f;
    f.opts.Namespace = std::string(ns);
    f.opts.Subsystem = std::string(MetricsSubsystem);
    f.opts.Name = name;
    f.opts.Help = help;
    // Fixed names first, then the extra ones: the byte counters end up with chain_id, peer_id,
    // chID.
    f.labels = base;
    for (const char* e : extra) f.labels.emplace_back(e);
    return f;
  };
  auto gauge = [&](const char* name, const char* help, std::initializer_list<const char*> extra) {
    Family f = family(name, help, extra);
    // Binds the fixed labels at once, so a later With on the result has to supply just the extra
    // pairs.
    return metrics::NewGaugeFrom(registry, f.opts, f.labels)->With(labels_and_values);
  };
  auto counter = [&](const char* name, const char* help, std::initializer_list<const char*> extra) {
    Family f = family(name, help, extra);
    return metrics::NewCounterFrom(registry, f.opts, f.labels)->With(labels_and_values);
  };
  auto histogram = [&](const char* name, const char* help, std::initializer_list<const char*> extra) {
    Family f = family(name, help, extra);
    metrics::HistogramOpts h;
    // Assigns through the base part, which fills the common options and leaves the histogram's own
    // fields to be set separately.
    static_cast<metrics::Opts&>(h) = f.opts;
    // These bounds are in seconds, so durations must be observed in seconds to land in sensible
    // buckets.
    h.Buckets = kDefaultBuckets;
    return metrics::NewHistogramFrom(registry, h, f.labels)->With(labels_and_values);
  };
  auto m = std::make_shared<Metrics>();
  m->Peers = gauge("peers", "Number of peers.", {});
  m->PeerReceiveBytesTotal =
      counter("peer_receive_bytes_total", "Number of bytes received from a given peer.", {"peer_id", "chID"});
  m->PeerSendBytesTotal = counter("peer_send_bytes_total", "Number of bytes sent to a given peer.", {"peer_id", "chID"});
  m->PeerSendQueueSize =
      gauge("peer_send_queue_size", "Number of messages that are currently being sent to a given peer.", {"peer_id"});
  m->NumTxs = gauge("num_txs", "Number of transactions submitted by each peer.", {"peer_id"});
  m->MessageReceiveBytesTotal =
      counter("message_receive_bytes_total", "Number of bytes of each message type received.", {"message_type"});
  m->MessageSendBytesTotal =
      counter("message_send_bytes_total", "Number of bytes of each message type sent.", {"message_type"});
  m->MessagesReceived = counter("messages_received", "Number of messages received before being processed by the reactor",
                                {"message_type", "reactor"});
  m->MessagesReactorInFlight = gauge("messages_reactor_in_flight", "Number of messages in flight (wip by reactor)",
                                     {"message_type", "reactor"});
  m->MessagesReactorPendingDuration =
      histogram("messages_reactor_pending_duration", "Duration between receiving a message and submitting it to the reactor",
                {"message_type", "reactor"});
  m->MessageReactorReceiveDuration = histogram(
      "message_reactor_receive_duration", "Duration of the message receive operation by reactor", {"message_type", "reactor"});
  m->MessageReactorQueueConcurrency = gauge("message_reactor_queue_concurrency",
                                            "Concurrency of the incoming message queue for a given reactor", {"reactor"});
  return m;
}

MetricsPtr NopMetrics() {
  auto m = std::make_shared<Metrics>();
  // These three lists together must name each field of Metrics. One left out would stay a null
  // pointer and break the first update through it, so a new instrument has to be added here too.
  for (Metrics::Gauge* g : {&m->Peers, &m->PeerSendQueueSize, &m->NumTxs, &m->MessagesReactorInFlight,
                            &m->MessageReactorQueueConcurrency})
    *g = metrics::NewNopGauge();
  for (Metrics::Counter* c : {&m->PeerReceiveBytesTotal, &m->PeerSendBytesTotal, &m->MessageReceiveBytesTotal,
                              &m->MessageSendBytesTotal, &m->MessagesReceived})
    *c = metrics::NewNopCounter();
  for (Metrics::Histogram* h : {&m->MessagesReactorPendingDuration, &m->MessageReactorReceiveDuration})
    *h = metrics::NewNopHistogram();
  return m;
}

std::string metricsLabelCache::ValueToMetricLabel(const google::protobuf::Message& msg) {
  // The descriptor's address is the key: messages of one generated type share a single descriptor,
  // which lives as long as the process.
  const google::protobuf::Descriptor* type = msg.GetDescriptor();
  {
    // The scope ends before the pattern runs, so a slow first evaluation does not hold up other
    // threads' lookups.
    std::shared_lock lk(mtx_);
    auto it = messageLabelNames_.find(type);
    if (it != messageLabelNames_.end()) return it->second;
  }
  std::string_view name = type->full_name();
  if (name.substr(0, kProtoRoot.size()) == kProtoRoot) name.remove_prefix(kProtoRoot.size());
  // Never destroyed: a peer's routine may still label a message while the process exits.
  static const std::regex& pattern = *new std::regex(R"(\*?(\w+)\.(.*))");
  // Threads that miss on the same type together each get here, so the count can exceed the number
  // of types.
  evaluations_.fetch_add(1);
  std::match_results<std::string_view::const_iterator> match;
  std::string label;
  if (std::regex_search(name.begin(), name.end(), match, pattern)) {
    // Replaces just the first dot: mempool.Txs becomes mempool_Txs, while a name such as a.b.C
    // would become a_b.C.
    label = fmt::format("{}_{}", match[1].str(), match[2].str());
  } else {
    label = std::string(name);  // a type outside any package
  }
  std::unique_lock lk(mtx_);
  // A racing thread may have stored this type already; it computed the same text, so overwriting
  // changes nothing.
  messageLabelNames_[type] = label;
  return label;
}

}  // namespace engine::p2p
