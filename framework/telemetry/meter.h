// Our own metric instruments and meter providers.
//
// The in-memory provider (the default) keeps every meter and instrument it
// made, so that a reader installed later (the periodic readers of the
// declarative set-up) collects instruments created before it: the
// process-wide provider "forwards" early instruments that way. Counters and
// histograms without attributes record lock-free (atomics); instruments
// with attributes keep one series per attribute list under a mutex.
// Observable instruments report through callbacks that run at each
// collection. Every operation is safe from any thread; creation is
// start-up work.
//
// The provider can be replaced (tests install one whose creations fail);
// meters already handed out keep theirs.
#ifndef FRAMEWORK_TELEMETRY_METER_H_
#define FRAMEWORK_TELEMETRY_METER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/result.h"

namespace framework::telemetry {

// String attributes, in order.
using Attributes = std::vector<std::pair<std::string, std::string>>;

struct InstrumentInfo {
  std::string Name;
  std::string Description;
  std::string Unit;  // empty for counters
};

enum class InstrumentKind { kCounter, kGauge, kHistogram };

// One series of a collected instrument.
struct DataPoint {
  Attributes Attrs;
  double Value = 0;  // counters and gauges
  // Histograms: BucketCounts has one entry more than Bounds (the last
  // counts values above every bound).
  uint64_t Count = 0;
  double Sum = 0, Min = 0, Max = 0;
  std::vector<double> Bounds;
  std::vector<uint64_t> BucketCounts;
};

struct MetricData {
  InstrumentInfo Info;
  InstrumentKind Kind = InstrumentKind::kCounter;
  bool IsInt = false;
  std::vector<DataPoint> Points;
};

struct ScopeMetrics {
  std::string Scope;
  std::string Version;
  std::vector<MetricData> Metrics;
};

// What a meter keeps of each instrument to collect it.
class Collectable {
 public:
  virtual ~Collectable() = default;
  virtual MetricData Collect() const = 0;
};

class Int64Counter final : public Collectable {
 public:
  explicit Int64Counter(InstrumentInfo info) : info_(std::move(info)) {}
  void Add(int64_t v) { sum_.fetch_add(v, std::memory_order_relaxed); }
  int64_t Value() const { return sum_.load(std::memory_order_relaxed); }
  const InstrumentInfo& Info() const { return info_; }
  MetricData Collect() const override;

 private:
  InstrumentInfo info_;
  std::atomic<int64_t> sum_{0};
};

class Float64Counter final : public Collectable {
 public:
  explicit Float64Counter(InstrumentInfo info) : info_(std::move(info)) {}
  void Add(double v) { sum_.fetch_add(v, std::memory_order_relaxed); }
  void Add(double v, const Attributes& attrs);
  // The sum of the series without attributes, or of `attrs`.
  double Value() const { return sum_.load(std::memory_order_relaxed); }
  double Value(const Attributes& attrs) const;
  const InstrumentInfo& Info() const { return info_; }
  MetricData Collect() const override;

 private:
  InstrumentInfo info_;
  std::atomic<double> sum_{0};
  mutable std::mutex mu_;
  std::map<Attributes, double> series_;
};

// The last recorded value of each attribute list.
class Float64Gauge final : public Collectable {
 public:
  explicit Float64Gauge(InstrumentInfo info) : info_(std::move(info)) {}
  void Record(double v, const Attributes& attrs = {});
  // Absent before the first recording of `attrs`.
  std::optional<double> Value(const Attributes& attrs = {}) const;
  const InstrumentInfo& Info() const { return info_; }
  MetricData Collect() const override;

 private:
  InstrumentInfo info_;
  mutable std::mutex mu_;
  std::map<Attributes, double> series_;
};

// Count, sum, smallest and largest recorded value.
class Int64Histogram final : public Collectable {
 public:
  explicit Int64Histogram(InstrumentInfo info) : info_(std::move(info)) {}
  void Record(int64_t v);
  int64_t Count() const { return count_.load(std::memory_order_relaxed); }
  int64_t Sum() const { return sum_.load(std::memory_order_relaxed); }
  int64_t Min() const { return min_.load(std::memory_order_relaxed); }
  int64_t Max() const { return max_.load(std::memory_order_relaxed); }
  const InstrumentInfo& Info() const { return info_; }
  MetricData Collect() const override;

