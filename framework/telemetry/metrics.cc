#include "framework/telemetry/metrics.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace framework::telemetry {
namespace {

std::atomic<bool> enabled{false};

// Written by New before the node runs; read by recorders afterwards.
struct Globals {
  std::mutex mu;
  std::shared_ptr<Sink> sink;
  std::vector<Label> labels;
  std::string service;
};
Globals& G() {
  static Globals* g = new Globals();
  return *g;
}

std::string Name(std::string_view service, Keys keys) {
  std::string out(service);
  for (std::string_view k : keys) {
    if (!out.empty()) out += '.';
    out.append(k);
  }
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

// The sink, the name and the labels (given ones first) of one recording.
struct Target {
  std::shared_ptr<Sink> sink;
  std::string name;
  std::vector<Label> labels;
};
Target TargetOf(Keys keys, const std::vector<Label>* first) {
  Globals& g = G();
  std::lock_guard lock(g.mu);
  Target t{g.sink, Name(g.service, keys), {}};
  if (first != nullptr) t.labels = *first;
  t.labels.insert(t.labels.end(), g.labels.begin(), g.labels.end());
  return t;
}

float MillisSince(Clock::time_point start) {
  return std::chrono::duration<float, std::milli>(Clock::now() - start).count();
}

}  // namespace

InmemSink::Series& InmemSink::at(Table& t, const std::string& name, const std::vector<Label>& labels) {
  std::vector<Series>& list = t[name];
  for (Series& s : list) {
    if (s.Labels == labels) return s;
  }
  list.push_back(Series{labels, 0, {}});
  return list.back();
}

void InmemSink::IncrCounter(const std::string& name, float value, const std::vector<Label>& labels) {
  std::lock_guard lock(mu_);
  at(counters_, name, labels).Sum += value;
}
void InmemSink::SetGauge(const std::string& name, float value, const std::vector<Label>& labels) {
  std::lock_guard lock(mu_);
  at(gauges_, name, labels).Sum = value;
}
void InmemSink::AddSample(const std::string& name, float value, const std::vector<Label>& labels) {
  std::lock_guard lock(mu_);
  at(samples_, name, labels).Samples.push_back(value);
}

std::vector<InmemSink::Series> InmemSink::Counters(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = counters_.find(name);
  return it == counters_.end() ? std::vector<Series>{} : it->second;
}
std::vector<InmemSink::Series> InmemSink::Gauges(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = gauges_.find(name);
  return it == gauges_.end() ? std::vector<Series>{} : it->second;
}
std::vector<InmemSink::Series> InmemSink::Samples(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = samples_.find(name);
  return it == samples_.end() ? std::vector<Series>{} : it->second;
}

errors::Result<std::shared_ptr<InmemSink>> New(const Config& cfg) {
  enabled.store(cfg.Enabled, std::memory_order_relaxed);
  if (!cfg.Enabled) return std::shared_ptr<InmemSink>();
  std::vector<Label> labels;
  for (size_t i = 0; i < cfg.GlobalLabels.size(); ++i) {
    const auto& l = cfg.GlobalLabels[i];
    if (l.size() < 2) {
      enabled.store(false, std::memory_order_relaxed);
      return errors::Fail(errors::Newf("telemetry: global label {} needs a name and a value", i));
    }
    labels.push_back(Label{l[0], l[1]});
  }
  auto sink = std::make_shared<InmemSink>();
  Globals& g = G();
  std::lock_guard lock(g.mu);
  if (!labels.empty()) g.labels = std::move(labels);
  g.service = cfg.ServiceName;
  g.sink = sink;
  return sink;
}

bool IsTelemetryEnabled() { return enabled.load(std::memory_order_relaxed); }

void IncrCounter(float value, Keys keys) {
  if (!IsTelemetryEnabled()) return;
  Target t = TargetOf(keys, nullptr);
  if (t.sink) t.sink->IncrCounter(t.name, value, t.labels);
}

void IncrCounterWithLabels(Keys keys, float value, const std::vector<Label>& labels) {
  if (!IsTelemetryEnabled()) return;
  Target t = TargetOf(keys, &labels);
  if (t.sink) t.sink->IncrCounter(t.name, value, t.labels);
}

void SetGauge(float value, Keys keys) {
  if (!IsTelemetryEnabled()) return;
  Target t = TargetOf(keys, nullptr);
  if (t.sink) t.sink->SetGauge(t.name, value, t.labels);
}

void SetGaugeWithLabels(Keys keys, float value, const std::vector<Label>& labels) {
  if (!IsTelemetryEnabled()) return;
  Target t = TargetOf(keys, &labels);
  if (t.sink) t.sink->SetGauge(t.name, value, t.labels);
}

void MeasureSince(Clock::time_point start, Keys keys) {
  if (!IsTelemetryEnabled() || start == Clock::time_point{}) return;
  Target t = TargetOf(keys, nullptr);
  if (t.sink) t.sink->AddSample(t.name, MillisSince(start), t.labels);
}

void ModuleMeasureSince(std::string_view module, Clock::time_point start, Keys keys) {
  if (!IsTelemetryEnabled() || start == Clock::time_point{}) return;
  const std::vector<Label> first{Label{"module", std::string(module)}};
  Target t = TargetOf(keys, &first);
  if (t.sink) t.sink->AddSample(t.name, MillisSince(start), t.labels);
}

void ModuleSetGauge(std::string_view module, float value, Keys keys) {
  if (!IsTelemetryEnabled()) return;
  const std::vector<Label> first{Label{"module", std::string(module)}};
  Target t = TargetOf(keys, &first);
  if (t.sink) t.sink->SetGauge(t.name, value, t.labels);
}

Clock::time_point Now() { return IsTelemetryEnabled() ? Clock::now() : Clock::time_point{}; }

}  // namespace framework::telemetry
