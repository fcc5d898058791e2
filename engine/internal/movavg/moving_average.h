// The plain average of the last N durations, in a ring buffer. No lock: the
// owner serialises access.
#ifndef ENGINE_INTERNAL_MOVAVG_MOVING_AVERAGE_H_
#define ENGINE_INTERNAL_MOVAVG_MOVING_AVERAGE_H_

#include <chrono>
#include <utility>
#include <vector>

namespace engine::internal::movavg {

using Duration = std::chrono::nanoseconds;

class MovingAverage {
 public:
  // n must be at least 1 (throws std::invalid_argument otherwise).
  explicit MovingAverage(int n);

  // Adds v, dropping the oldest value once N are held; the new average
  // (nanoseconds, truncated toward zero).
  Duration Add(Duration v);
  // The average and true, or 0 and false when empty.
  std::pair<Duration, bool> Avg() const;
  int Len() const { return count_; }
  void Reset();

 private:
  std::vector<Duration> buf_;
  int index_ = 0;
  int count_ = 0;
  Duration sum_{0};
};

inline MovingAverage NewMovingAverage(int n) { return MovingAverage(n); }

}  // namespace engine::internal::movavg

#endif  // ENGINE_INTERNAL_MOVAVG_MOVING_AVERAGE_H_
