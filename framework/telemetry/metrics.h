// The metrics facade: process-wide recording functions that the engine and
// the modules call from block hooks and query paths, and the in-memory sink
// behind them.
//
// Disabled (the default, and after New with Enabled false) every recording
// function costs one relaxed load and records nothing; no label list is
// built. New runs once at start-up, before any server or the node runs; it
// replaces the sink in one step, so a recorder sees the old or the new one.
// Recording is safe from any thread.
//
// Names: the key parts joined with ".", every " " replaced by "_", after the
// service name when one is configured. Times are recorded in milliseconds.
#ifndef FRAMEWORK_TELEMETRY_METRICS_H_
#define FRAMEWORK_TELEMETRY_METRICS_H_

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"

namespace framework::telemetry {

struct Label {
  std::string Name;
  std::string Value;
  friend bool operator==(const Label&, const Label&) = default;
};

// The telemetry table of the node's configuration, as far as the facade
// reads it.
struct Config {
  std::string ServiceName;
  bool Enabled = false;
  // Each inner list is one label: its name, then its value.
  std::vector<std::vector<std::string>> GlobalLabels;
};

using Clock = std::chrono::steady_clock;
using Keys = std::initializer_list<std::string_view>;

// Receives every recording while telemetry is enabled.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void IncrCounter(const std::string& name, float value, const std::vector<Label>& labels) = 0;
  virtual void SetGauge(const std::string& name, float value, const std::vector<Label>& labels) = 0;
  virtual void AddSample(const std::string& name, float value, const std::vector<Label>& labels) = 0;
};

// Keeps the latest gauge, the counter sum and every sample per name and
// label list; what tests and the metrics route read.
class InmemSink final : public Sink {
 public:
  struct Series {
    std::vector<Label> Labels;
    double Sum = 0;  // counters: the total; gauges: the last value
    std::vector<float> Samples;
  };
  void IncrCounter(const std::string& name, float value, const std::vector<Label>& labels) override;
  void SetGauge(const std::string& name, float value, const std::vector<Label>& labels) override;
  void AddSample(const std::string& name, float value, const std::vector<Label>& labels) override;

  // Copies; an absent name gives empty lists.
  std::vector<Series> Counters(std::string_view name) const;
  std::vector<Series> Gauges(std::string_view name) const;
  std::vector<Series> Samples(std::string_view name) const;

 private:
  using Table = std::map<std::string, std::vector<Series>, std::less<>>;
  Series& at(Table& t, const std::string& name, const std::vector<Label>& labels);
  mutable std::mutex mu_;
  Table counters_, gauges_, samples_;
};

// Applies the configuration: sets the switch; when enabled, replaces the
// global labels (when any are configured) and installs a new in-memory sink,
// which it returns (null when disabled). A label with fewer than two parts
// is refused: "telemetry: global label %d needs a name and a value".
errors::Result<std::shared_ptr<InmemSink>> New(const Config& cfg);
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

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_METRICS_H_
