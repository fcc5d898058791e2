/*
 * Checks the Prometheus sink in two ways. The first test records through the module-level metrics
 * calls and has a Python helper process parse the gathered text, while the rest drive sinks
 * directly and look at registry text, collected values or the drop count. Tests that use the
 * default registry share it for the whole process, so each records under names of its own. The
 * sharing test brings its own registry, because it expects to find nothing left at the end.
 */
#include "framework/telemetry/prometheus_sink.h"

#include <gtest/gtest.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <sstream>

#include "engine/libs/metrics/metrics.h"
#include "framework/telemetry/metrics.h"
#include "framework/telemetry/process_test.h"

namespace framework::telemetry {
namespace {

// The samples of an exposition as python3-prometheus-client's parser reads
// them: "type|name|labels|value", sorted.
std::vector<std::string> Parsed(const std::string& exposition) {
  // The text makes a round trip through files: written to in.txt, parsed by the script, read back
  // from out.txt. Wait must come before the read, or the output could be incomplete. The directory
  // is declared before the process, so it is removed only after the process is reaped.
  testing::TempDir dir;
  testing::WriteFile(dir.path + "/in.txt", exposition);
  testing::Python py({testing::Script("prom_parse.py"), dir.path + "/in.txt"}, dir.path + "/out.txt");
  EXPECT_EQ(py.Wait(), 0) << exposition;
  std::vector<std::string> lines;
  std::istringstream in(testing::ReadFile(dir.path + "/out.txt"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(PrometheusSink, TheParserReadsTheSinkBesideAnEngineFamily) {
  // Registered in the same default registry that the sink falls back to, so a single gather has to
  // show both families.
  auto engine = engine::libs::metrics::NewCounterFrom(engine::libs::metrics::DefaultRegistry(),
                                                      {"zarvik", "p2p", "peers_total", "Peers seen."}, {"kind"});
  engine->With({"kind", "inbound"})->Add(3);

  Config cfg;
  cfg.Enabled = true;
  cfg.ServiceName = "quorvane";
  cfg.PrometheusRetentionTime = 60;
  cfg.GlobalLabels = {{"chain_id", "test-1"}};
  auto m = New(cfg).value();
  ModuleSetGauge("bank", 12, {"supply", "total"});
  // Two increments of one series, 2 + 1, must add up to the 3 expected below.
  IncrCounter(2, {"tx", "count"});
  IncrCounter(1, {"tx", "count"});
  // The key holds each character the sink replaces: "-", ".", "=", "/" and a space. All come out
  // as "_", giving odd_name_a_b_c_d_x.
  SetGauge(1, {"odd-name", "a.b=c/d x"});
  for (int i = 1; i <= 100; ++i) ModuleMeasureSince("staking", Clock::now(), {"end blocker"});
  auto g = m->Gather("prometheus").value();
  auto lines = Parsed(g.Metrics);
  EXPECT_TRUE(Has(lines, "counter|zarvik_p2p_peers_total|kind=inbound|3")) << g.Metrics;
  EXPECT_TRUE(Has(lines, "gauge|quorvane_supply_total|chain_id=test-1,module=bank|12")) << g.Metrics;
  EXPECT_TRUE(Has(lines, "counter|quorvane_tx_count_total|chain_id=test-1|3")) << g.Metrics;
  EXPECT_TRUE(Has(lines, "summary|quorvane_end_blocker_count|chain_id=test-1,module=staking|100")) << g.Metrics;
  // The quantile values depend on timing, so only the start of each line, up to the value, is
  // compared.
  for (const char* q : {"0.5", "0.9", "0.99"}) {
    bool found = false;
    for (const auto& l : lines) {
      found |= l.starts_with(std::string("summary|quorvane_end_blocker|chain_id=test-1,module=staking,quantile=") + q +
                             "|");
    }
    EXPECT_TRUE(found) << q << "\n" << g.Metrics;
  }
  EXPECT_TRUE(Has(lines, "gauge|quorvane_odd_name_a_b_c_d_x|chain_id=test-1|1")) << g.Metrics;
  (void)New(Config{});
}

TEST(PrometheusSink, ASeriesPastItsRetentionIsGone) {
  // The sink reads this variable through the lambda, so the test moves time forward without
  // sleeping.
  Clock::time_point now{std::chrono::hours(1)};
  auto sink = PrometheusSink::New(PrometheusOpts{std::chrono::seconds(30), [&] { return now; }}).value();
  const std::string_view stale[] = {"retention", "stale"};
  const std::string_view fresh[] = {"retention", "fresh"};
  sink->SetGaugeWithLabels(stale, 1, {{"k", "v"}});
  sink->SetGauge(fresh, 1);
  auto& reg = engine::libs::metrics::DefaultRegistry();
  EXPECT_NE(reg.Gather().find("retention_stale{k=\"v\"} 1"), std::string::npos);
  now += std::chrono::seconds(20);
  // This recording also sweeps, as 20 s have passed since the last one. The cutoff is then 10 s
  // before the start, so the stale series survives until Expire, whose cutoff is 5 s after the
  // start.
  sink->SetGauge(fresh, 2);
  now += std::chrono::seconds(15);  // stale: 35 s old, fresh: 15 s
  sink->Expire();
  const std::string text = reg.Gather();
  EXPECT_EQ(text.find("retention_stale{"), std::string::npos) << text;
  EXPECT_NE(text.find("retention_fresh 2"), std::string::npos) << text;
}

TEST(PrometheusSink, RefusedNamesAreDroppedAndCounted) {
  auto sink = PrometheusSink::New(PrometheusOpts{}).value();
  const std::string_view kind_clash[] = {"clash", "name"};
  sink->SetGauge(kind_clash, 1);
  // The first of three drops, refused by the registry. The second is the label name with "-", and
  // the third is the negative increment, which the sink turns away before it asks the registry.
  sink->IncrCounter(kind_clash, 1);  // a counter where a gauge family lives
  const std::string_view bad_label[] = {"label", "ok"};
  sink->SetGaugeWithLabels(bad_label, 1, {{"bad-name", "v"}});
  sink->IncrCounter(bad_label, -1);
  EXPECT_EQ(sink->Dropped(), 3u);
}

TEST(PrometheusSink, SinksOverOneRegistryShareItsSeries) {
  auto reg = std::make_shared<prometheus::Registry>();
  // Gathers the gauge value of every series, so a one-element result also proves that both sinks
  // wrote to the same series.
  const auto value = [&] {
    std::vector<double> values;
    for (const auto& f : reg->Collect()) {
      for (const auto& m : f.metric) values.push_back(m.gauge.value);
    }
    return values;
  };
  auto a = PrometheusSink::New(PrometheusOpts{}, reg).value();
  const std::string_view key[] = {"shared", "gauge"};
  a->SetGauge(key, 1);
  {
    auto b = PrometheusSink::New(PrometheusOpts{}, reg).value();
    b->SetGauge(key, 2);
  }
  // The series outlives the sink that went, and the one left still records
  // into it.
  EXPECT_EQ(value(), std::vector<double>{2});
  a->SetGauge(key, 3);
  EXPECT_EQ(value(), std::vector<double>{3});
  // Releases the last reference to the shared state, whose destructor expires every series. The
  // registry itself lives on in the test.
  a.reset();
  EXPECT_EQ(value(), std::vector<double>{});  // gone with the last sink
}

}  // namespace
}  // namespace framework::telemetry
