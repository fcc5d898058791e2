// Canonical time: the engine's one rule for timestamps that are stored,
// hashed or signed (UTC, nanoseconds, no monotonic reading), its
// {seconds, nanos} encoding, and the voting-power-weighted median of
// validators' timestamps.
#ifndef ENGINE_TYPES_TIME_TIME_H_
#define ENGINE_TYPES_TIME_TIME_H_

#include <cstdint>
#include <vector>

#include "framework/core/time.h"
#include "framework/errors/result.h"

namespace engine::types::time {

using framework::core::Time;

// The wall clock now, canonical.
Time Now();
// The same instant in UTC.
Time Canonical(Time t);

// The timestamp encoding: seconds since the Unix epoch and nanoseconds.
struct Timestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;
  bool operator==(const Timestamp&) const = default;
};

// Fails for a year outside 1 to 9999, which the encoding cannot hold.
framework::errors::Result<Timestamp> ToTimestamp(Time t);
// Fails for seconds outside years 1 to 9999 or nanos outside [0, 1e9).
framework::errors::Result<Time> FromTimestamp(Timestamp ts);

struct WeightedTime {
  Time time;
  int64_t weight = 0;
};

WeightedTime NewWeightedTime(Time t, int64_t weight);

// The time of the first entry, earliest first, at which the running sum of
// weights reaches half the total (rounded down); null entries are skipped;
// the zero time when none does. Reorders the list in place.
Time WeightedMedian(std::vector<WeightedTime*>& times, int64_t total_voting_power);

}  // namespace engine::types::time

#endif  // ENGINE_TYPES_TIME_TIME_H_
