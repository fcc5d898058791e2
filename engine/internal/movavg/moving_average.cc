/*
 * Keeps a running sum beside a ring of values, so Add and Avg never walk the window.
 */
#include "engine/internal/movavg/moving_average.h"

#include <stdexcept>

namespace engine::internal::movavg {

MovingAverage::MovingAverage(int n) {
  if (n < 1) throw std::invalid_argument("moving average size must be at least 1");
  buf_.resize(static_cast<size_t>(n));
}

Duration MovingAverage::Add(Duration v) {
  if (count_ < static_cast<int>(buf_.size())) {
    ++count_;
  } else {
    // With the window full, index_ is at the oldest value, which must leave the sum before it is
    // overwritten.
    sum_ -= buf_[index_];
  }
  buf_[index_] = v;
  sum_ += v;
  index_ = (index_ + 1) % static_cast<int>(buf_.size());
  return sum_ / count_;
}

std::pair<Duration, bool> MovingAverage::Avg() const {
  if (count_ == 0) return {Duration(0), false};
  return {sum_ / count_, true};
}

void MovingAverage::Reset() {
  // Old values stay in buf_; a zero count_ keeps Add from subtracting them.
  index_ = 0;
  count_ = 0;
  sum_ = Duration(0);
}

}  // namespace engine::internal::movavg
