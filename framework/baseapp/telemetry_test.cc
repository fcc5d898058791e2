/*
 * Checks that the metric sets are registered, that starting "baseapp" activates a complete set or
 * none, and that durations are cut to whole milliseconds. The active set and the meter provider
 * are process-wide, so the tests that start "baseapp" reset the active set at their end. The last
 * test covers the app's metrics context instead.
 */
#include "framework/baseapp/telemetry.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/baseapp/testutil_test.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

using testing::PanicText;
namespace tm = ::framework::telemetry;

// Makes integer counters but refuses histograms, so instrument::Start fails partway, after some
// instruments already exist.
class FailingMeter final : public tm::Meter {
 public:
  // Counts the integer counters made, which shows how far Start got before it failed.
  int created = 0;
  errors::Result<std::shared_ptr<tm::Int64Counter>> NewInt64Counter(std::string name, std::string d) override {
    ++created;
    return std::make_shared<tm::Int64Counter>(tm::InstrumentInfo{name, d, ""});
  }
  errors::Result<std::shared_ptr<tm::Float64Counter>> NewFloat64Counter(std::string, std::string) override {
    return errors::Fail(errors::New("no float counters"));
  }
  errors::Result<std::shared_ptr<tm::Int64Histogram>> NewInt64Histogram(std::string, std::string,
                                                                       std::string) override {
    return errors::Fail(errors::New("no histograms"));
  }
};
// Hands out the same meter for any name, so the test can read `created` on the very meter that
// Start used.
class FailingProvider final : public tm::MeterProvider {
 public:
  std::shared_ptr<FailingMeter> meter = std::make_shared<FailingMeter>();
  std::shared_ptr<tm::Meter> GetMeter(std::string_view) override { return meter; }
};

TEST(BaseAppTelemetry, RegisteredSetsAndDuplicates) {
  for (const char* name : {"baseapp", "blockstm", "blockstm_btree"}) EXPECT_NE(tm::FindInstrument(name), nullptr) << name;
  // The set was already registered during program start, so registering it again must panic.
  EXPECT_EQ(PanicText([] { tm::Register(std::make_shared<instrument>()); }),
            "telemetry: instrument \"baseapp\" already registered");
  std::ostringstream out;
  // An unknown name is refused before anything is printed; the stream is still empty afterwards.
  EXPECT_EQ(tm::StartInstruments({{"disk", {}}}, out).Message(), "unknown instrument: disk");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(tm::StartInstruments({{"blockstm", {}}, {"blockstm_btree", {}}}, out));
  EXPECT_EQ(out.str(), "Initializing blockstm instrumentation\nInitializing blockstm_btree instrumentation\n");
}

TEST(BaseAppTelemetry, StartActivatesTheSet) {
  // Clears whatever an earlier test in this process may have left active.
  ResetActiveInstruments();
  types::Context ctx;
  measureSince(ctx, &Instruments::FinalizeBlockTime, tm::Clock::now());  // nothing active: skipped
  incrementCounter(ctx, &Instruments::BlockCount);
  EXPECT_EQ(ActiveInstruments(), nullptr);

  // A failing meter leaves the set inactive.
  auto failing = std::make_shared<FailingProvider>();
  // Must be in place before StartInstruments, because Start asks for its meter at that moment.
  tm::SetMeterProvider(failing);
  std::ostringstream out;
  errors::Error err = tm::StartInstruments({{"baseapp", {}}}, out);
  EXPECT_EQ(err.Message(), "failed to start baseapp instrumentation: no histograms");
  EXPECT_EQ(failing->meter->created, 3);  // the counters come first
  EXPECT_EQ(ActiveInstruments(), nullptr);
  // Puts a working provider back; the start below would otherwise fail on the first histogram
  // again.
  tm::SetMeterProvider(tm::NewInMemoryMeterProvider());

  ASSERT_FALSE(tm::StartInstruments({{"baseapp", {}}}, out));
  const Instruments* set = ActiveInstruments();
  ASSERT_NE(set, nullptr);
  // Samples from the start, middle and end of the histogram table, to catch a field paired with
  // the wrong name.
  struct Case {
    HistogramSelector which;
    const char* name;
    const char* description;
  } histograms[] = {
      {&Instruments::OETime, "oe.time", "Time spent waiting for optimistic execution to finish"},
      {&Instruments::WorkingHashTime, "working_hash.time", "Time spent computing the working app hash"},
      {&Instruments::EndBlockTime, "end_block.time", "Time spent executing endBlock"},
  };
  for (const Case& c : histograms) {
    EXPECT_EQ(((*set).*c.which)->Info().Name, c.name);
    EXPECT_EQ(((*set).*c.which)->Info().Description, c.description);
    EXPECT_EQ(((*set).*c.which)->Info().Unit, "ms");
  }
  EXPECT_EQ(set->BlockCount->Info().Name, "block.count");
  EXPECT_EQ(set->BlockCount->Info().Unit, "");
  incrementCounter(ctx, &Instruments::BlockCount);
  // Exactly 1: the increment made before any set was active has been dropped, not saved up.
  EXPECT_EQ(set->BlockCount->Value(), 1);
  ResetActiveInstruments();
}

TEST(BaseAppTelemetry, DurationsInWholeMilliseconds) {
  std::ostringstream out;
  ASSERT_FALSE(tm::StartInstruments({{"baseapp", {}}}, out));
  const Instruments* set = ActiveInstruments();
  types::Context ctx;
  // Pairs an elapsed time with the amount the sum must grow by: 999 µs is cut to 0, 1500 µs to 1
  // and not rounded to 2, and 2 s gives 2000.
  struct Case {
    std::chrono::nanoseconds elapsed;
    int64_t recorded;
  } cases[] = {{std::chrono::microseconds(999), 0}, {std::chrono::microseconds(1500), 1}, {std::chrono::seconds(2), 2000}};
  // The test compares growth and not totals, so it doesn't depend on what the histogram held
  // before.
  int64_t sum = set->PreBlockTime->Sum();
  for (const Case& c : cases) {
    // Calls recordElapsed directly, since measureSince would add the real clock's variation.
    recordElapsed(ctx, &Instruments::PreBlockTime, c.elapsed);
    EXPECT_EQ(set->PreBlockTime->Sum() - sum, c.recorded) << c.elapsed.count();
    sum = set->PreBlockTime->Sum();
  }
  ResetActiveInstruments();
}

TEST(BaseAppTelemetry, MetricsContextIsTheFinalizeState) {
  auto app = testing::NewTestApp();
  ASSERT_FALSE(app->LoadLatestVersion());
  // No block state exists yet after loading, so the metrics context is the zero one.
  EXPECT_TRUE(app->metricsCtx().IsZero());
  olvenar::types::Header h;
  // NewNextBlockContext is called for its side effect; its returned context is discarded, and the
  // height of 4 must then show up in metricsCtx.
  h.set_height(4);
  (void)app->NewNextBlockContext(h);
  EXPECT_EQ(app->metricsCtx().BlockHeight(), 4);
}

}  // namespace
}  // namespace framework::baseapp
