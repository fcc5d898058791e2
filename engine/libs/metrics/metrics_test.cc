/*
 * Checks the instruments by what a registry writes out: a case makes its own registry, binds
 * labels, records, and compares the text of Gather or the series picked from it. A registry local
 * to the case lets short family names recur without meeting each other's series. The no-op
 * instruments have no series to read, so they are checked by identity and by Discards. The last
 * case records from several threads and reads the text once they have ended.
 */
#include "engine/libs/metrics/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace engine::libs::metrics {
namespace {

// The exposition's lines that start with `prefix`.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only the start of the line, so "hits{" picks the series and
    // leaves out the # HELP and # TYPE lines.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

TEST(EngineMetrics, HistogramSeriesCarryBoundLabelsAndBuckets) {
  Registry reg;
  HistogramOpts opts;
  opts.Namespace = "ns";
  opts.Subsystem = "sub";
  opts.Name = "seconds";
  opts.Help = "Timing.";
  opts.Buckets = {0.1, 1, 10};
  auto h = NewHistogramFrom(reg, opts, {"chain_id", "method"});
  // With is const and returns the bound instrument, so h itself stays unbound and could be bound
  // to other values.
  auto bound = h->With({"chain_id", "c1"})->With({"method", "commit"});
  // 0.05 and 0.1 reach the first bucket (2), 0.5 raises the second to 3, and 20 passes every
  // finite bound, so only +Inf counts 4. The sum is 20.65.
  for (double v : {0.05, 0.1, 0.5, 20.0}) bound->Observe(v);

  // Buckets are cumulative (an upper bound is inclusive), then the sum and
  // the count.
  EXPECT_EQ(reg.Gather(),
            "# HELP ns_sub_seconds Timing.\n"
            "# TYPE ns_sub_seconds histogram\n"
            "ns_sub_seconds_bucket{chain_id=\"c1\",method=\"commit\",le=\"0.1\"} 2\n"
            "ns_sub_seconds_bucket{chain_id=\"c1\",method=\"commit\",le=\"1\"} 3\n"
            "ns_sub_seconds_bucket{chain_id=\"c1\",method=\"commit\",le=\"10\"} 3\n"
            "ns_sub_seconds_bucket{chain_id=\"c1\",method=\"commit\",le=\"+Inf\"} 4\n"
            "ns_sub_seconds_sum{chain_id=\"c1\",method=\"commit\"} 20.65\n"
            "ns_sub_seconds_count{chain_id=\"c1\",method=\"commit\"} 4\n");
}

TEST(EngineMetrics, NumbersAndTextsInTheExposition) {
  Registry reg;
  HistogramOpts opts;
  opts.Name = "b";
  // Help text escapes the backslash and the newline; a label value, as below, escapes the double
  // quote as well.
  opts.Help = "back\\slash\nline";
  opts.Buckets = {0.0001, 0.009, 1e-05, 1000000};
  // Bounds must ascend, and 1e-05 is listed after larger ones.
  std::sort(opts.Buckets.begin(), opts.Buckets.end());
  // The value equals a bound and counts in that bucket, so the counts read 0, 0, 1, 1, 1.
  NewHistogramFrom(reg, opts, {"k"})->With({"k", "q\"b\\s\nn"})->Observe(0.009);
  const std::string text = reg.Gather();
  EXPECT_EQ(Lines(text, "# HELP"), std::vector<std::string>{"# HELP b back\\\\slash\\nline"});
  EXPECT_EQ(Lines(text, "b_bucket"), (std::vector<std::string>{
                                         "b_bucket{k=\"q\\\"b\\\\s\\nn\",le=\"1e-05\"} 0",
                                         "b_bucket{k=\"q\\\"b\\\\s\\nn\",le=\"0.0001\"} 0",
                                         "b_bucket{k=\"q\\\"b\\\\s\\nn\",le=\"0.009\"} 1",
                                         "b_bucket{k=\"q\\\"b\\\\s\\nn\",le=\"1e+06\"} 1",
                                         "b_bucket{k=\"q\\\"b\\\\s\\nn\",le=\"+Inf\"} 1",
                                     }));
}

TEST(EngineMetrics, LabelBinding) {
  struct Case {
    std::string name;
    std::vector<LabelValues> bindings;  // applied in turn, then 2 is added
    std::vector<std::string> want;      // the family's series
  } cases[] = {
      {"all at once", {{"a", "1", "b", "2"}}, {"hits{a=\"1\",b=\"2\"} 2"}},
      {"one after the other", {{"b", "2"}, {"a", "1"}}, {"hits{a=\"1\",b=\"2\"} 2"}},
      {"an odd list binds unknown", {{"a", "1", "b"}}, {"hits{a=\"1\",b=\"unknown\"} 2"}},
      // A fully bound instrument's series exists from the binding on.
      {"a later binding replaces", {{"a", "1", "b", "2"}, {"a", "3"}},
       {"hits{a=\"1\",b=\"2\"} 0", "hits{a=\"3\",b=\"2\"} 2"}},
      {"unbound names record empty", {{"b", "2"}}, {"hits{a=\"\",b=\"2\"} 2"}},
  };
  // Each case gets a fresh registry, since they share the family name "hits" and would otherwise
  // see each other's series.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registry reg;
    auto counter = NewCounterFrom(reg, {.Name = "hits", .Help = "Hits."}, {"a", "b"});
    // The instrument bound before is dropped here, but its series stays in the registry. That is
    // why rebinding a from 1 to 3 leaves a series with value 0 behind.
    for (const LabelValues& lv : c.bindings) counter = counter->With(lv);
    counter->Add(2);
    EXPECT_EQ(Lines(reg.Gather(), "hits{"), c.want);
  }
  Registry reg;
  auto g = NewGaugeFrom(reg, {.Name = "g", .Help = "G."}, {"a"});
  // A name the family was not made with is refused when it is bound, before anything is recorded.
  EXPECT_THROW(g->With({"z", "1"}), std::invalid_argument);
}

