/*
 * Keeps metric instruments in memory and turns their current state into MetricData on request. A
 * provider finds or makes one meter per scope and version, and the meter creates instruments and
 * holds on to them, so later recordings through the caller's pointer show up in the next
 * collection. Collecting walks the same tree: provider, meters, then instruments, with callbacks
 * run for the observable ones. Locks on the provider and meter lists are released before callbacks
 * run. One process-wide provider pointer has its own mutex.
 */
#include "framework/telemetry/meter.h"

#include <algorithm>

namespace framework::telemetry {

// Names are not checked for duplicates: asking twice for the same name creates two instruments,
// and both are collected. The lists only grow, so an instrument lives at least as long as its
// meter.
class InMemoryMeter final : public Meter {
 public:
  errors::Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string name, std::string description) override {
    return keep(std::make_shared<Int64Counter>(InstrumentInfo{std::move(name), std::move(description), ""}));
  }
  errors::Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string name,
                                                                   std::string description) override {
    return keep(std::make_shared<Float64Counter>(InstrumentInfo{std::move(name), std::move(description), ""}));
  }
  errors::Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string name, std::string description,
                                                                   std::string unit) override {
    return keep(
        std::make_shared<Int64Histogram>(InstrumentInfo{std::move(name), std::move(description), std::move(unit)}));
  }
  errors::Result<std::shared_ptr<Float64Gauge>> NewFloat64Gauge(std::string name, std::string description) override {
    return keep(std::make_shared<Float64Gauge>(InstrumentInfo{std::move(name), std::move(description), ""}));
  }
  errors::Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(std::string name, std::string description,
                                                                       std::vector<double> bounds) override {
    // Recording finds the bucket by binary search, which needs sorted bounds. Equal neighbours
    // pass: with {1, 1, 2} the second bucket just stays at 0. The check comes before the moves
    // because the error message still needs the name.
    if (!std::is_sorted(bounds.begin(), bounds.end())) {
      return errors::Fail(errors::Newf("histogram {}: bucket boundaries must ascend", name));
    }
    return keep(std::make_shared<Float64Histogram>(InstrumentInfo{std::move(name), std::move(description), ""},
                                                   std::move(bounds)));
  }
  errors::Result<std::shared_ptr<Observable>> NewObservable(std::string name, std::string description,
                                                            std::string unit, InstrumentKind kind,
                                                            bool is_int) override {
    // An observation carries a single value, which cannot fill a histogram's count, sum and
    // buckets.
    if (kind == InstrumentKind::kHistogram) return errors::Fail(errors::New("meter: no observable histograms"));
    auto c = std::make_shared<Observable>(InstrumentInfo{std::move(name), std::move(description), std::move(unit)},
                                          kind, is_int);
    std::lock_guard lock(mu_);
    // Observables have their own list because they are not Collectable: they hold no values
    // themselves.
    observables_.push_back(c);
    return c;
  }
  errors::Error RegisterCallback(Callback callback,
                                 std::vector<std::shared_ptr<Observable>> instruments) override {
    // Calling an empty std::function throws, so it is refused here rather than failing in a later
    // collection.
    if (!callback) return errors::New("meter: no callback given");
    std::lock_guard lock(mu_);
    callbacks_.push_back({std::move(callback), std::move(instruments)});
    return {};
  }

  // Results list the directly recorded instruments first, then the observables, both in creation
  // order.
  std::vector<MetricData> Collect() {
    std::vector<std::shared_ptr<Collectable>> instruments;
    std::vector<std::shared_ptr<Observable>> observables;
    std::vector<Registration> callbacks;
    {
      // Only the copying happens under the lock. Callbacks can therefore create instruments or
      // register callbacks on this meter without deadlocking; what they add first appears in the
      // next collection.
      std::lock_guard lock(mu_);
      instruments = instruments_;
      observables = observables_;
      callbacks = callbacks_;
    }
    std::vector<MetricData> out;
    // These are read before the callbacks run, so a counter that a callback increments shows the
    // change one collection later.
    for (const auto& i : instruments) out.push_back(i->Collect());
    // Observations, per instrument, from the callbacks allowed to report it.
    std::map<const Observable*, std::vector<DataPoint>> observed;
    for (const Registration& r : callbacks) {
      struct Sink final : Observer {
        const Registration* reg;
        std::map<const Observable*, std::vector<DataPoint>>* into;
        void Observe(const Observable& inst, double value, Attributes attrs) override {
          // Instruments are matched by address against the registration's own list. An observation
          // for one not listed is dropped silently.
          for (const auto& allowed : reg->instruments) {
            if (allowed.get() == &inst) {
              DataPoint p;
              p.Attrs = std::move(attrs);
              p.Value = value;
              (*into)[&inst].push_back(std::move(p));
              // Stopping at the first match gives one point per observation even if the instrument
              // was registered twice in the list. Repeated observations with equal attributes are
              // not merged.
              return;
            }
          }
        }
      } sink;
      sink.reg = &r;
      sink.into = &observed;
      r.callback(sink);
    }
    // An observable that nobody reported still yields an entry, with no points.
    for (const auto& o : observables) {
      MetricData m{o->Info(), o->Kind(), o->IsInt(), {}};
      if (auto it = observed.find(o.get()); it != observed.end()) m.Points = std::move(it->second);
      out.push_back(std::move(m));
    }
    return out;
  }

 private:
  // The shared pointers keep the permitted observables alive, so comparing their addresses stays
  // valid.
  struct Registration {
    Callback callback;
    std::vector<std::shared_ptr<Observable>> instruments;
  };
  // Stores the instrument as a Collectable but returns the concrete type, which callers need for
  // recording.
  template <typename T>
  std::shared_ptr<T> keep(std::shared_ptr<T> i) {
    std::lock_guard lock(mu_);
    instruments_.push_back(i);
    return i;
  }
  std::mutex mu_;
  std::vector<std::shared_ptr<Collectable>> instruments_;
  std::vector<std::shared_ptr<Observable>> observables_;
  std::vector<Registration> callbacks_;
};

