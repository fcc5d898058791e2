// The Prometheus sink: every recording becomes a series of a family in the
// process-wide Prometheus registry (engine/libs/metrics), so the framework's
// metrics and the engine's share one exposition.
//
// Names: the key parts joined with "_", then every " ", ".", "=", "-" and
// "/" turned into "_". Gauges become gauges, counters counters, samples
// summaries with the 0.5, 0.9 and 0.99 quantiles (over a 10 s window).
// EmitKey records nothing. A series not updated for the retention time is
// removed from its family (checked at most once a second while recording,
// and by Expire). A recording whose name or labels the registry refuses (an
// invalid name, a name taken by another kind) is dropped and counted.
// Sinks over one registry share its series: one sink's expiry removes a
// series none has updated within that sink's retention time, and the series
// leave the registry with the last of those sinks. Safe for concurrent use.
#ifndef FRAMEWORK_TELEMETRY_PROMETHEUS_SINK_H_
#define FRAMEWORK_TELEMETRY_PROMETHEUS_SINK_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/errors/result.h"
#include "framework/telemetry/metrics.h"

namespace prometheus {
class Registry;
}  // namespace prometheus

namespace framework::telemetry {

struct PrometheusOpts {
  // A series expires after this long without updates; 0 never.
  std::chrono::seconds Expiration{60};
  std::function<Clock::time_point()> Now = Clock::now;
};

class PrometheusSink final : public Sink {
 public:
  // Registers into the process-wide registry, or `registry` when given.
  static errors::Result<std::shared_ptr<PrometheusSink>> New(PrometheusOpts opts,
                                                            std::shared_ptr<prometheus::Registry> registry = nullptr);
  ~PrometheusSink() override;

  void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) override;
  void EmitKey(Key key, float value) override;
  void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) override;

  // Removes every series older than the retention time.
  void Expire();
  // Recordings the registry refused.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  struct State;

 private:
  PrometheusSink(PrometheusOpts opts, std::shared_ptr<prometheus::Registry> registry);
  enum class Kind { kGauge, kCounter, kSummary };
  void record(Kind kind, Key key, double value, const std::vector<Label>& labels);

  PrometheusOpts opts_;
  std::shared_ptr<State> state_;  // shared by the sinks over one registry
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_PROMETHEUS_SINK_H_
