#include "framework/telemetry/meter.h"

#include <mutex>

namespace framework::telemetry {
namespace {

class InMemoryMeter final : public Meter {
 public:
  errors::Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string name, std::string description) override {
    return std::make_shared<Int64Counter>(InstrumentInfo{std::move(name), std::move(description), ""});
  }
  errors::Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string name,
                                                                   std::string description) override {
    return std::make_shared<Float64Counter>(InstrumentInfo{std::move(name), std::move(description), ""});
  }
  errors::Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string name, std::string description,
                                                                   std::string unit) override {
    return std::make_shared<Int64Histogram>(InstrumentInfo{std::move(name), std::move(description), std::move(unit)});
  }
};

class InMemoryMeterProvider final : public MeterProvider {
 public:
  std::shared_ptr<Meter> GetMeter(std::string_view) override { return std::make_shared<InMemoryMeter>(); }
};

std::mutex provider_mu;
std::shared_ptr<MeterProvider>& Provider() {
  static auto* p = new std::shared_ptr<MeterProvider>(NewInMemoryMeterProvider());
  return *p;
}

}  // namespace

void Int64Histogram::Record(int64_t v) {
  count_.fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
  int64_t cur = min_.load(std::memory_order_relaxed);
  while (v < cur && !min_.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
  cur = max_.load(std::memory_order_relaxed);
  while (v > cur && !max_.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

std::shared_ptr<MeterProvider> NewInMemoryMeterProvider() { return std::make_shared<InMemoryMeterProvider>(); }

std::shared_ptr<MeterProvider> GetMeterProvider() {
  std::lock_guard lock(provider_mu);
  return Provider();
}

void SetMeterProvider(std::shared_ptr<MeterProvider> provider) {
  std::lock_guard lock(provider_mu);
  Provider() = std::move(provider);
}

}  // namespace framework::telemetry
