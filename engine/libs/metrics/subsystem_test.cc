/*
 * Checks the builder's instruments through the registry's text: how the families are named, which
 * labels are bound already, and what a label name without a value becomes.
 */
#include "engine/libs/metrics/subsystem.h"

#include <gtest/gtest.h>

namespace engine::libs::metrics {
namespace {

TEST(EngineMetrics, SubsystemInstrumentsAreNamedAndBoundToTheCallersLabels) {
  Registry reg;
  SubsystemMetrics sub(reg, "ns", "sub", {"chain_id", "c1"});
  sub.NewGauge("level", "A level.")->Set(2);
  sub.NewCounter("events", "Events.")->Add(3);
  // The extra label is bound by the recorder, after the caller's.
  sub.NewHistogram("sizes", "Sizes.", {1}, {"dir"})->With({"dir", "in"})->Observe(0.5);
  // The gauge was made first, yet events comes before level because families are sorted by name.
  // The observed 0.5 lies under the bound 1, so both buckets count it.
  EXPECT_EQ(reg.Gather(),
            "# HELP ns_sub_events Events.\n"
            "# TYPE ns_sub_events counter\n"
            "ns_sub_events{chain_id=\"c1\"} 3\n"
            "# HELP ns_sub_level A level.\n"
            "# TYPE ns_sub_level gauge\n"
            "ns_sub_level{chain_id=\"c1\"} 2\n"
            "# HELP ns_sub_sizes Sizes.\n"
            "# TYPE ns_sub_sizes histogram\n"
            "ns_sub_sizes_bucket{chain_id=\"c1\",dir=\"in\",le=\"1\"} 1\n"
            "ns_sub_sizes_bucket{chain_id=\"c1\",dir=\"in\",le=\"+Inf\"} 1\n"
            "ns_sub_sizes_sum{chain_id=\"c1\",dir=\"in\"} 0.5\n"
            "ns_sub_sizes_count{chain_id=\"c1\",dir=\"in\"} 1\n");
}

TEST(EngineMetrics, SubsystemLabelWithoutValueIsUnknown) {
  Registry reg;
  // The builder is a temporary that is gone after this statement, while the series stays in the
  // registry. The empty namespace leaves the name as sub_g.
  SubsystemMetrics(reg, "", "sub", {"chain_id"}).NewGauge("g", "G.")->Set(1);
  EXPECT_NE(reg.Gather().find("sub_g{chain_id=\"unknown\"} 1\n"), std::string::npos) << reg.Gather();
}

}  // namespace
}  // namespace engine::libs::metrics
