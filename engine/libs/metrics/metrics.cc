/*
 * Implements counters, gauges and histograms on top of prometheus-cpp, and writes a registry out
 * in the text exposition format. A constructor function registers a family and wraps it in a
 * Binding; With makes a new instrument with more labels bound, and recording goes to the series
 * those labels select. Gather collects the registry's families, sorts them and appends one line
 * per sample. The no-op instruments accept the same calls and record nothing.
 */
#include "engine/libs/metrics/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace engine::libs::metrics {

namespace {

namespace pm = ::prometheus;

// One family with its declared label names; shared by every binding of it.
template <typename N>
struct Family {
  std::shared_ptr<pm::Registry> registry;  // keeps the family alive
  // Owned by the registry, so it is valid only as long as the pointer above is held.
  pm::Family<N>* family = nullptr;
  // The order matters: a name's position here is the index of its value and its bound flag in
  // every Binding.
  std::vector<std::string> names;
  pm::Histogram::BucketBoundaries buckets;  // histograms only
};

// The series of a family under one assignment of its label values.
template <typename N>
class Binding {
 public:
  // The sizes are read through f_, not the moved-from parameter, which relies on f_ being declared
  // before the two vectors.
  explicit Binding(std::shared_ptr<const Family<N>> f)
      : f_(std::move(f)), values_(f_->names.size()), bound_(f_->names.size()) {
    // Without labels there is nothing left to bind, so the series is created now and is exported
    // even before the first recording.
    if (f_->names.empty()) series_ = &lookup();
  }

