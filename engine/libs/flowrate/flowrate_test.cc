#include "engine/libs/flowrate/flowrate.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/libs/json/json.h"

namespace engine::libs::flowrate {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told to, or when a blocking Limit sleeps.
class FakeClock final : public Clock {
 public:
  int64_t Now() override { return now.load(); }
  void Sleep(Duration d) override {
    sleeps.fetch_add(1);
    now.fetch_add(d.count());
  }
  std::chrono::system_clock::time_point WallOf(int64_t mono) override {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        Duration(mono) + std::chrono::seconds(1'700'000'000)));
  }
  void Advance(Duration d) { now.fetch_add(d.count()); }
  std::atomic<int64_t> now{5'000'000'000};
  std::atomic<int> sleeps{0};
};

TEST(FlowRateTest, SamplePeriodAndWindow) {
  FakeClock clk;
  struct Case {
    Duration in, want;
  } cases[] = {{0ms, 100ms}, {5ms, 100ms}, {-1s, 100ms}, {10ms, 20ms}, {29ms, 20ms}, {30ms, 40ms}, {1s, 1s}};
  for (const auto& tc : cases) {
    Monitor m(tc.in, 0s, &clk);
    EXPECT_EQ(m.SampleRate(), tc.want) << tc.in.count();
  }
}

TEST(FlowRateTest, RatesOnInjectedClock) {
  FakeClock clk;
  Monitor m(100ms, 1s, &clk);
  Status s = m.GetStatus();
  EXPECT_EQ(s.Duration, 0ns);
  EXPECT_EQ(s.AvgRate, 0);
  EXPECT_EQ(s.InstRate, 0);
  EXPECT_EQ(s.CurRate, 0);
  EXPECT_EQ(s.TimeRem, 0ns);
  EXPECT_TRUE(s.Active);

  // First sample: the average is that sample's rate.
  m.Update(100);
  clk.Advance(100ms);
  s = m.GetStatus();
  EXPECT_EQ(s.InstRate, 1000);
  EXPECT_EQ(s.CurRate, 1000);
  EXPECT_EQ(s.PeakRate, 1000);
  EXPECT_EQ(s.Bytes, 100);
  EXPECT_EQ(s.Samples, 1);
  EXPECT_EQ(s.Duration, 100ms);

  // An empty sample blends in with weight e^(-0.1): 1000 * 0.904837 = 904.8.
  clk.Advance(100ms);
  s = m.GetStatus();
  EXPECT_EQ(s.InstRate, 0);
  EXPECT_EQ(s.CurRate, 905);
  EXPECT_EQ(s.PeakRate, 1000);
  EXPECT_EQ(s.AvgRate, 500);
  EXPECT_EQ(s.Idle, 200ms);

  // SetREMA counts a sample so the next one blends (not replaces).
  Monitor r(100ms, 1s, &clk);
  r.SetREMA(1000);
  clk.Advance(100ms);
  EXPECT_EQ(r.GetStatus().CurRate, 905);
}

TEST(FlowRateTest, TransferSizeAndProgress) {
  FakeClock clk;
  Monitor m(100ms, 1s, &clk);
  EXPECT_EQ(m.GetStatus().BytesRem, 0);
  EXPECT_EQ(m.GetStatus().Progress.value, 0u);
  m.SetTransferSize(1000);
  m.Update(250);
  clk.Advance(100ms);
  Status s = m.GetStatus();
  EXPECT_EQ(s.BytesRem, 750);
  EXPECT_EQ(s.Progress.value, 25000u);
  // 750 bytes at 0.8 * 2500 + 0.2 * 2500 = 2500 B/s: 300 ms.
  EXPECT_EQ(s.TimeRem, 300ms);
  m.Update(2750);
  clk.Advance(100ms);
  s = m.GetStatus();
  EXPECT_EQ(s.BytesRem, 0);
  EXPECT_EQ(s.Progress.value, 300000u);
  m.SetTransferSize(-5);
  EXPECT_EQ(m.GetStatus().BytesRem, 0);

  EXPECT_EQ(m.Done(), 3000);
  s = m.GetStatus();
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.InstRate, 0);
  EXPECT_EQ(s.CurRate, 0);
  EXPECT_EQ(s.TimeRem, 0ns);
  EXPECT_EQ(s.AvgRate, 15000);
  m.Update(100);
  EXPECT_EQ(m.GetStatus().Bytes, 3000);
  EXPECT_EQ(m.Limit(77, 10, true), 77);
}

TEST(FlowRateTest, Limit) {
  FakeClock clk;
  Monitor m(100ms, 1s, &clk);
  EXPECT_EQ(m.Limit(0, 5120, false), 0);
  EXPECT_EQ(m.Limit(100, 0, false), 100);
  EXPECT_EQ(m.Limit(100, -3, false), 100);
  EXPECT_EQ(m.Limit(10000, 5120, false), 512);
  EXPECT_EQ(m.Limit(100, 5120, false), 100);
  m.Update(512);
  EXPECT_EQ(m.Limit(10000, 5120, false), 0);
  // Blocking sleeps until the sample completes, then allows a fresh 512.
  EXPECT_EQ(m.Limit(10000, 5120, true), 512);
  EXPECT_GE(clk.sleeps.load(), 1);
  // 1 B/s over 100 ms rounds to 0: still one byte per sample.
  Monitor low(100ms, 1s, &clk);
  EXPECT_EQ(low.Limit(100, 1, false), 1);
}

TEST(FlowRateTest, PercentAndRounding) {
  EXPECT_EQ(Percent{12345}.String(), "12.345%");
  EXPECT_EQ(Percent{0}.String(), "0.000%");
  EXPECT_EQ(Percent{5}.String(), "0.005%");
  EXPECT_EQ(Percent{100000}.String(), "100.000%");
  EXPECT_DOUBLE_EQ(Percent{12345}.Float(), 12.345);
  EXPECT_EQ(round(2.5), 3);
  EXPECT_EQ(round(2.49), 2);
  EXPECT_EQ(round(-2.5), -3);  // negative values always round down
  EXPECT_EQ(round(-2.2), -3);
  EXPECT_EQ(clockRound(9ms), 0ms);
  EXPECT_EQ(clockRound(10ms), 20ms);
  EXPECT_EQ(percentOf(1, 0).value, 0u);
  EXPECT_EQ(percentOf(-1, 10).value, 0u);
  EXPECT_EQ(percentOf(1e12, 1).value, 4294967295u);
}

// Readings come from the monotonic clock, so setting the wall clock back
// cannot stall a blocking Limit; Start is still wall time.
// Each reading is taken between two of the clock it should match, so that
// no pause of this thread between them can fail the check.
TEST(FlowRateTest, SystemClockIsMonotonic) {
  const auto steady = [] {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const int64_t before = steady();
  const int64_t now = SystemClock()->Now();
  const int64_t after = steady();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  // Wall time as it was when the clock was made, moved on by the monotonic
  // clock: within seconds of the wall clock's own reading.
  const auto wall_before = std::chrono::system_clock::now();
  const auto wall = SystemClock()->WallOf(SystemClock()->Now());
  const auto wall_after = std::chrono::system_clock::now();
  EXPECT_GT(wall, wall_before - std::chrono::seconds(5));
  EXPECT_LT(wall, wall_after + std::chrono::seconds(5));
}

// The real clock, with tolerant bounds: a blocking limit of 50 KiB/s holds
// a 10 KiB transfer to roughly 200 ms. The upper bound only catches a limit
// that stalls: it must hold on a loaded machine too.
TEST(FlowRateTest, RealTimeLimit) {
  Monitor m(20ms, 1s);
  auto begin = std::chrono::steady_clock::now();
  int sent = 0;
  while (sent < 10240) sent += m.Update(m.Limit(10240 - sent, 51200, true));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 120ms);
  EXPECT_LT(took, 10s);
  // A status reader on another thread meanwhile.
  std::thread t([&] { (void)m.GetStatus(); });
  t.join();
  auto wall = std::chrono::system_clock::now() - m.GetStatus().Start;
  EXPECT_GE(wall, 100ms);
  EXPECT_LT(wall, 60s);
}

}  // namespace
}  // namespace engine::libs::flowrate

