/*
 * Carries metrics calls, with keys made of parts and float values, onto the instruments of one
 * OpenTelemetry meter. The recording methods go the same way: a getter flattens the key and finds
 * or makes the instrument in the table of its kind through lookup, then the value is recorded,
 * with any labels turned into attributes. When the getter returns null, the value is dropped and
 * counted in dropped_.
 */
#include "framework/telemetry/otel_sink.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace framework::telemetry {
namespace {

// The parts "svc", "end blocker" and "time" become svc.end_blocker.time.
std::string flattenKey(Key key) { return FlattenKey(key, '.', " "); }

Attributes toOtelAttrs(const std::vector<Label>& labels) {
  Attributes attrs;
  attrs.reserve(labels.size());
  for (const Label& l : labels) attrs.emplace_back(l.Name, l.Value);
  return attrs;
}

// Find serves the names already made. Null comes back when the table is full and the name is new;
// a meter that refuses the instrument makes this throw instead, which is not counted as a drop.
template <typename T, typename Make>
std::shared_ptr<T> lookup(InstrumentMap<T>& map, Key key, const char* kind, Make make) {
  const std::string name = flattenKey(key);
  if (auto found = map.Find(name)) return found;
  return map.FindOrMake(name, [&] {
    auto made = make(name);
    if (!made) throw errors::Panic(fmt::format("failed to create {} metric {}: {}", kind, name, made.error().Message()));
    return *made;
  });
}

}  // namespace

std::shared_ptr<Float64Gauge> OtelMetricsSink::getGauge(Key key) {
  return lookup(gauges_, key, "gauge", [&](const std::string& n) { return meter_->NewFloat64Gauge(n, ""); });
}
std::shared_ptr<Float64Counter> OtelMetricsSink::getCounter(Key key) {
  return lookup(counters_, key, "counter", [&](const std::string& n) { return meter_->NewFloat64Counter(n, ""); });
}
std::shared_ptr<Float64Histogram> OtelMetricsSink::getHistogram(Key key) {
  return lookup(histograms_, key, "histogram", [&](const std::string& n) {
    return meter_->NewFloat64Histogram(n, "", std::vector<double>(kBridgeBuckets.begin(), kBridgeBuckets.end()));
  });
}

void OtelMetricsSink::SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) {
  if (auto g = getGauge(key)) {
    g->Record(static_cast<double>(value), toOtelAttrs(labels));
  } else {
    // Relaxed is enough for a plain total that orders no other memory.
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}
void OtelMetricsSink::SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) {
  if (auto g = getGauge(key)) {
    g->Record(value, toOtelAttrs(labels));
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}
// Records into the same histogram as a sample of that key, without labels.
void OtelMetricsSink::EmitKey(Key key, float value) {
  if (auto h = getHistogram(key)) {
    h->Record(static_cast<double>(value));
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}
void OtelMetricsSink::IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) {
  if (auto c = getCounter(key)) {
    c->Add(static_cast<double>(value), toOtelAttrs(labels));
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}
void OtelMetricsSink::AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) {
  if (auto h = getHistogram(key)) {
    // Widening keeps the float's rounding: 0.1f becomes about 0.1000000015, which is above the
    // bound 0.1 and so counts in the next bucket.
    h->Record(static_cast<double>(value), toOtelAttrs(labels));
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

std::shared_ptr<OtelMetricsSink> NewOtelMetricsSink() {
  // The meter is taken once, from the provider installed now; one installed later is not picked up
  // by this sink.
  return std::make_shared<OtelMetricsSink>(
      GetMeterProvider()->GetMeterWithVersion(kTelemetryScope, kTelemetryScopeVersion));
}

}  // namespace framework::telemetry
