/*
 * Drives the metrics facade, the in-memory instruments and the tracer layer through their public
 * calls, then reads back what was recorded. The facade's configuration and the tracer provider are
 * process-wide, so each New(cfg) or SetTracerProvider changes what later calls reach. The tests
 * that switch them on therefore leave telemetry disabled and the no-op provider installed when
 * they finish.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/meter.h"
#include "framework/telemetry/metrics.h"
#include "framework/telemetry/tracer.h"

namespace framework::telemetry {
namespace {

// Flattens labels in their stored order, so one string comparison covers names, values and order:
// module bank then chain_id demo gives "module=bank;chain_id=demo;".
std::string LabelText(const std::vector<Label>& ls) {
  std::string out;
  for (const Label& l : ls) out += l.Name + "=" + l.Value + ";";
  return out;
}

TEST(Telemetry, FacadeFollowsTheSwitch) {
  ASSERT_TRUE(New(Config{}));  // disabled
  EXPECT_FALSE(IsTelemetryEnabled());
  // The disabled clock returns the zero time point, the same value that MeasureSince skips below.
  EXPECT_EQ(Now(), Clock::time_point{});
  IncrCounter(1, {"tx", "count"});  // nothing to record into, nothing recorded

  Config cfg;
  cfg.Enabled = true;
  cfg.GlobalLabels = {{"chain_id", "demo"}};
  auto sink = New(cfg).value()->InMemory();
  ASSERT_NE(sink, nullptr);
  IncrCounter(1, {"tx", "count"});
  IncrCounter(2, {"tx", "count"});
  SetGauge(7, {"tx", "gas", "used"});
  ModuleSetGauge("bank", 3, {"supply"});
  // The start lies 5 ms in the past, so the sample is at least 5.0 however fast the machine is.
  // The space in the key comes back as "_".
  ModuleMeasureSince("staking", Clock::now() - std::chrono::milliseconds(5), {"end blocker"});
  MeasureSince(Clock::time_point{}, {"query", "x"});  // a zero start is never recorded

  ASSERT_EQ(sink->Counters("tx.count").size(), 1u);
  EXPECT_EQ(sink->Counters("tx.count")[0].Sum, 3);
  EXPECT_EQ(LabelText(sink->Counters("tx.count")[0].Labels), "chain_id=demo;");
  EXPECT_EQ(sink->Gauges("tx.gas.used")[0].Sum, 7);
  EXPECT_EQ(LabelText(sink->Gauges("supply")[0].Labels), "module=bank;chain_id=demo;");
  auto timed = sink->Samples("end_blocker");
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(LabelText(timed[0].Labels), "module=staking;chain_id=demo;");
  EXPECT_GE(timed[0].Min, 5.0);
  EXPECT_TRUE(sink->Samples("query.x").empty());

  // Disabled again: the same calls record nothing more.
  ASSERT_TRUE(New(Config{}));
  IncrCounter(1, {"tx", "count"});
  EXPECT_EQ(sink->Counters("tx.count")[0].Sum, 3);

  cfg.GlobalLabels = {{"only-a-name"}};
  EXPECT_EQ(New(cfg).error().Message(), "telemetry: global label 0 needs a name and a value");
  EXPECT_FALSE(IsTelemetryEnabled());
}

TEST(Telemetry, InMemoryInstruments) {
  auto meter = GetMeterProvider()->GetMeter("test");
  auto hist = meter->NewInt64Histogram("h", "d", "ms").value();
  auto counter = meter->NewInt64Counter("c", "d").value();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Thread t records t*1000 to t*1000+999, so the four threads cover 0 to 3999 once each and
        // the sum is 7998000. A lost update would show in the count or the sum.
        hist->Record(t * 1000 + i);
        counter->Add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter->Value(), 4000);
  EXPECT_EQ(hist->Count(), 4000);
  EXPECT_EQ(hist->Min(), 0);
  EXPECT_EQ(hist->Max(), 3999);
  EXPECT_EQ(hist->Sum(), 3999 * 4000 / 2);
}

TEST(Telemetry, TracerFollowsTheInstalledProvider) {
  auto tracer = Tracer("mine");  // taken before any provider is installed
  auto [ctx0, span0] = tracer->Start(core::Background(), "unrecorded", {});
  span0->End();
  auto spans = std::make_shared<InMemoryTracerProvider>();
  SetTracerProvider(spans);
  auto [ctx, root] = tracer->Start(core::Background(), "root", {{{"k", "v"}}});
  auto [child_ctx, child] = tracer->Start(ctx, "child", {});
  child->End();
  EXPECT_EQ(SpanFromContext(*child_ctx), child);
  // Records are added at Start, so root comes first although only child has ended.
  auto recorded = spans->Spans();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].Name, "root");
  EXPECT_EQ(recorded[0].Tracer, "mine");
  EXPECT_EQ(recorded[0].Parent, 0u);
  EXPECT_FALSE(recorded[0].Ended);
  EXPECT_EQ(recorded[1].Parent, recorded[0].ID);
  EXPECT_TRUE(recorded[1].Ended);
  SetTracerProvider(NoopTracerProvider());
}

}  // namespace
}  // namespace framework::telemetry
