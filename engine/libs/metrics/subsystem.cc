/*
 * Makes each instrument in two steps: the family is registered under the subsystem's name with the
 * caller's label names, then bound to the caller's values before it is returned. The builder keeps
 * only the registry reference, the name parts and the labels, so its methods can be called in any
 * order.
 */
#include "engine/libs/metrics/subsystem.h"

#include <utility>

namespace engine::libs::metrics {

// names_ is read from the member, not from the parameter, which has been moved from by then;
// labels_and_values_ must therefore stay declared before names_.
SubsystemMetrics::SubsystemMetrics(Registry& registry, std::string_view ns, std::string_view subsystem,
                                   LabelValues labels_and_values)
    : registry_(registry),
      ns_(ns),
      subsystem_(subsystem),
      labels_and_values_(std::move(labels_and_values)),
      names_(LabelNames(labels_and_values_)) {}

Opts SubsystemMetrics::opts(std::string_view name, std::string_view help) const {
  Opts o;
  o.Namespace = ns_;
  o.Subsystem = subsystem_;
  o.Name = std::string(name);
  o.Help = std::string(help);
  return o;
}

std::shared_ptr<Gauge> SubsystemMetrics::NewGauge(std::string_view name, std::string_view help) const {
  return NewGaugeFrom(registry_, opts(name, help), names_)->With(labels_and_values_);
}

std::shared_ptr<Counter> SubsystemMetrics::NewCounter(std::string_view name, std::string_view help) const {
  return NewCounterFrom(registry_, opts(name, help), names_)->With(labels_and_values_);
}

std::shared_ptr<Histogram> SubsystemMetrics::NewHistogram(std::string_view name, std::string_view help,
                                                          std::vector<double> buckets,
                                                          const std::vector<std::string>& extra_label_names) const {
  HistogramOpts h;
  // Assigns only the Opts base of h; Buckets is filled separately.
  static_cast<Opts&>(h) = opts(name, help);
  h.Buckets = std::move(buckets);
  std::vector<std::string> names = names_;
  names.insert(names.end(), extra_label_names.begin(), extra_label_names.end());
  // Binds the caller's labels only. The extra names stay open, and a value recorded before they
  // are bound goes to a series with empty values for them.
  return NewHistogramFrom(registry_, h, std::move(names))->With(labels_and_values_);
}

}  // namespace engine::libs::metrics
