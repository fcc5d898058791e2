#include "engine/libs/metrics/metrics.h"

#include <algorithm>
#include <stdexcept>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace engine::libs::metrics {

namespace {

namespace pm = ::prometheus;

// One family with its declared label names; shared by every binding of it.
template <typename N>
struct Family {
  std::shared_ptr<pm::Registry> registry;  // keeps the family alive
  pm::Family<N>* family = nullptr;
  std::vector<std::string> names;
  pm::Histogram::BucketBoundaries buckets;  // histograms only
};

// The series of a family under one assignment of its label values.
template <typename N>
class Binding {
 public:
  explicit Binding(std::shared_ptr<const Family<N>> f)
      : f_(std::move(f)), values_(f_->names.size()), bound_(f_->names.size()) {
    if (f_->names.empty()) series_ = &lookup();
  }

  Binding bind(const LabelValues& lv) const {
    Binding b(*this);
    for (size_t i = 0; i < lv.size(); i += 2) {
      const std::string& value = i + 1 < lv.size() ? lv[i + 1] : kUnknown;
      auto it = std::find(f_->names.begin(), f_->names.end(), lv[i]);
      if (it == f_->names.end()) throw std::invalid_argument("label " + lv[i] + " is not declared");
      const auto at = static_cast<size_t>(it - f_->names.begin());
      b.values_[at] = value;
      b.bound_[at] = true;
    }
    // Resolved once every name is bound, so that recording on the bound
    // instrument looks nothing up (and no partial series is made).
    b.series_ = std::all_of(b.bound_.begin(), b.bound_.end(), [](bool x) { return x; }) ? &b.lookup() : nullptr;
    return b;
  }

  N& series() { return series_ != nullptr ? *series_ : lookup(); }

 private:
  inline static const std::string kUnknown = "unknown";

  N& lookup() const {
    pm::Labels labels;
    for (size_t i = 0; i < values_.size(); ++i) labels.emplace(f_->names[i], values_[i]);
    if constexpr (std::is_same_v<N, pm::Histogram>) {
      return f_->family->Add(labels, f_->buckets);
    } else {
      return f_->family->Add(labels);
    }
  }

  std::shared_ptr<const Family<N>> f_;
  std::vector<std::string> values_;
  std::vector<bool> bound_;
  N* series_ = nullptr;
};

class PromCounter final : public Counter {
 public:
  explicit PromCounter(Binding<pm::Counter> b) : b_(std::move(b)) {}
  std::shared_ptr<Counter> With(const LabelValues& lv) const override {
    return std::make_shared<PromCounter>(b_.bind(lv));
  }
  void Add(double delta) override {
    if (delta >= 0) b_.series().Increment(delta);
  }

 private:
  Binding<pm::Counter> b_;
};

class PromGauge final : public Gauge {
 public:
  explicit PromGauge(Binding<pm::Gauge> b) : b_(std::move(b)) {}
  std::shared_ptr<Gauge> With(const LabelValues& lv) const override {
    return std::make_shared<PromGauge>(b_.bind(lv));
  }
  void Set(double value) override { b_.series().Set(value); }
  void Add(double delta) override { b_.series().Increment(delta); }

 private:
  Binding<pm::Gauge> b_;
};

class PromHistogram final : public Histogram {
 public:
  explicit PromHistogram(Binding<pm::Histogram> b) : b_(std::move(b)) {}
  std::shared_ptr<Histogram> With(const LabelValues& lv) const override {
    return std::make_shared<PromHistogram>(b_.bind(lv));
  }
  void Observe(double value) override { b_.series().Observe(value); }

