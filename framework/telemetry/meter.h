// Our own metric instruments: 64-bit counters and millisecond histograms
// kept in memory, created by a meter from the process-wide meter provider.
//
// Recording is lock-free (atomics) and safe from any thread; creation is
// start-up work. The provider can be replaced (tests install one whose
// creations fail); meters already handed out keep theirs.
#ifndef FRAMEWORK_TELEMETRY_METER_H_
#define FRAMEWORK_TELEMETRY_METER_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::telemetry {

struct InstrumentInfo {
  std::string Name;
  std::string Description;
  std::string Unit;  // empty for counters
};

class Int64Counter {
 public:
  explicit Int64Counter(InstrumentInfo info) : info_(std::move(info)) {}
  void Add(int64_t v) { sum_.fetch_add(v, std::memory_order_relaxed); }
  int64_t Value() const { return sum_.load(std::memory_order_relaxed); }
  const InstrumentInfo& Info() const { return info_; }

 private:
  InstrumentInfo info_;
  std::atomic<int64_t> sum_{0};
};

class Float64Counter {
 public:
  explicit Float64Counter(InstrumentInfo info) : info_(std::move(info)) {}
  void Add(double v) { sum_.fetch_add(v, std::memory_order_relaxed); }
  double Value() const { return sum_.load(std::memory_order_relaxed); }
  const InstrumentInfo& Info() const { return info_; }

 private:
  InstrumentInfo info_;
  std::atomic<double> sum_{0};
};

// Count, sum, smallest and largest recorded value.
class Int64Histogram {
 public:
  explicit Int64Histogram(InstrumentInfo info) : info_(std::move(info)) {}
  void Record(int64_t v);
  int64_t Count() const { return count_.load(std::memory_order_relaxed); }
  int64_t Sum() const { return sum_.load(std::memory_order_relaxed); }
  int64_t Min() const { return min_.load(std::memory_order_relaxed); }
  int64_t Max() const { return max_.load(std::memory_order_relaxed); }
  const InstrumentInfo& Info() const { return info_; }

 private:
  InstrumentInfo info_;
  std::atomic<int64_t> count_{0}, sum_{0};
  std::atomic<int64_t> min_{std::numeric_limits<int64_t>::max()}, max_{std::numeric_limits<int64_t>::min()};
};

class Meter {
 public:
  virtual ~Meter() = default;
  virtual errors::Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string name, std::string description) = 0;
  virtual errors::Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string name,
                                                                           std::string description) = 0;
  virtual errors::Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string name, std::string description,
                                                                           std::string unit) = 0;
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual std::shared_ptr<Meter> GetMeter(std::string_view scope) = 0;
};

// The in-memory provider (the default): its meters create instruments that
// only count.
std::shared_ptr<MeterProvider> NewInMemoryMeterProvider();
std::shared_ptr<MeterProvider> GetMeterProvider();
void SetMeterProvider(std::shared_ptr<MeterProvider> provider);

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_METER_H_
