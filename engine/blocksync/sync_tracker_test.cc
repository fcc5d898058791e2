#include "engine/blocksync/sync_tracker.h"

#include <gtest/gtest.h>

namespace engine::blocksync {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Time At(Duration d) { return Time::Unix(1'700'000'000, d.count()); }

// A tracker fed with `n` + 1 headers `interval` apart, each recorded at
// its header time.
SyncTracker Fed(int n, Duration interval) {
  SyncTracker t(seconds(30));
  for (int i = 0; i <= n; ++i) t.RecordBlock(At(interval * i), At(interval * i));
  return t;
}

TEST(SyncTracker, FewerThanThreeIntervalsWaitTheNoBlockTimeout) {
  SyncTracker empty(seconds(30));
  EXPECT_TRUE(empty.IsCaughtUpAt(At(Duration(0))));  // nothing recorded: the largest wait
  EXPECT_FALSE(empty.HasRecorded());
  SyncTracker two = Fed(2, seconds(1));
  EXPECT_TRUE(two.HasRecorded());
  EXPECT_FALSE(two.IsCaughtUpAt(At(seconds(2) + seconds(30) - Duration(1))));
  EXPECT_TRUE(two.IsCaughtUpAt(At(seconds(2) + seconds(30))));
}

// The wait after which the pool counts as caught up, for a last header of
// a given age at the time of the question: caught up at the threshold, not
// a microsecond before it (the interpolation truncates to nanoseconds).
TEST(SyncTracker, ThresholdFollowsTheAgeOfTheLastHeader) {
  struct Case {
    Duration interval;
    Duration age;
    Duration threshold;
  } cases[] = {
      {seconds(1), seconds(0), milliseconds(600)},   {seconds(1), seconds(10), milliseconds(3540)},
      {seconds(1), seconds(200), seconds(30)},       {seconds(1), seconds(5000), seconds(50)},
      {seconds(6), seconds(6), milliseconds(3864)},  {seconds(1), seconds(-5), milliseconds(600)},
  };
  const Time now = At(seconds(100000));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << c.interval.count() << "ns, age " << c.age.count() << "ns");
    for (Duration wait : {c.threshold, c.threshold - std::chrono::microseconds(1)}) {
      SyncTracker t(seconds(30));
      const Duration last_header = seconds(100000) - c.age;
      for (int i = 3; i >= 0; --i) t.RecordBlock(At(last_header - c.interval * i), At(seconds(100000) - wait));
      EXPECT_EQ(t.IsCaughtUpAt(now), wait == c.threshold);
    }
  }
}

TEST(SyncTracker, EqualOrEarlierHeaderTimesAddNoIntervalButMoveBothTimes) {
  SyncTracker t(seconds(30));
  // Three real intervals of 1 s, then a header equal to the last and one
  // earlier: still three intervals, so the age rule applies with 1 s.
  for (int i = 0; i < 4; ++i) t.RecordBlock(At(seconds(i)), At(seconds(i)));
  t.RecordBlock(At(seconds(3)), At(seconds(50)));
  t.RecordBlock(At(seconds(2)), At(seconds(60)));
  // Measured from the last record (header 2 s, wall 60 s): with r seconds
  // since it, the threshold is 0.6 + 29.4 * (58 + r) / 100, reached at
  // r = 25.003 s.
  EXPECT_FALSE(t.IsCaughtUpAt(At(seconds(60 + 25))));
  EXPECT_TRUE(t.IsCaughtUpAt(At(seconds(60 + 26))));
  // With only two intervals the no-block rule holds, measured from the last record.
  SyncTracker two(seconds(30));
  for (int i = 0; i < 3; ++i) two.RecordBlock(At(seconds(i)), At(seconds(i)));
  two.RecordBlock(At(seconds(1)), At(seconds(10)));
  EXPECT_FALSE(two.IsCaughtUpAt(At(seconds(39))));
  EXPECT_TRUE(two.IsCaughtUpAt(At(seconds(40))));
}

}  // namespace
}  // namespace engine::blocksync