  // Works on a copy, so the instrument that With is called on keeps its own labels. Bindings add
  // up: with names a and b, binding a leaves series_ null, and binding b on the result resolves
  // the series. Binding a name again replaces its value.
  Binding bind(const LabelValues& lv) const {
    Binding b(*this);
    for (size_t i = 0; i < lv.size(); i += 2) {
      // An odd list is accepted: its last name gets the value "unknown".
      const std::string& value = i + 1 < lv.size() ? lv[i + 1] : kUnknown;
      auto it = std::find(f_->names.begin(), f_->names.end(), lv[i]);
      // Label names are fixed at registration; one that is not among them throws, and the
      // half-filled copy is discarded.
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

  // With some names still unbound, each recording looks the series up anew, with empty strings as
  // the missing values.
  N& series() { return series_ != nullptr ? *series_ : lookup(); }

 private:
  inline static const std::string kUnknown = "unknown";

  N& lookup() const {
    pm::Labels labels;
    for (size_t i = 0; i < values_.size(); ++i) labels.emplace(f_->names[i], values_[i]);
    // A histogram series needs its bucket bounds when it is created; counters and gauges take only
    // labels. Adding labels that already exist returns the existing series.
    if constexpr (std::is_same_v<N, pm::Histogram>) {
      return f_->family->Add(labels, f_->buckets);
    } else {
      return f_->family->Add(labels);
    }
  }

  std::shared_ptr<const Family<N>> f_;
  std::vector<std::string> values_;
  std::vector<bool> bound_;
  // Points into the family, which f_ keeps alive through its registry, so copies of a Binding may
  // share it.
  N* series_ = nullptr;
};

class PromCounter final : public Counter {
 public:
  explicit PromCounter(Binding<pm::Counter> b) : b_(std::move(b)) {}
  std::shared_ptr<Counter> With(const LabelValues& lv) const override {
    return std::make_shared<PromCounter>(b_.bind(lv));
  }
  void Add(double delta) override {
    // A counter may not go down, so a negative delta is dropped silently; NaN fails the comparison
    // and is dropped too.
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
  // The shared instance has no state, so binding labels needs no new object, and the label names
  // are not checked.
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
  bool Discards() const override { return true; }
};

// Registers the family under its joined name, with the constant labels attached to the family
// itself. The variable label names are not given to the library; they are kept here for bind to
// check. The result is not const, so that the caller can still fill in the buckets.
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

// Each family also holds this pointer, so instruments stay usable after the Registry object is
// gone.
Registry::Registry() : reg_(std::make_shared<pm::Registry>()) {}
Registry::~Registry() = default;

namespace {

// Label values stand between quotes and need theirs escaped; help text does not, so it passes
// false. With quotes set, a"b becomes a\"b.
void AppendEscaped(std::string& out, std::string_view s, bool quotes) {
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quotes && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// The shortest text that reads back as the same number, in the exposition's
// usual form: exponent notation below 1e-4 and from 1e6 on ("1e-05",
// "0.009", "100000", "1e+06").
void AppendValue(std::string& out, double v) {
  // NaN and infinities are written first because their text has no exponent for the search below
  // to find.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // The scientific form is made first just to learn the decimal exponent. 0.009 gives "9e-03",
  // exponent -3, and is redone as "0.009"; 1000000 gives "1e+06", exponent 6, and is kept.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  const char* p = text.data() + text.find('e') + 1;
  // from_chars does not accept a leading plus, so without this step exp would stay 0 for large
  // numbers and they would be written out in full.
  if (*p == '+') ++p;
  int exp = 0;
  std::from_chars(p, text.data() + text.size(), exp);
  if (exp < -4 || exp >= 6) {
    out += text;
    return;
  }
  // Reached only for exponents from -4 to 5, which keeps the fixed form well within the buffer.
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

// name{labels[,extra="value"]} value
template <typename V>
void AppendSample(std::string& out, std::string_view name, std::string_view suffix, const pm::ClientMetric& m,
                  std::string_view extra_name, std::string_view extra_value, V value) {
  out += name;
  out += suffix;
  // The braces are left out entirely when there is neither a label nor an extra pair.
  if (!m.label.empty() || !extra_name.empty()) {
    out += '{';
    bool first = true;
    auto pair = [&](std::string_view n, std::string_view v) {
      if (!first) out += ',';
      first = false;
      out += n;
      out += "=\"";
      AppendEscaped(out, v, true);
      out += '"';
    };
    for (const auto& l : m.label) pair(l.name, l.value);
    if (!extra_name.empty()) pair(extra_name, extra_value);
    out += '}';
  }
  out += ' ';
  // Integer counts are printed in full: a count of 1000000 stays "1000000", while the same number
  // as a double becomes "1e+06".
  if constexpr (std::is_floating_point_v<V>) {
    AppendValue(out, value);
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
  out += '\n';
}

std::string_view TypeName(pm::MetricType t) {
  switch (t) {
    case pm::MetricType::Counter:
      return "counter";
    case pm::MetricType::Gauge:
      return "gauge";
    case pm::MetricType::Histogram:
      return "histogram";
    case pm::MetricType::Summary:
      return "summary";
    default:
      return "untyped";
  }
}

}  // namespace

std::string Registry::Gather() const {
  std::vector<pm::MetricFamily> families = reg_->Collect();
  // Collect returns copies, so sorting does not touch the registry. Families are ordered by name
  // and their series by labels, which keeps the output order independent of how the library stores
  // them.
  std::sort(families.begin(), families.end(),
            [](const pm::MetricFamily& a, const pm::MetricFamily& b) { return a.name < b.name; });
  std::string out;
  std::string bound;
  for (pm::MetricFamily& f : families) {
    std::sort(f.metric.begin(), f.metric.end(),
              [](const pm::ClientMetric& a, const pm::ClientMetric& b) { return a.label < b.label; });
    out += "# HELP ";
    out += f.name;
    out += ' ';
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE ";
    out += f.name;
    out += ' ';
    out += TypeName(f.type);
    out += '\n';
    for (const pm::ClientMetric& m : f.metric) {
      switch (f.type) {
        case pm::MetricType::Counter:
          AppendSample(out, f.name, "", m, "", "", m.counter.value);
          break;
        case pm::MetricType::Gauge:
          AppendSample(out, f.name, "", m, "", "", m.gauge.value);
          break;
        case pm::MetricType::Histogram:
          for (const auto& b : m.histogram.bucket) {
            // AppendValue only appends, so the reused buffer must be emptied or each bound would
            // follow the previous one.
            bound.clear();
            AppendValue(bound, b.upper_bound);
            // Counts are cumulative: each bucket includes all lower ones, and the last bound,
            // infinity, is written as "+Inf".
            AppendSample(out, f.name, "_bucket", m, "le", bound, b.cumulative_count);
          }
          AppendSample(out, f.name, "_sum", m, "", "", m.histogram.sample_sum);
          AppendSample(out, f.name, "_count", m, "", "", m.histogram.sample_count);
          break;
        case pm::MetricType::Summary:
          for (const auto& q : m.summary.quantile) {
            bound.clear();
            AppendValue(bound, q.quantile);
            AppendSample(out, f.name, "", m, "quantile", bound, q.value);
          }
          AppendSample(out, f.name, "_sum", m, "", "", m.summary.sample_sum);
          AppendSample(out, f.name, "_count", m, "", "", m.summary.sample_count);
          break;
        default:
          AppendSample(out, f.name, "", m, "", "", m.untyped.value);
      }
    }
  }
  return out;
}

Registry& DefaultRegistry() {
  static Registry* r = new Registry();  // never destroyed: instruments may record during exit
  return *r;
}

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  std::string out;
  for (std::string_view part : {ns, subsystem, name}) {
    // Empty parts leave no stray underscore: "a", "" and "c" give "a_c".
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
  // Must come before the Binding is built: a histogram without labels creates its series in that
  // constructor, and would get no buckets if they were set later.
  f->buckets = opts.Buckets;
  return std::make_shared<PromHistogram>(Binding<pm::Histogram>(std::move(f)));
}

std::shared_ptr<Counter> NewNopCounter() {
  // One instance serves every caller; it keeps no state, so sharing it across threads needs no
  // lock.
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
  // Takes the even positions, the same pairing that bind uses, so a trailing name without a value
  // still counts: {"a", "1", "b"} gives a and b.
  for (size_t i = 0; i < labels_and_values.size(); i += 2) names.push_back(labels_and_values[i]);
  return names;
}

}  // namespace engine::libs::metrics
