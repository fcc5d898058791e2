#include "framework/telemetry/otel_sink.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace framework::telemetry {
namespace {

std::string flattenKey(Key key) { return FlattenKey(key, '.', " "); }

Attributes toOtelAttrs(const std::vector<Label>& labels) {
  Attributes attrs;
  attrs.reserve(labels.size());
  for (const Label& l : labels) attrs.emplace_back(l.Name, l.Value);
  return attrs;
}

template <typename T, typename Make>
std::shared_ptr<T> Lookup(InstrumentMap<T>& map, Key key, const char* kind, Make make) {
  const std::string name = flattenKey(key);
  if (auto found = map.Find(name)) return found;
  auto made = make(name);
  if (!made) throw errors::Panic(fmt::format("failed to create {} metric {}: {}", kind, name, made.error().Message()));
  map.Store(name, *made);
  return *made;
}

}  // namespace

std::shared_ptr<Float64Gauge> OtelMetricsSink::getGauge(Key key) {
  return Lookup(gauges_, key, "gauge", [&](const std::string& n) { return meter_->NewFloat64Gauge(n, ""); });
}
std::shared_ptr<Float64Counter> OtelMetricsSink::getCounter(Key key) {
  return Lookup(counters_, key, "counter", [&](const std::string& n) { return meter_->NewFloat64Counter(n, ""); });
}
std::shared_ptr<Float64Histogram> OtelMetricsSink::getHistogram(Key key) {
  return Lookup(histograms_, key, "histogram", [&](const std::string& n) {
    return meter_->NewFloat64Histogram(n, "", std::vector<double>(kBridgeBuckets.begin(), kBridgeBuckets.end()));
  });
}

void OtelMetricsSink::SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) {
  getGauge(key)->Record(static_cast<double>(value), toOtelAttrs(labels));
}
void OtelMetricsSink::SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) {
  getGauge(key)->Record(value, toOtelAttrs(labels));
}
void OtelMetricsSink::EmitKey(Key key, float value) { getHistogram(key)->Record(static_cast<double>(value)); }
void OtelMetricsSink::IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) {
  getCounter(key)->Add(static_cast<double>(value), toOtelAttrs(labels));
}
void OtelMetricsSink::AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) {
  getHistogram(key)->Record(static_cast<double>(value), toOtelAttrs(labels));
}

std::shared_ptr<OtelMetricsSink> NewOtelMetricsSink() {
  return std::make_shared<OtelMetricsSink>(
      GetMeterProvider()->GetMeterWithVersion(kTelemetryScope, kTelemetryScopeVersion));
}

}  // namespace framework::telemetry
