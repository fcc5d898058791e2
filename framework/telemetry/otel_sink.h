// The bridge sink: metrics-facility calls become instruments of a meter of
// the process-wide meter provider (scope "quorvane/telemetry", version
// "0.1.0").
//
// Instrument names: the key parts joined with ".", every " " turned into
// "_". Gauges are 64-bit float gauges, counters 64-bit float counters,
// samples and EmitKey 64-bit float histograms with the bounds of
// kBridgeBuckets. Labels become string attributes, in order.
//
// Lookups of existing instruments take no lock: each map is an immutable
// table behind an atomic pointer, replaced whole (compare-and-swap) when an
// instrument is added. Two threads that miss at once may each create the
// instrument; the later one is kept and recordings through either are
// valid. The maps only grow. A creation error is a programming error and
// panics "failed to create gauge metric %s: %v" (counter, histogram).
#ifndef FRAMEWORK_TELEMETRY_OTEL_SINK_H_
#define FRAMEWORK_TELEMETRY_OTEL_SINK_H_

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/telemetry/meter.h"
#include "framework/telemetry/metrics.h"

namespace framework::telemetry {

inline constexpr std::array<double, 11> kBridgeBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                          0.5,   1,    2.5,   5,    10};
inline constexpr std::string_view kTelemetryScope = "quorvane/telemetry";
inline constexpr std::string_view kTelemetryScopeVersion = "0.1.0";

template <typename T>
class InstrumentMap {
 public:
  using Table = std::map<std::string, std::shared_ptr<T>, std::less<>>;
  InstrumentMap() : table_(new Table()) {}
  ~InstrumentMap() {
    delete table_.load();
    for (const Table* t : retired_) delete t;
  }
  InstrumentMap(const InstrumentMap&) = delete;
  InstrumentMap& operator=(const InstrumentMap&) = delete;

  std::shared_ptr<T> Find(std::string_view name) const {
    const Table* t = table_.load(std::memory_order_acquire);
    auto it = t->find(name);
    return it == t->end() ? nullptr : it->second;
  }
  // Stores `inst` under `name`, replacing what is there.
  void Store(const std::string& name, std::shared_ptr<T> inst) {
    std::lock_guard lock(writers_);  // writers only: readers never wait
    const Table* old = table_.load(std::memory_order_acquire);
    auto* next = new Table(*old);
    (*next)[name] = std::move(inst);
    table_.store(next, std::memory_order_release);
    // A reader may still be looking at the old table.
    retired_.push_back(old);
  }

 private:
  std::atomic<const Table*> table_;
  std::mutex writers_;
  std::vector<const Table*> retired_;
};

class OtelMetricsSink final : public Sink {
 public:
  explicit OtelMetricsSink(std::shared_ptr<Meter> meter) : meter_(std::move(meter)) {}

  void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) override;
  void EmitKey(Key key, float value) override;
  void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) override;

  std::shared_ptr<Float64Gauge> getGauge(Key key);
  std::shared_ptr<Float64Counter> getCounter(Key key);
  std::shared_ptr<Float64Histogram> getHistogram(Key key);

 private:
  std::shared_ptr<Meter> meter_;
  InstrumentMap<Float64Gauge> gauges_;
  InstrumentMap<Float64Counter> counters_;
  InstrumentMap<Float64Histogram> histograms_;
};

// A bridge over a meter from the process-wide meter provider.
std::shared_ptr<OtelMetricsSink> NewOtelMetricsSink();

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_OTEL_SINK_H_
