#include "framework/telemetry/prometheus_sink.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/summary.h>

#include <exception>

#include "engine/libs/metrics/metrics.h"

namespace framework::telemetry {
namespace {

namespace pm = ::prometheus;

template <typename T>
struct Family {
  pm::Family<T>* family = nullptr;
  struct Series {
    T* metric = nullptr;
    Clock::time_point updated;
  };
  std::map<pm::Labels, Series> series;
};

const pm::Summary::Quantiles& Objectives() {
  static const auto* q = new pm::Summary::Quantiles{{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};
  return *q;
}

// The series of `labels` in the family `name`, made (and the family
// registered) on first use. Throws what the registry throws.
template <typename T, typename Builder, typename... Args>
T& SeriesOf(std::map<std::string, Family<T>>& families, pm::Registry& reg, Builder builder, const std::string& name,
            pm::Labels labels, Clock::time_point now, Args&&... args) {
  auto it = families.find(name);
  if (it == families.end()) {
    pm::Family<T>& f = builder.Name(name).Help(name).Register(reg);
    it = families.emplace(name, Family<T>{&f, {}}).first;
  }
  auto s = it->second.series.find(labels);
  if (s == it->second.series.end()) {
    T& metric = it->second.family->Add(labels, std::forward<Args>(args)...);
    s = it->second.series.emplace(std::move(labels), typename Family<T>::Series{&metric, now}).first;
  }
  s->second.updated = now;
  return *s->second.metric;
}

template <typename T>
void ExpireIn(std::map<std::string, Family<T>>& families, Clock::time_point cutoff) {
  for (auto& [name, f] : families) {
    for (auto s = f.series.begin(); s != f.series.end();) {
      if (s->second.updated < cutoff) {
        f.family->Remove(s->second.metric);
        s = f.series.erase(s);
      } else {
        ++s;
      }
    }
  }
}

}  // namespace

// The series of one registry, shared by every sink over it: a series is one
// object of its family whichever sink made it, so a sink that removed it on
// its own (at its end or by its expiry) would leave the others recording
// into a freed series that no exposition shows. It leaves the registry by
// expiry, or with the last sink over the registry.
struct PrometheusSink::State {
  std::shared_ptr<pm::Registry> reg;
  std::mutex mu;
  std::map<std::string, Family<pm::Gauge>> gauges;
  std::map<std::string, Family<pm::Counter>> counters;
  std::map<std::string, Family<pm::Summary>> summaries;
  Clock::time_point lastExpire;
  ~State() { ExpireBefore(Clock::time_point::max()); }
  void ExpireBefore(Clock::time_point cutoff) {
    ExpireIn(gauges, cutoff);
    ExpireIn(counters, cutoff);
    ExpireIn(summaries, cutoff);
  }
};

namespace {

// The state of `registry`'s series, made by its first sink. The state holds
// the registry, so a registry's address is not reused while its entry lives.
std::shared_ptr<PrometheusSink::State> StateOf(std::shared_ptr<pm::Registry> registry, Clock::time_point now) {
  static std::mutex mu;
  static auto* states = new std::map<const pm::Registry*, std::weak_ptr<PrometheusSink::State>>();
  std::lock_guard lock(mu);
  std::erase_if(*states, [](const auto& e) { return e.second.expired(); });
  std::weak_ptr<PrometheusSink::State>& entry = (*states)[registry.get()];
  if (auto shared = entry.lock()) return shared;
  auto state = std::make_shared<PrometheusSink::State>();
  state->reg = std::move(registry);
  state->lastExpire = now;
  entry = state;
  return state;
}

}  // namespace

PrometheusSink::PrometheusSink(PrometheusOpts opts, std::shared_ptr<pm::Registry> registry) : opts_(std::move(opts)) {
  state_ = StateOf(std::move(registry), opts_.Now());
}

PrometheusSink::~PrometheusSink() = default;

errors::Result<std::shared_ptr<PrometheusSink>> PrometheusSink::New(PrometheusOpts opts,
                                                                   std::shared_ptr<pm::Registry> registry) {
  if (opts.Expiration.count() < 0) return errors::Fail(errors::New("prometheus sink: negative expiration"));
  if (!registry) registry = engine::libs::metrics::DefaultRegistry().Native();
  return std::shared_ptr<PrometheusSink>(new PrometheusSink(std::move(opts), std::move(registry)));
}

void PrometheusSink::record(Kind kind, Key key, double value, const std::vector<Label>& labels) {
  const std::string name = FlattenKey(key, '_', " .=-/");
  pm::Labels pl;
  for (const Label& l : labels) pl[l.Name] = l.Value;
  const Clock::time_point now = opts_.Now();
  State& s = *state_;
  std::lock_guard lock(s.mu);
  try {
    switch (kind) {
      case Kind::kGauge:
        SeriesOf(s.gauges, *s.reg, pm::BuildGauge(), name, std::move(pl), now).Set(value);
        break;
      case Kind::kCounter:
        // A counter only grows; a negative increment has no sound meaning.
        if (value < 0) {
          dropped_.fetch_add(1, std::memory_order_relaxed);
          break;
        }
        SeriesOf(s.counters, *s.reg, pm::BuildCounter(), name, std::move(pl), now).Increment(value);
        break;
      case Kind::kSummary:
        SeriesOf(s.summaries, *s.reg, pm::BuildSummary(), name, std::move(pl), now, Objectives(),
                 std::chrono::milliseconds(std::chrono::seconds(10)), 5)
            .Observe(value);
        break;
    }
  } catch (const std::exception&) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  if (opts_.Expiration.count() > 0 && now - s.lastExpire >= std::chrono::seconds(1)) {
    s.lastExpire = now;
    s.ExpireBefore(now - opts_.Expiration);
  }
}

void PrometheusSink::Expire() {
  if (opts_.Expiration.count() == 0) return;
  const Clock::time_point now = opts_.Now();
  State& s = *state_;
  std::lock_guard lock(s.mu);
  s.lastExpire = now;
  s.ExpireBefore(now - opts_.Expiration);
}

void PrometheusSink::SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) {
  record(Kind::kGauge, key, value, labels);
}
void PrometheusSink::SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) {
  record(Kind::kGauge, key, value, labels);
}
void PrometheusSink::EmitKey(Key, float) {}
void PrometheusSink::IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) {
  record(Kind::kCounter, key, value, labels);
}
void PrometheusSink::AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) {
  record(Kind::kSummary, key, value, labels);
}

}  // namespace framework::telemetry
