// The bridge sink: metrics-facility calls become instruments of a meter of
// the process-wide meter provider (scope "quorvane/telemetry", version
// "0.1.0").
//
// Instrument names: the key parts joined with ".", every " " turned into
// "_". Gauges are 64-bit float gauges, counters 64-bit float counters,
// samples and EmitKey 64-bit float histograms with the bounds of
// kBridgeBuckets. Labels become string attributes, in order.
//
// Lookups of existing instruments take no lock: each kind's names are in a
// fixed table of atomic slots, written once under a writers' lock, so an
// instrument is made once per name and nothing is copied or retired as
// names are added. Each kind holds at most InstrumentMap::kMaxNames names
// (the node records a few dozen keys; a key built from unbounded values
// would otherwise grow the table and the meter without end): a recording
// under a name past that is dropped and counted (Dropped). A creation error
// is a programming error and panics "failed to create gauge metric %s: %v"
// (counter, histogram).
#ifndef FRAMEWORK_TELEMETRY_OTEL_SINK_H_
#define FRAMEWORK_TELEMETRY_OTEL_SINK_H_

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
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
  static constexpr size_t kMaxNames = 2048;

  InstrumentMap() : slots_(new std::atomic<const Entry*>[kSlots]()) {}
  ~InstrumentMap() {
    for (size_t i = 0; i < kSlots; ++i) delete slots_[i].load(std::memory_order_relaxed);
  }
  InstrumentMap(const InstrumentMap&) = delete;
  InstrumentMap& operator=(const InstrumentMap&) = delete;

  std::shared_ptr<T> Find(std::string_view name) const {
    const Entry* e = probe(name).second;
    return e == nullptr ? nullptr : e->inst;
  }
  // The instrument under `name`, made by `make` (called under the writers'
  // lock, at most once per name) when there is none; null when the table is
  // full.
  template <typename Make>
  std::shared_ptr<T> FindOrMake(std::string_view name, Make make) {
    std::lock_guard lock(writers_);  // writers only: readers never wait
    auto [slot, e] = probe(name);
    if (e != nullptr) return e->inst;
    if (size_ == kMaxNames) return nullptr;
    auto* made = new Entry{std::string(name), make()};
    slot->store(made, std::memory_order_release);
    ++size_;
    return made->inst;
  }

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<T> inst;
  };
  // Twice the names, so that an open-addressing probe stays short and always
  // ends at an empty slot.
  static constexpr size_t kSlots = 2 * kMaxNames;
  static_assert((kSlots & (kSlots - 1)) == 0, "a power of two, for the mask");

  // The slot holding `name`, or the empty slot where it would go.
  std::pair<std::atomic<const Entry*>*, const Entry*> probe(std::string_view name) const {
    for (size_t i = std::hash<std::string_view>{}(name) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      const Entry* e = slots_[i].load(std::memory_order_acquire);
      if (e == nullptr || e->name == name) return {&slots_[i], e};
    }
  }

  std::unique_ptr<std::atomic<const Entry*>[]> slots_;
  std::mutex writers_;
  size_t size_ = 0;  // under writers_
};

class OtelMetricsSink final : public Sink {
 public:
  explicit OtelMetricsSink(std::shared_ptr<Meter> meter) : meter_(std::move(meter)) {}

  void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) override;
  void EmitKey(Key key, float value) override;
  void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) override;

  // Null when the kind's table is full.
  std::shared_ptr<Float64Gauge> getGauge(Key key);
  std::shared_ptr<Float64Counter> getCounter(Key key);
  std::shared_ptr<Float64Histogram> getHistogram(Key key);

  // Recordings dropped because their kind's table was full.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<Meter> meter_;
  std::atomic<uint64_t> dropped_{0};
  InstrumentMap<Float64Gauge> gauges_;
  InstrumentMap<Float64Counter> counters_;
  InstrumentMap<Float64Histogram> histograms_;
};

// A bridge over a meter from the process-wide meter provider.
std::shared_ptr<OtelMetricsSink> NewOtelMetricsSink();

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_OTEL_SINK_H_