namespace {

// Guards the pointer to the current provider, not the provider's own state.
std::mutex provider_mu;
// Callers hold provider_mu while using the returned reference. The pointer is allocated on first
// use and never destroyed, so it stays usable during process exit.
std::shared_ptr<MeterProvider>& Provider() {
  static auto* p = new std::shared_ptr<MeterProvider>(NewInMemoryMeterProvider());
  return *p;
}

errors::Error Unsupported() { return errors::New("not supported by this meter"); }

DataPoint SumPoint(double v) {
  DataPoint p;
  p.Value = v;
  return p;
}

// One point per attribute list.
void AppendSeries(MetricData& m, const std::map<Attributes, double>& series) {
  // The map is ordered by attribute list, so the points come out in the same order at each
  // collection.
  for (const auto& [attrs, v] : series) {
    DataPoint p = SumPoint(v);
    p.Attrs = attrs;
    m.Points.push_back(std::move(p));
  }
}

}  // namespace

errors::Result<std::shared_ptr<Float64Gauge>> Meter::NewFloat64Gauge(std::string, std::string) {
  return errors::Fail(Unsupported());
}
errors::Result<std::shared_ptr<Float64Histogram>> Meter::NewFloat64Histogram(std::string, std::string,
                                                                             std::vector<double>) {
  return errors::Fail(Unsupported());
}
errors::Result<std::shared_ptr<Observable>> Meter::NewObservable(std::string, std::string, std::string,
                                                                 InstrumentKind, bool) {
  return errors::Fail(Unsupported());
}
errors::Error Meter::RegisterCallback(Callback, std::vector<std::shared_ptr<Observable>>) {
  return Unsupported();
}

// A counter that was never incremented still reports one point of 0. The conversion to double is
// exact up to a magnitude of 2^53.
MetricData Int64Counter::Collect() const {
  return MetricData{info_, InstrumentKind::kCounter, true, {SumPoint(static_cast<double>(Value()))}};
}

void Float64Counter::Add(double v, const Attributes& attrs) {
  // An empty list goes to the atomic total, so series_ never holds an entry without attributes and
  // the two never report the same series.
  if (attrs.empty()) return Add(v);
  std::lock_guard lock(mu_);
  // A new series starts at 0. Attribute order is part of the key: the same pairs in another order
  // form a separate series.
  series_[attrs] += v;
}

double Float64Counter::Value(const Attributes& attrs) const {
  if (attrs.empty()) return Value();
  std::lock_guard lock(mu_);
  auto it = series_.find(attrs);
  return it == series_.end() ? 0 : it->second;
}

MetricData Float64Counter::Collect() const {
  MetricData m{info_, InstrumentKind::kCounter, false, {}};
  // A zero total is left out, so a counter used only with attributes does not also report a bare
  // 0.
  if (const double v = Value(); v != 0) m.Points.push_back(SumPoint(v));
  std::lock_guard lock(mu_);
  AppendSeries(m, series_);
  return m;
}

void Float64Gauge::Record(double v, const Attributes& attrs) {
  std::lock_guard lock(mu_);
  series_[attrs] = v;
}