TEST(EngineMetrics, CountersGaugesAndConstantLabels) {
  Registry reg;
  // With no subsystem the name becomes zarvik_total, without a doubled underscore.
  Opts copts{.Namespace = "zarvik", .Name = "total", .Help = "Total.", .ConstLabels = {{"chain_id", "c"}}};
  auto c = NewCounterFrom(reg, copts, {});
  // The total is 1.5 + 1 = 2.5, as the -7 between them is dropped.
  c->Add(1.5);
  c->Add(-7);  // a counter never goes down
  // The same family made again records into the one series.
  NewCounterFrom(reg, copts, {})->Add(1);
  auto g = NewGaugeFrom(reg, {.Name = "level", .Help = "Level."}, {"k"})->With({"k", "v"});
  g->Set(4);
  // A gauge does take a negative delta: 4 - 1.5 = 2.5.
  g->Add(-1.5);

  const std::string text = reg.Gather();
  EXPECT_EQ(Lines(text, "zarvik_total{"), std::vector<std::string>{"zarvik_total{chain_id=\"c\"} 2.5"});
  EXPECT_EQ(Lines(text, "level{"), std::vector<std::string>{"level{k=\"v\"} 2.5"});
  // Families are written by name.
  EXPECT_LT(text.find("# HELP level"), text.find("# HELP zarvik_total"));
  // zarvik_total is already a counter here, so a gauge of that name is refused.
  EXPECT_THROW(NewGaugeFrom(reg, copts, {}), std::invalid_argument);
}

TEST(EngineMetrics, NopInstrumentsDiscard) {
  auto h = NewNopHistogram();
  // Compares the pointers: a no-op With hands back the same object and accepts names nobody
  // declared.
  EXPECT_EQ(h->With({"any", "thing"}), h);
  h->Observe(1);
  // Callers skip measuring for it; a kept histogram is measured.
  EXPECT_TRUE(h->Discards());
  Registry reg;
  // The first inner braces fill the Opts base of HistogramOpts, the second its Buckets.
  EXPECT_FALSE(NewHistogramFrom(reg, {{.Name = "t", .Help = "T."}, {1}}, {"m"})->With({"m", "x"})->Discards());
  NewNopCounter()->With({"x"})->Add(1);
  NewNopGauge()->With({})->Set(1);
  EXPECT_EQ(BuildFQName("", "sub", "name"), "sub_name");
  EXPECT_EQ(BuildFQName("ns", "", "name"), "ns_name");
  // Entries 0 and 2 are the names, so the last one counts even without a value.
  EXPECT_EQ(LabelNames({"chain_id", "c", "odd"}), (std::vector<std::string>{"chain_id", "odd"}));
}

TEST(EngineMetrics, ConcurrentRecordingLosesNothing) {
  Registry reg;
  auto h = NewHistogramFrom(reg, {{.Name = "t", .Help = "T."}, {1}}, {"m"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; h may be captured by
    // reference because the threads are joined before it goes away.
    threads.emplace_back([&, t] {
      // Half bind once, half bind on every call.
      auto bound = h->With({"m", "x"});
      for (int i = 0; i < 1000; ++i) (t % 2 == 0 ? bound : h->With({"m", "x"}))->Observe(0.5);
    });
  }
  // Every thread must end before Gather, or the count could fall short of 8 * 1000 = 8000.
  for (auto& th : threads) th.join();
  EXPECT_EQ(Lines(reg.Gather(), "t_count"), std::vector<std::string>{"t_count{m=\"x\"} 8000"});
}

}  // namespace
}  // namespace engine::libs::metrics
