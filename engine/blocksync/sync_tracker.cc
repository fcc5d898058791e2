/*
 * Turns the gaps between successive header times into a moving average, then compares the wait
 * since the last block with a threshold drawn from that average and the last header's age.
 * Recording replaces both last times, which the later check reads. Until three gaps exist, the
 * fixed timeout alone decides.
 */
#include "engine/blocksync/sync_tracker.h"

#include <algorithm>
#include <limits>

namespace engine::blocksync {

Duration SubTime(const Time& a, const Time& b) {
  // 128 bits, because seconds scaled to nanoseconds overflow int64 for a zero time.
  const __int128 an = static_cast<__int128>(a.UnixSeconds()) * 1'000'000'000 + a.Nanosecond();
  const __int128 bn = static_cast<__int128>(b.UnixSeconds()) * 1'000'000'000 + b.Nanosecond();
  const __int128 d = an - bn;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (d > kMax) return Duration(kMax);
  if (d < kMin) return Duration(kMin);
  return Duration(static_cast<int64_t>(d));
}

SyncTracker::SyncTracker(Duration no_block_timeout) : noBlockTimeout_(no_block_timeout), prodMA_(10) {}

void SyncTracker::RecordBlock(const Time& header_time, const Time& now) {
  if (!lastBlockHeaderTime_.IsZero()) {
    const Duration interval = SubTime(header_time, lastBlockHeaderTime_);
    // A zero or negative gap would drag the average down, so only the times move.
    if (interval > Duration::zero()) prodMA_.Add(interval);
  }
  lastBlockHeaderTime_ = header_time;
  lastBlockWallTime_ = now;
}

bool SyncTracker::IsCaughtUpAt(const Time& now) const {
  const Duration receiveInterval = SubTime(now, lastBlockWallTime_);
  const Duration prodInterval = prodMA_.Avg().first;
  if (prodMA_.Len() < 3) return receiveInterval >= noBlockTimeout_;
  const Duration age = SubTime(now, lastBlockHeaderTime_);
  // 100 production intervals, saturating like the other durations.
  const __int128 hundred = static_cast<__int128>(prodInterval.count()) * 100;
  // With 1 s intervals, an age of 5000 s demands a 50 s wait; 200 s gives 2 s, so the timeout
  // wins.
  if (hundred < std::numeric_limits<int64_t>::max() && age.count() > hundred) {
    return receiveInterval >= std::max(Duration(age.count() / 100), noBlockTimeout_);
  }
  const double ratio = static_cast<double>(age.count()) / static_cast<double>(hundred);
  // A header ahead of the local clock has negative age and counts as 0.
  const double factor = std::clamp(ratio, 0.0, 1.0);
  const double wait = 0.6 * static_cast<double>(prodInterval.count());
  // Interval 1 s, age 10 s, timeout 30 s: 0.6 + 29.4 * 0.1 = 3.54 s.
  const double threshold = wait + (static_cast<double>(noBlockTimeout_.count()) - wait) * factor;
  return receiveInterval >= Duration(static_cast<int64_t>(threshold));
}

}  // namespace engine::blocksync
