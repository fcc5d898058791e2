/*
 * Routes metric recordings to the configured sinks and serves the collected metrics back. A
 * recording function checks the switch, loads the current facility, builds the prefixed key and
 * the labels, and hands them to the facility's fan-out sink. New assembles a facility from the
 * configuration and publishes it through one atomic pointer, which lets recorders work without a
 * lock. Gather reads back either the in-memory sink or the Prometheus registry.
 */
#include "framework/telemetry/metrics.h"

#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <mutex>

#include "engine/libs/metrics/metrics.h"
#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/otel_sink.h"
#include "framework/telemetry/prometheus_sink.h"
#include "framework/telemetry/statsd_sink.h"

namespace framework::telemetry {
namespace {

// Checked first by the recording functions. Relaxed order is enough because it protects no data:
// the facility pointer has its own ordering.
std::atomic<bool> enabled{false};

// The facility's settings and sinks, immutable once installed.
struct Facility {
  std::string service;
  std::string host;
  bool hostnameKey = false;  // host name as a gauge key part
  bool hostLabel = false;    // host name as the label "host"
  std::shared_ptr<Sink> sink;
  std::vector<Label> globals;          // the global labels
  std::vector<Label> globalsWithHost;  // and host=<host> when hostLabel
};

// Null until New first gets as far as installing a facility, so recorders check it even when the
// switch is on.
std::atomic<Facility*> facility{nullptr};

// The mutex serialises installers; recorders never take it.
struct Installed {
  std::mutex mu;
  std::vector<Label> labels;  // globalLabels, replaced by an enabled New that has some
  // Every facility ever installed: a recorder may still hold one it loaded
  // just before its replacement.
  std::vector<std::unique_ptr<Facility>> all;
};
Installed& G() {
  static auto* g = new Installed();  // never destroyed: recorders may run during exit
  return *g;
}

// The key parts as the facility hands them on: service name first, then
// (for gauges, when configured) the host name, then the caller's parts.
class KeyBuilder {
 public:
  // Room is reserved for the caller's parts plus the two possible prefixes. Up to 14 caller parts
  // fit the inline array; 15 need 17 slots and go to the heap.
  KeyBuilder(const Facility& f, Keys keys, bool gauge) {
    const size_t n = keys.size() + 2;
    std::string_view* out = n <= inline_.size() ? inline_.data() : (heap_.resize(n), heap_.data());
    size_t i = 0;
    if (!f.service.empty()) out[i++] = f.service;
    // The host goes into the key only when it is not already carried as a label. With service
    // "app", host "h1" and the part "height", a gauge key becomes app, h1, height.
    if (gauge && f.hostnameKey && !f.hostLabel) out[i++] = f.host;
    for (std::string_view k : keys) out[i++] = k;
    key_ = Key(out, i);
  }
  // key_ points into this object's own storage, so a copy would refer to the array of the
  // original.
  KeyBuilder(const KeyBuilder&) = delete;
  KeyBuilder& operator=(const KeyBuilder&) = delete;
  Key key() const { return key_; }

 private:
  std::array<std::string_view, 16> inline_;
  std::vector<std::string_view> heap_;
  Key key_;
};

// The acquire load pairs with the release store in New, so a recorder that sees the pointer also
// sees the filled-in fields.
const Facility* Current() { return facility.load(std::memory_order_acquire); }

const std::vector<Label>& Globals(const Facility& f) { return f.hostLabel ? f.globalsWithHost : f.globals; }

// `first`, then the global labels, in one allocation: this runs on every
// recording with labels.
std::vector<Label> WithGlobals(const Facility& f, std::span<const Label> first) {
  const std::vector<Label>& rest = Globals(f);
  std::vector<Label> out;
  out.reserve(first.size() + rest.size());
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<Label> WithModule(const Facility& f, std::string_view module) {
  const std::vector<Label>& rest = Globals(f);
  std::vector<Label> out;
  out.reserve(1 + rest.size());
  out.push_back(Label{"module", std::string(module)});
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

float MillisSince(Clock::time_point start) {
  return std::chrono::duration<float, std::milli>(Clock::now() - start).count();
}

}  // namespace

void FanoutSink::SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) {
  for (const auto& s : sinks_) s->SetGaugeWithLabels(key, value, labels);
}
// Overridden so the double reaches each sink unchanged; the inherited version would narrow it to
// float before the fan-out.
void FanoutSink::SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) {
  for (const auto& s : sinks_) s->SetPrecisionGaugeWithLabels(key, value, labels);
}
void FanoutSink::EmitKey(Key key, float value) {
  for (const auto& s : sinks_) s->EmitKey(key, value);
}
void FanoutSink::IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) {
  for (const auto& s : sinks_) s->IncrCounterWithLabels(key, value, labels);
}
void FanoutSink::AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) {
  for (const auto& s : sinks_) s->AddSampleWithLabels(key, value, labels);
}