namespace engine::libs::flowrate {
namespace {

// The JSON form of a status, written by hand: members under the field
// names, counts and durations (nanoseconds) as texts, Progress a number.
TEST(FlowRateTest, StatusJSON) {
  namespace json = engine::libs::json;
  Status s;
  s.Start = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(1'700'000'000'500'000'000)));
  s.Bytes = 100;
  s.Samples = 1;
  s.InstRate = 1000;
  s.CurRate = 905;
  s.AvgRate = 500;
  s.PeakRate = 1000;
  s.BytesRem = 9'000'000'000;
  s.Duration = 100ms;
  s.Idle = 200ms;
  s.TimeRem = 3'599'999'999'999'999ns;
  s.Progress = Percent{12345};
  s.Active = true;
  const std::string want =
      R"({"Start":"2023-11-14T22:13:20.5Z","Bytes":"100","Samples":"1","InstRate":"1000","CurRate":"905",)"
      R"("AvgRate":"500","PeakRate":"1000","BytesRem":"9000000000","Duration":"100000000","Idle":"200000000",)"
      R"("TimeRem":"3599999999999999","Progress":12345,"Active":true})";
  EXPECT_EQ(s.MarshalJSON().value(), want);
  Status back;
  ASSERT_FALSE(back.UnmarshalJSON(want));
  EXPECT_EQ(back, s);
  // A status inside another record goes through the same form.
  EXPECT_EQ(json::Marshal(std::vector<Status>{Status{}}).value().substr(0, 34), R"([{"Start":"1970-01-01T00:00:00Z",")");

  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"Bytes":100})", R"(invalid 64-bit integer encoding "100", expected string)"},
      {R"({"Duration":1.5})", R"(invalid 64-bit integer encoding "1.5", expected string)"},
      {R"({"Progress":"5"})", "json: cannot unmarshal string into a value of kind integer"},
      {R"({"Start":"2023-11-14T22:13:20+01:00"})",
       R"(JSON time must be UTC and end with 'Z', but got "\"2023-11-14T22:13:20+01:00\"")"},
      {R"({"Start":"3000-01-01T00:00:00Z"})", "flow-rate status start 3000-01-01T00:00:00Z is outside the clock's range"},
  };
  for (const auto& c : cases) {
    Status got;
    EXPECT_EQ(got.UnmarshalJSON(c.in).Message(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace engine::libs::flowrate
