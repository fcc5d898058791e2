// Metric instruments of the node: counters, gauges and histograms with
// label binding, in two forms each: Prometheus series in a registry (over
// prometheus-cpp, whose headers stay in the .cc) and no-op instruments that
// discard everything.
//
// Label binding: an instrument is made with its label names; With(name,
// value, name, value, ...) returns the same instrument with those labels
// bound, after the ones bound before (an odd list binds "unknown" to its
// last name). Recording on an instrument whose names are not all bound
// records with the empty value for the rest. A bound instrument resolves its
// series once, so recording on it costs no label lookup: bind once, keep
// the result, record often.
//
// Names: Namespace, Subsystem and Name joined by "_", empty parts left out
// (zarvik, aci_connection, method_timing_seconds give
// zarvik_aci_connection_method_timing_seconds).
//
// A registry holds each family once: making an instrument whose name is
// already registered with the same constant labels records into the
// existing family; another kind of instrument under that name throws
// std::invalid_argument.
//
// Threads: every operation may run on any number of threads at once.
#ifndef ENGINE_LIBS_METRICS_METRICS_H_
#define ENGINE_LIBS_METRICS_METRICS_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prometheus {
class Registry;
}  // namespace prometheus

namespace engine::libs::metrics {

// Label names and values alternating: {"method", "commit", "type", "sync"}.
using LabelValues = std::vector<std::string>;

class Counter {
 public:
  virtual ~Counter() = default;
  virtual std::shared_ptr<Counter> With(const LabelValues& label_values) const = 0;
  // Adds a value that must not be negative (a negative one is dropped).
  virtual void Add(double delta) = 0;
};

class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual std::shared_ptr<Gauge> With(const LabelValues& label_values) const = 0;
  virtual void Set(double value) = 0;
  virtual void Add(double delta) = 0;
};

class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual std::shared_ptr<Histogram> With(const LabelValues& label_values) const = 0;
  virtual void Observe(double value) = 0;
  // True when Observe keeps nothing, so that a caller may skip measuring.
  virtual bool Discards() const { return false; }
};

// A set of metric families and their exposition.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Every family in the Prometheus text format (version 0.0.4): families by
  // name, series by their labels (sorted by name), a histogram's buckets
  // (cumulative, "le" last), then its _sum and _count; numbers in their
  // shortest text ("0.009", "1e-05", "+Inf"). This is what the node's
  // endpoint serves.
  std::string Gather() const;
  // The library's registry, for code that collects from it directly.
  const std::shared_ptr<prometheus::Registry>& Native() const { return reg_; }

 private:
  std::shared_ptr<prometheus::Registry> reg_;
};

// The process-wide registry that the node's endpoint serves.
Registry& DefaultRegistry();

struct Opts {
  std::string Namespace{};
  std::string Subsystem{};
  std::string Name{};
  std::string Help{};
  // Labels with one value for every series of the family.
  std::vector<std::pair<std::string, std::string>> ConstLabels{};
};

struct HistogramOpts : Opts {
  // Upper bounds of the buckets, ascending (the +Inf bucket is implied).
  std::vector<double> Buckets{};
};

// The family's full name from the three parts.
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

std::shared_ptr<Counter> NewCounterFrom(Registry& registry, const Opts& opts, std::vector<std::string> label_names);
std::shared_ptr<Gauge> NewGaugeFrom(Registry& registry, const Opts& opts, std::vector<std::string> label_names);
std::shared_ptr<Histogram> NewHistogramFrom(Registry& registry, const HistogramOpts& opts,
                                            std::vector<std::string> label_names);

// Instruments that discard every value; With returns the same instrument.
std::shared_ptr<Counter> NewNopCounter();
std::shared_ptr<Gauge> NewNopGauge();
std::shared_ptr<Histogram> NewNopHistogram();

// The label names of a name/value list: its even entries.
std::vector<std::string> LabelNames(const LabelValues& labels_and_values);

}  // namespace engine::libs::metrics

#endif  // ENGINE_LIBS_METRICS_METRICS_H_