std::string FlattenKey(Key key, char sep, std::string_view replaced) {
  // The empty case is separate because size() - 1 would wrap around for an unsigned zero.
  size_t n = key.empty() ? 0 : key.size() - 1;
  for (std::string_view k : key) n += k.size();
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += sep;
    out += key[i];
  }
  // Replacement runs on the joined text, so it also hits the separator if that is in the replaced
  // set. Parts "a" and "b.c" with separator '_' and replaced "." give "a_b_c".
  for (char& c : out) {
    if (replaced.find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

std::string HostName() {
  // One byte less than the zeroed buffer is offered, so the text stays terminated even if the name
  // is cut short. Failure gives an empty name, not an error.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::shared_ptr<InmemSink> Metrics::InMemory() const { return std::dynamic_pointer_cast<InmemSink>(sink_); }

errors::Result<GatherResponse> Metrics::Gather(std::string_view format) const {
  if (format.empty() || format == "text") {
    // Fails for any other primary sink, even when Prometheus is enabled, because only the primary
    // is examined.
    std::shared_ptr<InmemSink> mem = InMemory();
    if (!mem) return errors::Fail(errors::New("non in-memory metrics sink does not support generic format"));
    auto json = mem->DisplayMetrics();
    if (!json) {
      return errors::Fail(
          errors::WithCause(fmt::format("failed to encode in-memory metrics: {}", json.error().Message()), json.error()));
    }
    return GatherResponse{std::move(*json), std::string(kJSONContentType)};
  }
  if (format == "prometheus") {
    if (!prometheusEnabled_) return errors::Fail(errors::New("prometheus metrics are not enabled"));
    // The flag and the pointer are separate constructor arguments, so the flag can be set without
    // a sink to expire.
    if (prometheus_) prometheus_->Expire();
    return GatherResponse{engine::libs::metrics::DefaultRegistry().Gather(), std::string(kPrometheusContentType)};
  }
  return errors::Fail(errors::Newf("unsupported metrics format: {}", format));
}

errors::Result<std::shared_ptr<Metrics>> New(const Config& cfg) {
  // 1. The switch.
  enabled.store(cfg.Enabled, std::memory_order_relaxed);
  // The facility installed earlier, if any, stays in place; the switch alone stops the recorders.
  if (!cfg.Enabled) return std::shared_ptr<Metrics>();
  // 2. The global labels, replaced only when some are given.
  std::vector<Label> labels;
  for (size_t i = 0; i < cfg.GlobalLabels.size(); ++i) {
    const auto& l = cfg.GlobalLabels[i];
    // Elements beyond the second are ignored. A bad label turns the switch off again and leaves
    // the stored global labels untouched, since they are replaced only at the end.
    if (l.size() < 2) {
      enabled.store(false, std::memory_order_relaxed);
      return errors::Fail(errors::Newf("telemetry: global label {} needs a name and a value", i));
    }
    labels.push_back(Label{l[0], l[1]});
  }
  // 3. The facility's settings.
  auto f = std::make_unique<Facility>();
  f->service = cfg.ServiceName;
  f->host = HostName();
  f->hostnameKey = cfg.EnableHostname;
  f->hostLabel = cfg.EnableHostnameLabel;
  // 4. The primary sink, by the exact text.
  std::shared_ptr<Sink> primary;
  std::shared_ptr<InmemSink> mem;
  if (cfg.MetricsSink == "statsd") {
    auto s = StatsdSink::New(cfg.StatsdAddr);
    if (!s) return errors::Fail(s.error());
    primary = *s;
  } else if (cfg.MetricsSink == "dogstatsd") {
    auto s = DogStatsdSink::New(cfg.StatsdAddr, cfg.DatadogHostname, false);
    if (!s) return errors::Fail(s.error());
    primary = *s;
  } else if (cfg.MetricsSink == "otel") {
    // This branch and the in-memory one have no error path, and neither uses the statsd address.
    primary = NewOtelMetricsSink();
  } else {
    mem = std::make_shared<InmemSink>();
    // Registered before the Prometheus sink is built, which is why a failure there has to undo it.
    DumpOnSignal(mem);
    primary = mem;
  }
  // 5 and 6. The fan-out list: the primary sink, then the Prometheus sink.
  std::vector<std::shared_ptr<Sink>> fanout{primary};
  std::shared_ptr<PrometheusSink> prom;
  if (cfg.PrometheusRetentionTime > 0) {
    auto p = PrometheusSink::New(PrometheusOpts{std::chrono::seconds(cfg.PrometheusRetentionTime)});
    if (!p) {
      if (mem) StopDumpOnSignal(mem);
      return errors::Fail(p.error());
    }
    prom = *p;
    fanout.push_back(prom);
  }
  auto metrics = std::make_shared<Metrics>(primary, prom != nullptr, prom);
  // 7. Install the facility.
  f->sink = std::make_shared<FanoutSink>(std::move(fanout));
  Installed& g = G();
  // Held to the end, so replacing the labels, publishing the facility and storing its ownership
  // happen as one step with respect to another New.
  std::lock_guard lock(g.mu);
  if (!labels.empty()) g.labels = std::move(labels);
  // The facility takes its own copies, so a later New can replace the shared labels while
  // recorders still read these. Without configured labels, the ones from an earlier New carry
  // over.
  f->globals = g.labels;
  f->globalsWithHost = g.labels;
  f->globalsWithHost.push_back(Label{"host", f->host});
  // Published only after every field is set, since recorders may use it at once. Moving the
  // unique_ptr afterwards does not move the Facility, so the address stays valid.
  facility.store(f.get(), std::memory_order_release);
  g.all.push_back(std::move(f));
  return metrics;
}

bool IsTelemetryEnabled() { return enabled.load(std::memory_order_relaxed); }

void IncrCounter(float value, Keys keys) {
  if (!IsTelemetryEnabled()) return;
  const Facility* f = Current();
  if (f == nullptr) return;
  // The temporary KeyBuilder lives until the end of this statement, so the key's views are valid
  // for the duration of the sink call only. A sink that keeps the key has to copy it.
  f->sink->IncrCounterWithLabels(KeyBuilder(*f, keys, false).key(), value, Globals(*f));
}

void IncrCounterWithLabels(Keys keys, float value, const std::vector<Label>& labels) {
  if (!IsTelemetryEnabled()) return;
  const Facility* f = Current();
  if (f == nullptr) return;
  f->sink->IncrCounterWithLabels(KeyBuilder(*f, keys, false).key(), value, WithGlobals(*f, labels));
}

void SetGauge(float value, Keys keys) {
  if (!IsTelemetryEnabled()) return;
  const Facility* f = Current();
  if (f == nullptr) return;
  // Passing true marks the key as a gauge's, the one kind that may carry the host name as a part.
  f->sink->SetGaugeWithLabels(KeyBuilder(*f, keys, true).key(), value, Globals(*f));
}

void SetGaugeWithLabels(Keys keys, float value, const std::vector<Label>& labels) {
  if (!IsTelemetryEnabled()) return;
  const Facility* f = Current();
  if (f == nullptr) return;
  f->sink->SetGaugeWithLabels(KeyBuilder(*f, keys, true).key(), value, WithGlobals(*f, labels));
}

void MeasureSince(Clock::time_point start, Keys keys) {
  // A zero start comes from Now() while telemetry was off. If it is switched on before the
  // measurement ends, this skips it rather than recording the time since the clock's epoch.
  if (!IsTelemetryEnabled() || start == Clock::time_point{}) return;
  const Facility* f = Current();
  if (f == nullptr) return;
  f->sink->AddSampleWithLabels(KeyBuilder(*f, keys, false).key(), MillisSince(start), Globals(*f));
}

void ModuleMeasureSince(std::string_view module, Clock::time_point start, Keys keys) {
  if (!IsTelemetryEnabled() || start == Clock::time_point{}) return;
  const Facility* f = Current();
  if (f == nullptr) return;
  // Taken before the key and labels are built, so their cost is not part of the measured time.
  const float elapsed = MillisSince(start);
  f->sink->AddSampleWithLabels(KeyBuilder(*f, keys, false).key(), elapsed,
                               WithModule(*f, module));
}

void ModuleSetGauge(std::string_view module, float value, Keys keys) {
  if (!IsTelemetryEnabled()) return;
  const Facility* f = Current();
  if (f == nullptr) return;
  f->sink->SetGaugeWithLabels(KeyBuilder(*f, keys, true).key(), value,
                              WithModule(*f, module));
}

// Skips reading the clock while disabled; the zero time tells the measuring functions to record
// nothing.
Clock::time_point Now() { return IsTelemetryEnabled() ? Clock::now() : Clock::time_point{}; }

}  // namespace framework::telemetry