 private:
  InstrumentInfo info_;
  std::atomic<int64_t> count_{0}, sum_{0};
  std::atomic<int64_t> min_{std::numeric_limits<int64_t>::max()}, max_{std::numeric_limits<int64_t>::min()};
};

// Explicit-bucket histogram per attribute list; a value v falls in the
// first bucket whose bound is >= v.
class Float64Histogram final : public Collectable {
 public:
  Float64Histogram(InstrumentInfo info, std::vector<double> bounds) : info_(std::move(info)), bounds_(std::move(bounds)) {}
  void Record(double v, const Attributes& attrs = {});
  const std::vector<double>& Bounds() const { return bounds_; }
  // The series of `attrs` (a zero point before the first recording).
  DataPoint Point(const Attributes& attrs = {}) const;
  const InstrumentInfo& Info() const { return info_; }
  MetricData Collect() const override;

 private:
  InstrumentInfo info_;
  std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::map<Attributes, DataPoint> series_;
};

// Observable counters and gauges: their values come from callbacks at
// collection.
class Observable {
 public:
  Observable(InstrumentInfo info, InstrumentKind kind, bool is_int)
      : info_(std::move(info)), kind_(kind), isInt_(is_int) {}
  const InstrumentInfo& Info() const { return info_; }
  InstrumentKind Kind() const { return kind_; }
  bool IsInt() const { return isInt_; }

 private:
  InstrumentInfo info_;
  InstrumentKind kind_;
  bool isInt_;
};

// What a callback reports into; only the callback's own instruments count.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Observe(const Observable& instrument, double value, Attributes attrs) = 0;
};
using Callback = std::function<void(Observer&)>;

class Meter {
 public:
  virtual ~Meter() = default;
  virtual errors::Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string name, std::string description) = 0;
  virtual errors::Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string name,
                                                                           std::string description) = 0;
  virtual errors::Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string name, std::string description,
                                                                           std::string unit) = 0;
  // The rest fail by default ("not supported by this meter").
  virtual errors::Result<std::shared_ptr<Float64Gauge>> NewFloat64Gauge(std::string name, std::string description);
  virtual errors::Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(std::string name,
                                                                               std::string description,
                                                                               std::vector<double> bounds);
  // kind: kCounter (monotonic sums) or kGauge.
  virtual errors::Result<std::shared_ptr<Observable>> NewObservable(std::string name, std::string description,
                                                                    std::string unit, InstrumentKind kind,
                                                                    bool is_int);
  // `callback` runs at every collection and reports for `instruments`.
  virtual errors::Error RegisterCallback(Callback callback, std::vector<std::shared_ptr<Observable>> instruments);
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual std::shared_ptr<Meter> GetMeter(std::string_view scope) = 0;
  // A meter of an instrumentation scope with its version.
  virtual std::shared_ptr<Meter> GetMeterWithVersion(std::string_view scope, std::string_view version) {
    (void)version;
    return GetMeter(scope);
  }
};

class InMemoryMeter;

// The default provider: keeps its meters (one per scope and version) and
// their instruments, and collects them.
class InMemoryMeterProvider final : public MeterProvider {
 public:
  std::shared_ptr<Meter> GetMeter(std::string_view scope) override { return GetMeterWithVersion(scope, ""); }
  std::shared_ptr<Meter> GetMeterWithVersion(std::string_view scope, std::string_view version) override;
  // Every instrument's current series, observable ones by running their
  // callbacks, by scope.
  std::vector<ScopeMetrics> Collect();

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<InMemoryMeter>> meters_;
};

std::shared_ptr<InMemoryMeterProvider> NewInMemoryMeterProvider();
std::shared_ptr<MeterProvider> GetMeterProvider();
void SetMeterProvider(std::shared_ptr<MeterProvider> provider);

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_METER_H_
