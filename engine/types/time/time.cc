/*
 * Converts times to and from {seconds, nanos} and picks a weighted median time. ToTimestamp and
 * FromTimestamp hold the seconds to the same half-open range; FromTimestamp checks the nanoseconds
 * too, as they come from its caller and not from a Time.
 */
#include "engine/types/time/time.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace engine::types::time {

namespace fe = framework::errors;

namespace {
// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr int64_t kMinSeconds = -62135596800;
// Exclusive because nanoseconds come on top: 253402300799 with 999999999 nanos is still in year
// 9999.
constexpr int64_t kMaxSecondsExclusive = 253402300800;
}  // namespace

Time Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time::Unix(ts.tv_sec, ts.tv_nsec);
}

Time Canonical(Time t) { return t.UTC(); }

fe::Result<Timestamp> ToTimestamp(Time t) {
  const Timestamp ts{t.UnixSeconds(), t.Nanosecond()};
  if (ts.seconds < kMinSeconds) {
    return fe::Fail(fe::Newf("timestamp (seconds:{} nanos:{}) before 0001-01-01", ts.seconds, ts.nanos));
  }
  if (ts.seconds >= kMaxSecondsExclusive) {
    return fe::Fail(fe::Newf("timestamp (seconds:{} nanos:{}) after 9999-12-31", ts.seconds, ts.nanos));
  }
  return ts;
}

fe::Result<Time> FromTimestamp(Timestamp ts) {
  if (ts.seconds < kMinSeconds) {
    return fe::Fail(fe::Newf("timestamp (seconds:{} nanos:{}) before 0001-01-01", ts.seconds, ts.nanos));
  }
  if (ts.seconds >= kMaxSecondsExclusive) {
    return fe::Fail(fe::Newf("timestamp (seconds:{} nanos:{}) after 9999-12-31", ts.seconds, ts.nanos));
  }
  if (ts.nanos < 0 || ts.nanos >= 1000000000) {
    return fe::Fail(fe::Newf("timestamp (seconds:{} nanos:{}): nanos not in range [0, 1e9)", ts.seconds, ts.nanos));
  }
  return Time::Unix(ts.seconds, ts.nanos);
}

WeightedTime NewWeightedTime(Time t, int64_t weight) { return WeightedTime{t, weight}; }

Time WeightedMedian(std::vector<WeightedTime*>& times, int64_t total_voting_power) {
  int64_t median = total_voting_power / 2;
  std::sort(times.begin(), times.end(), [](const WeightedTime* a, const WeightedTime* b) {
    // Nulls go last. A null is never less than anything, another null included, which keeps the
    // strict order std::sort needs.
    if (a == nullptr) return false;
    if (b == nullptr) return true;
    return a->time < b->time;
  });
  for (const WeightedTime* wt : times) {
    if (wt == nullptr) continue;
    // With weights 1, 1, 5 at times 10, 20, 30 and a total of 7, median starts at 3, drops to 2
    // and then 1, and 30 is returned.
    if (median <= wt->weight) return wt->time;
    median -= wt->weight;
  }
  return Time();
}

}  // namespace engine::types::time