std::optional<double> Float64Gauge::Value(const Attributes& attrs) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(attrs);
  // Lets a caller tell a series never recorded from one whose last value was 0.
  if (it == series_.end()) return std::nullopt;
  return it->second;
}

MetricData Float64Gauge::Collect() const {
  MetricData m{info_, InstrumentKind::kGauge, false, {}};
  std::lock_guard lock(mu_);
  AppendSeries(m, series_);
  return m;
}

void Int64Histogram::Record(int64_t v) {
  count_.fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
  int64_t cur = min_.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, and the loop ends once v is no longer smaller. With a minimum
  // of 5, recording 3 while another thread stores 2 fails, reloads 2 and stops, leaving 2.
  while (v < cur && !min_.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
  cur = max_.load(std::memory_order_relaxed);
  while (v > cur && !max_.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

MetricData Int64Histogram::Collect() const {
  DataPoint p;
  p.Count = static_cast<uint64_t>(Count());
  p.Sum = static_cast<double>(Sum());
  // With no recordings, the fields still hold the int64 limits they start from, so the point keeps
  // 0 for both instead.
  if (p.Count > 0) {
    p.Min = static_cast<double>(Min());
    p.Max = static_cast<double>(Max());
  }
  // No bounds means one bucket, which holds the whole count.
  p.BucketCounts = {p.Count};
  return MetricData{info_, InstrumentKind::kHistogram, true, {std::move(p)}};
}

void Float64Histogram::Record(double v, const Attributes& attrs) {
  // With bounds {1, 5, 10}, 5 goes to bucket 1, 7 to bucket 2 and 11 to the last, bucket 3. The
  // bounds never change after construction, so this needs no lock.
  const size_t bucket = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin());
  std::lock_guard lock(mu_);
  auto [it, fresh] = series_.try_emplace(attrs);
  DataPoint& p = it->second;
  if (fresh) {
    p.Attrs = attrs;
    p.Bounds = bounds_;
    p.BucketCounts.assign(bounds_.size() + 1, 0);
    // Seeding from the first value matters: starting at 0, a series of 3 and 8 would report a
    // minimum of 0 instead of 3.
    p.Min = p.Max = v;
  }
  ++p.Count;
  p.Sum += v;
  p.Min = std::min(p.Min, v);
  p.Max = std::max(p.Max, v);
  ++p.BucketCounts[bucket];
}

// Returns a copy. Looking up an unknown list does not create a series, so collections are
// unaffected.
DataPoint Float64Histogram::Point(const Attributes& attrs) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(attrs);
  if (it != series_.end()) return it->second;
  DataPoint p;
  p.Attrs = attrs;
  p.Bounds = bounds_;
  p.BucketCounts.assign(bounds_.size() + 1, 0);
  return p;
}

MetricData Float64Histogram::Collect() const {
  MetricData m{info_, InstrumentKind::kHistogram, false, {}};
  std::lock_guard lock(mu_);
  for (const auto& [attrs, p] : series_) m.Points.push_back(p);
  return m;
}

std::shared_ptr<Meter> InMemoryMeterProvider::GetMeterWithVersion(std::string_view scope, std::string_view version) {
  std::lock_guard lock(mu_);
  // A new key gets a null slot, filled on the next line; later calls with the same scope and
  // version share that meter.
  auto& m = meters_[{std::string(scope), std::string(version)}];
  if (!m) m = std::make_shared<InMemoryMeter>();
  return m;
}

std::vector<ScopeMetrics> InMemoryMeterProvider::Collect() {
  std::vector<std::pair<std::pair<std::string, std::string>, std::shared_ptr<InMemoryMeter>>> meters;
  {
    // The meters are copied so that collection runs unlocked and a callback may ask this provider
    // for a meter.
    std::lock_guard lock(mu_);
    meters.assign(meters_.begin(), meters_.end());
  }
  std::vector<ScopeMetrics> out;
  for (auto& [id, meter] : meters) out.push_back(ScopeMetrics{id.first, id.second, meter->Collect()});
  return out;
}

std::shared_ptr<InMemoryMeterProvider> NewInMemoryMeterProvider() { return std::make_shared<InMemoryMeterProvider>(); }

std::shared_ptr<MeterProvider> GetMeterProvider() {
  std::lock_guard lock(provider_mu);
  return Provider();
}

// Affects later lookups only; whoever already holds the old provider keeps using it.
void SetMeterProvider(std::shared_ptr<MeterProvider> provider) {
  std::lock_guard lock(provider_mu);
  Provider() = std::move(provider);
}

}  // namespace framework::telemetry
