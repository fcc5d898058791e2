// The metrics facade: process-wide recording functions that the engine and
// the modules call from block hooks and query paths, the metrics facility
// behind them (service-name prefix, host name, a fan-out over the sinks) and
// the node's view of it (Metrics, Gather).
//
// Disabled (the default, and after New with Enabled false) every recording
// function costs one relaxed load and records nothing; no label list is
// built. New runs once at start-up, before any server or the node runs; it
// replaces the facility in one indivisible store, so a recorder sees the old
// or the new one whole. Replaced facilities are kept (never freed), so a
// recorder that loaded one just before a New may still use it. Recording is
// safe from any thread.
//
// Key naming: the service name, when configured, is the first key part; for
// gauges with EnableHostname on and EnableHostnameLabel off the host name
// follows it; with EnableHostnameLabel on, gauges, counters and samples carry
// a label host=<host name> after their own instead. Each sink flattens the
// parts its own way. Times are recorded in milliseconds.
#ifndef FRAMEWORK_TELEMETRY_METRICS_H_
#define FRAMEWORK_TELEMETRY_METRICS_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"

namespace framework::telemetry {

struct Label {
  std::string Name;
  std::string Value;
  friend bool operator==(const Label&, const Label&) = default;
  friend auto operator<=>(const Label&, const Label&) = default;
};

// The telemetry table of app.toml.
struct Config {
  std::string ServiceName;
  bool Enabled = false;
  bool EnableHostname = false;
  bool EnableHostnameLabel = false;
  // Carried in the configuration; New does not use it.
  bool EnableServiceLabel = false;
  // Seconds; above 0 adds the Prometheus sink.
  int64_t PrometheusRetentionTime = 0;
  // Each inner list is one label: its name, then its value.
  std::vector<std::vector<std::string>> GlobalLabels;
  std::string MetricsSink;
  std::string StatsdAddr;
  std::string DatadogHostname;
};

using Clock = std::chrono::steady_clock;
using Keys = std::initializer_list<std::string_view>;
// A metric key as the facility hands it to the sinks: its parts in order.
using Key = std::span<const std::string_view>;

// Receives every recording while telemetry is enabled. All operations may
// run on any number of threads at once.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) = 0;
  // Sinks that keep 64-bit gauges override this; the rest narrow the value.
  virtual void SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) {
    SetGaugeWithLabels(key, static_cast<float>(value), labels);
  }
  virtual void EmitKey(Key key, float value) = 0;
  virtual void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) = 0;
  virtual void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) = 0;

  void SetGauge(Key key, float value) { SetGaugeWithLabels(key, value, {}); }
  void SetPrecisionGauge(Key key, double value) { SetPrecisionGaugeWithLabels(key, value, {}); }
  void IncrCounter(Key key, float value) { IncrCounterWithLabels(key, value, {}); }
  void AddSample(Key key, float value) { AddSampleWithLabels(key, value, {}); }
};

// Every call reaches every sink, in list order.
class FanoutSink final : public Sink {
 public:
  explicit FanoutSink(std::vector<std::shared_ptr<Sink>> sinks) : sinks_(std::move(sinks)) {}
  void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) override;
  void EmitKey(Key key, float value) override;
  void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) override;

 private:
  std::vector<std::shared_ptr<Sink>> sinks_;
};

// The key parts joined with `sep`, each of `replaced` turned into '_'.
std::string FlattenKey(Key key, char sep, std::string_view replaced);

class InmemSink;
class PrometheusSink;

struct GatherResponse {
  std::string Metrics;
  std::string ContentType;
};

inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr std::string_view kJSONContentType = "application/json";

// What New built: the primary sink and whether the Prometheus sink was added.
class Metrics {
 public:
  Metrics(std::shared_ptr<Sink> sink, bool prometheus_enabled, std::shared_ptr<PrometheusSink> prometheus = nullptr)
      : sink_(std::move(sink)), prometheusEnabled_(prometheus_enabled), prometheus_(std::move(prometheus)) {}

  // "" or "text": the JSON summary of the in-memory sink's last complete
  // interval; "prometheus": the 0.0.4 exposition of the process-wide
  // Prometheus registry. Errors: "non in-memory metrics sink does not
  // support generic format", "prometheus metrics are not enabled",
  // "unsupported metrics format: %s".
  errors::Result<GatherResponse> Gather(std::string_view format) const;

  const std::shared_ptr<Sink>& sink() const { return sink_; }
  // The primary sink when it is the in-memory one, else null.
  std::shared_ptr<InmemSink> InMemory() const;
  bool prometheusEnabled() const { return prometheusEnabled_; }

 private:
  std::shared_ptr<Sink> sink_;
  bool prometheusEnabled_;
  // Expired before each exposition, so a stale series never shows.
  std::shared_ptr<PrometheusSink> prometheus_;
};

// Applies the configuration in its seven steps: sets the switch; when
// enabled, replaces the global labels (only when some are configured),
// chooses the primary sink by the exact MetricsSink ("statsd", "dogstatsd",
// "otel", anything else the in-memory sink with its dump signal), appends
// the Prometheus sink when the retention is positive, and installs a new
// facility over the fan-out. Null and no error when disabled. A sink's
// construction error is returned unchanged. A global label with fewer than
// two parts is refused: "telemetry: global label %d needs a name and a
// value".
errors::Result<std::shared_ptr<Metrics>> New(const Config& cfg);
bool IsTelemetryEnabled();

// The global labels are added after the given ones.
void IncrCounter(float value, Keys keys);
void IncrCounterWithLabels(Keys keys, float value, const std::vector<Label>& labels);
void SetGauge(float value, Keys keys);
void SetGaugeWithLabels(Keys keys, float value, const std::vector<Label>& labels);
// Milliseconds since `start`; a default (zero) start records nothing.
void MeasureSince(Clock::time_point start, Keys keys);
// With the label module=<module> first.
void ModuleMeasureSince(std::string_view module, Clock::time_point start, Keys keys);
void ModuleSetGauge(std::string_view module, float value, Keys keys);

// The start time for MeasureSince: now while enabled, else the zero time.
Clock::time_point Now();

// The operating system's host name (what the facility uses).
std::string HostName();

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_METRICS_H_
