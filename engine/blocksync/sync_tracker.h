// Whether the block pool has caught up with the chain, judged from the
// rhythm of the blocks it pops: how long ago the last one arrived against
// how often the chain produces blocks.
//
// No lock of its own: the pool owns it and calls it under the pool's lock.
// Times are passed in, so the pool's injectable clock decides "now".
#ifndef ENGINE_BLOCKSYNC_SYNC_TRACKER_H_
#define ENGINE_BLOCKSYNC_SYNC_TRACKER_H_

#include <chrono>
#include <cstdint>

#include "engine/internal/movavg/moving_average.h"
#include "framework/core/time.h"

namespace engine::blocksync {

using Duration = std::chrono::nanoseconds;
using framework::core::Time;

// a - b in nanoseconds, saturating at the int64 range (the zero time is
// two thousand years from now, which does not fit).
Duration SubTime(const Time& a, const Time& b);

class SyncTracker {
 public:
  explicit SyncTracker(Duration no_block_timeout);

  // A block with header time `header_time` was popped at local time `now`.
  void RecordBlock(const Time& header_time, const Time& now);
  bool IsCaughtUpAt(const Time& now) const;
  // Whether any block was recorded; the pool lets the tracker decide only
  // after one was.
  bool HasRecorded() const { return !lastBlockHeaderTime_.IsZero(); }
  Duration NoBlockTimeout() const { return noBlockTimeout_; }

 private:
  Duration noBlockTimeout_;
  Time lastBlockWallTime_;
  Time lastBlockHeaderTime_;
  internal::movavg::MovingAverage prodMA_;
};

inline SyncTracker NewSyncTracker(Duration timeout) { return SyncTracker(timeout); }

}  // namespace engine::blocksync

#endif  // ENGINE_BLOCKSYNC_SYNC_TRACKER_H_
