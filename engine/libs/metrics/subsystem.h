// The instruments of one subsystem: every family named
// <namespace>_<subsystem>_<name>, made with the caller's label names (the
// even entries of a name/value list) and bound to its values at once, so
// the subsystem keeps ready-to-record instruments. A histogram may carry
// label names beyond the caller's, which its recorder binds later.
#ifndef ENGINE_LIBS_METRICS_SUBSYSTEM_H_
#define ENGINE_LIBS_METRICS_SUBSYSTEM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libs/metrics/metrics.h"

namespace engine::libs::metrics {

class SubsystemMetrics {
 public:
  // `registry` must outlive the builder (not the instruments).
  SubsystemMetrics(Registry& registry, std::string_view ns, std::string_view subsystem, LabelValues labels_and_values);

  std::shared_ptr<Gauge> NewGauge(std::string_view name, std::string_view help) const;
  std::shared_ptr<Counter> NewCounter(std::string_view name, std::string_view help) const;
  std::shared_ptr<Histogram> NewHistogram(std::string_view name, std::string_view help, std::vector<double> buckets,
                                          const std::vector<std::string>& extra_label_names = {}) const;

 private:
  Opts opts(std::string_view name, std::string_view help) const;

  Registry& registry_;
  std::string ns_, subsystem_;
  LabelValues labels_and_values_;
  std::vector<std::string> names_;
};

}  // namespace engine::libs::metrics

#endif  // ENGINE_LIBS_METRICS_SUBSYSTEM_H_
