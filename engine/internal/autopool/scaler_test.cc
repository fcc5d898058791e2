/*
 * Plays the pool's part by hand: a helper records the handling times of an epoch and a direct call
 * to Decide closes it, so no test waits for real time. The scaler carries its moving average from
 * one epoch to the next, which is why the decision tests start with an epoch of 50 items and vary
 * what follows. Tables of independent cases build a new scaler for each row, so no average leaks
 * between rows.
 */
#include "engine/internal/autopool/scaler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/internal/autopool/recording_logger_test.h"
#include "framework/errors/panic.h"

namespace engine::internal::autopool {
namespace {

using std::chrono::milliseconds;

// Nothing sleeps for this long. Throughput counts items per epoch, so 50 items read as 50, not as
// 250 per second.
constexpr milliseconds kEpoch(200);

// One epoch of `items` handling times of `each`.
void Epoch(ThroughputLatencyScaler& s, int items, Duration each = milliseconds(1)) {
  for (int i = 0; i < items; ++i) s.Track(each);
}

TEST(AutoPoolScaler, InvalidSettingsTakeTheDefaults) {
  struct Case {
    int min, max;
    Duration latency;
    double pct;
    int wantMin, wantMax;
    milliseconds wantLatency;
    double wantPct;
    std::string text;
  };
  // The default maximum follows the corrected minimum: {0, 0} gives 4 and 8, {3, 0} gives 6.
  // Percentiles 0 and 100 are valid ends and stay as given.
  const std::vector<Case> cases = {
      {0, 0, Duration::zero(), 150, 4, 8, milliseconds(100), 90,
       "ThroughputLatencyScaler{Workers[min:4, max:8], Percentile=90.0, Threshold=100ms}"},
      {-2, -1, milliseconds(-5), -0.5, 4, 8, milliseconds(100), 90,
       "ThroughputLatencyScaler{Workers[min:4, max:8], Percentile=90.0, Threshold=100ms}"},
      {3, 0, milliseconds(500), 100, 3, 6, milliseconds(500), 100,
       "ThroughputLatencyScaler{Workers[min:3, max:6], Percentile=100.0, Threshold=500ms}"},
      {8, 512, std::chrono::microseconds(2500), 0, 8, 512, milliseconds(2), 0,
       "ThroughputLatencyScaler{Workers[min:8, max:512], Percentile=0.0, Threshold=2ms}"},
  };
  for (const auto& c : cases) {
    ThroughputLatencyScaler s(c.min, c.max, c.latency, kEpoch, nullptr, c.pct);
    EXPECT_EQ(s.Min(), c.wantMin) << c.text;
    EXPECT_EQ(s.Max(), c.wantMax) << c.text;
    // The cast truncates, as the text does: 2500 microseconds compare as 2 ms.
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(s.ThresholdLatency()), c.wantLatency) << c.text;
    EXPECT_EQ(s.ThresholdPercentile(), c.wantPct) << c.text;
    EXPECT_EQ(s.EpochDuration(), kEpoch);
    EXPECT_EQ(s.String(), c.text);
  }
}

TEST(AutoPoolScaler, ThroughputAgainstItsMovingAverage) {
  // Each average takes 30 % of the new epoch and 70 % of the old average: 0.3 x 100 + 0.7 x 50 =
  // 65. Six workers lie inside 4 to 8, so the bounds change nothing.
  ThroughputLatencyScaler s(4, 8, milliseconds(100), kEpoch, nullptr, 90);
  // Averages 50, then 65 (100 > 71.5), then 48.5 (10 < 43.65).
  const std::vector<std::pair<int, Decision>> epochs = {
      {50, Decision::kStay}, {100, Decision::kScale}, {10, Decision::kShrink}};
  for (const auto& [items, want] : epochs) {
    Epoch(s, items);
    EXPECT_EQ(s.Decide(6, 0, 512), want) << items;
  }
}

TEST(AutoPoolScaler, QueuePressureScalesUnlessLatencyVetoes) {
  struct Case {
    int queueLen, queueCap;
    Duration latency;
    Decision want;
  };
  const std::vector<Case> cases = {
      {6, 10, milliseconds(1), Decision::kScale},     // exactly 60 %
      {5, 10, milliseconds(1), Decision::kStay},      // below
      {6, 0, milliseconds(1), Decision::kStay},       // no capacity: no pressure
      {6, 10, milliseconds(100), Decision::kShrink},  // percentile at the threshold
      {6, 10, milliseconds(99), Decision::kScale},
  };
  for (const auto& c : cases) {
    ThroughputLatencyScaler s(2, 8, milliseconds(100), kEpoch, nullptr, 90);
    Epoch(s, 50);
    ASSERT_EQ(s.Decide(4, 0, 10), Decision::kStay);
    // With 50 items against an average of 50, throughput asks for nothing; the queue and the
    // latency alone decide.
    Epoch(s, 50, c.latency);  // flat throughput
    EXPECT_EQ(s.Decide(4, c.queueLen, c.queueCap), c.want) << c.queueLen << "/" << c.queueCap;
  }
}

TEST(AutoPoolScaler, BoundsTurnDecisionsIntoStay) {
  struct Case {
    int secondItems, workers;
    Decision want;
  };
  // Workers already beyond a bound stay too: 9 is over the maximum, 3 under the minimum. Ten items
  // pull the average to 38 and lie below 90 % of it, 34.2, so only the minimum holds back the
  // shrink.
  const std::vector<Case> cases = {
      {100, 8, Decision::kStay}, {100, 9, Decision::kStay}, {100, 7, Decision::kScale},
      {10, 4, Decision::kStay},  {10, 3, Decision::kStay},  {10, 5, Decision::kShrink},
      {0, 5, Decision::kShrink},  // an epoch without items
      {0, 4, Decision::kStay},
  };
  for (const auto& c : cases) {
    ThroughputLatencyScaler s(4, 8, milliseconds(100), kEpoch, nullptr, 90);
    Epoch(s, 50);
    ASSERT_EQ(s.Decide(c.workers, 0, 512), Decision::kStay);
    Epoch(s, c.secondItems);
    EXPECT_EQ(s.Decide(c.workers, 0, 512), c.want) << c.secondItems << " items, " << c.workers << " workers";
  }
}

TEST(AutoPoolScaler, DecisionIsLoggedWithItsReasons) {
  auto log = std::make_shared<testing::RecordingLogger>();
  ThroughputLatencyScaler s(2, 8, milliseconds(100), kEpoch, log, 90);
  Epoch(s, 50);
  s.Decide(2, 0, 10);
  Epoch(s, 50, milliseconds(250));
  // The queue at 80 % asks to scale, the 250 ms percentile turns that into shrink, and two workers
  // are already the minimum: the outcome is stay, yet the log lists every turn.
  EXPECT_EQ(s.Decide(2, 8, 10), Decision::kStay);
  auto entries = log->Entries("Scaler");
  ASSERT_EQ(entries.size(), 2u);
  const auto& kv = entries[1].kv;
  EXPECT_EQ(entries[1].level, libs::log::Level::kDebug);
  EXPECT_EQ(kv.at("reasoning"),
            "staying → scaling: queue pressure is high → shrinking: latency is too high → staying: at min workers");
  EXPECT_EQ(kv.at("component"), "scaler");
  EXPECT_EQ(kv.at("current_workers"), "2");
  EXPECT_EQ(kv.at("throughput"), std::to_string(50.0));
  EXPECT_EQ(kv.at("ewma_throughput"), std::to_string(50.0));
  EXPECT_EQ(kv.at("epoch_dur_percentile_ms"), "250");
}

TEST(AutoPoolScaler, LatenciesAreClearedEachEpoch) {
  ThroughputLatencyScaler s(2, 8, milliseconds(100), kEpoch, nullptr, 90);
  Epoch(s, 50, milliseconds(300));
  // The answer is ignored; the call matters because it ends the slow epoch.
  s.Decide(4, 0, 10);
  // Had the slow epoch's times stayed, the veto would turn this into shrink.
  Epoch(s, 50);
  // With both epochs in the list, index 90 of 100 sorted times would be 300 ms, above the
  // threshold.
  EXPECT_EQ(s.Decide(4, 9, 10), Decision::kScale);
}

std::vector<Duration> Millis(std::vector<int> ms) {
  std::vector<Duration> out;
  for (int m : ms) out.push_back(milliseconds(m));
  return out;
}

TEST(AutoPoolScaler, PercentileIndexIsTruncated) {
  struct Case {
    std::vector<int> values;
    double pct;
    int want;
  };
  const std::vector<Case> cases = {
      {{10, 3, 7, 1, 9, 2, 8, 4, 6, 5}, 90, 10},  // index 9
      {{10, 3, 7, 1, 9, 2, 8, 4, 6, 5}, 50, 6},   // index 5
      {{30, 10, 20}, 50, 20},                     // index 1
      {{30, 10, 20}, 100, 30},                    // index 3 is past the end
      {{30, 10, 20}, 0, 10},
      {{5}, 99.9, 5},
      {{}, 90, 0},
  };
  for (const auto& c : cases) {
    // A named vector is needed: the function takes a non-const reference and sorts in place.
    auto v = Millis(c.values);
    EXPECT_EQ(calculatePercentile(v, c.pct), milliseconds(c.want)) << c.pct;
  }
}

TEST(AutoPoolScaler, PercentileOutsideTheRangeIsAProgrammingError) {
  for (double pct : {-0.1, 100.5}) {
    auto v = Millis({1, 2});
    try {
      calculatePercentile(v, pct);
      ADD_FAILURE() << pct;
    } catch (const framework::errors::Panic& p) {
      EXPECT_EQ(p.text(), "percentile must be between 0.0 and 100.0");
    }
  }
}

}  // namespace
}  // namespace engine::internal::autopool