 private:
  Binding<pm::Histogram> b_;
};

class NopCounter final : public Counter {
 public:
  std::shared_ptr<Counter> With(const LabelValues&) const override { return NewNopCounter(); }
  void Add(double) override {}
};

class NopGauge final : public Gauge {
 public:
  std::shared_ptr<Gauge> With(const LabelValues&) const override { return NewNopGauge(); }
  void Set(double) override {}
  void Add(double) override {}
};

class NopHistogram final : public Histogram {
 public:
  std::shared_ptr<Histogram> With(const LabelValues&) const override { return NewNopHistogram(); }
  void Observe(double) override {}
};

template <typename N, typename B>
std::shared_ptr<Family<N>> Register(Registry& registry, const Opts& opts, std::vector<std::string> names,
                                    B builder) {
  auto f = std::make_shared<Family<N>>();
  f->registry = registry.Native();
  pm::Labels constant(opts.ConstLabels.begin(), opts.ConstLabels.end());
  f->family = &builder.Name(BuildFQName(opts.Namespace, opts.Subsystem, opts.Name))
                   .Help(opts.Help)
                   .Labels(constant)
                   .Register(*f->registry);
  f->names = std::move(names);
  return f;
}

}  // namespace

Registry::Registry() : reg_(std::make_shared<pm::Registry>()) {}
Registry::~Registry() = default;

std::string Registry::Gather() const {
  std::vector<pm::MetricFamily> families = reg_->Collect();
  std::sort(families.begin(), families.end(),
            [](const pm::MetricFamily& a, const pm::MetricFamily& b) { return a.name < b.name; });
  for (pm::MetricFamily& f : families) {
    auto key = [](const pm::ClientMetric& m) {
      std::vector<std::pair<std::string_view, std::string_view>> k;
      for (const auto& l : m.label) k.emplace_back(l.name, l.value);
      return k;
    };
    std::sort(f.metric.begin(), f.metric.end(),
              [&](const pm::ClientMetric& a, const pm::ClientMetric& b) { return key(a) < key(b); });
  }
  return pm::TextSerializer().Serialize(families);
}

Registry& DefaultRegistry() {
  static Registry* r = new Registry();  // never destroyed: instruments may record during exit
  return *r;
}

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  std::string out;
  for (std::string_view part : {ns, subsystem, name}) {
    if (part.empty()) continue;
    if (!out.empty()) out += '_';
    out += part;
  }
  return out;
}

std::shared_ptr<Counter> NewCounterFrom(Registry& registry, const Opts& opts, std::vector<std::string> label_names) {
  auto f = Register<pm::Counter>(registry, opts, std::move(label_names), pm::BuildCounter());
  return std::make_shared<PromCounter>(Binding<pm::Counter>(std::move(f)));
}

std::shared_ptr<Gauge> NewGaugeFrom(Registry& registry, const Opts& opts, std::vector<std::string> label_names) {
  auto f = Register<pm::Gauge>(registry, opts, std::move(label_names), pm::BuildGauge());
  return std::make_shared<PromGauge>(Binding<pm::Gauge>(std::move(f)));
}

std::shared_ptr<Histogram> NewHistogramFrom(Registry& registry, const HistogramOpts& opts,
                                            std::vector<std::string> label_names) {
  auto f = Register<pm::Histogram>(registry, opts, std::move(label_names), pm::BuildHistogram());
  f->buckets = opts.Buckets;
  return std::make_shared<PromHistogram>(Binding<pm::Histogram>(std::move(f)));
}

std::shared_ptr<Counter> NewNopCounter() {
  static const auto nop = std::make_shared<NopCounter>();
  return nop;
}

std::shared_ptr<Gauge> NewNopGauge() {
  static const auto nop = std::make_shared<NopGauge>();
  return nop;
}

std::shared_ptr<Histogram> NewNopHistogram() {
  static const auto nop = std::make_shared<NopHistogram>();
  return nop;
}

std::vector<std::string> LabelNames(const LabelValues& labels_and_values) {
  std::vector<std::string> names;
  for (size_t i = 0; i < labels_and_values.size(); i += 2) names.push_back(labels_and_values[i]);
  return names;
}

}  // namespace engine::libs::metrics
