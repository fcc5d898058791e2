// The scaling policy of the worker pool: once per epoch it compares the
// epoch's throughput with its moving average, the inbound queue's fill and a
// percentile of the handling times with a latency threshold, and answers
// whether to add a worker, remove one, or stay.
//
// Track and Decide may be called from any thread; Decide holds the scaler's
// lock for the whole decision.
#ifndef ENGINE_INTERNAL_AUTOPOOL_SCALER_H_
#define ENGINE_INTERNAL_AUTOPOOL_SCALER_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/libs/log/logger.h"

namespace engine::internal::autopool {

using Duration = std::chrono::nanoseconds;

enum class Decision { kStay, kScale, kShrink };

class ThroughputLatencyScaler {
 public:
  // min <= 0 becomes 4; max <= 0 becomes 2 x min; a percentile outside
  // [0, 100] becomes 90; a latency <= 0 becomes 100 ms. The epoch must be
  // positive. A null logger logs nothing.
  ThroughputLatencyScaler(int minWorkers, int maxWorkers, Duration thresholdLatency, Duration epochDuration,
                          engine::libs::log::LoggerRef logger, double thresholdPercentile);

  // Records one handling time in the current epoch.
  void Track(Duration d);
  // Ends the epoch: its decision, and an empty latency list for the next.
  Decision Decide(int currentNumWorkers, int queueLen, int queueCap);

  Duration EpochDuration() const { return epochDuration_; }
  int Min() const { return minWorkers_; }
  int Max() const { return maxWorkers_; }
  double ThresholdPercentile() const { return thresholdPercentile_; }
  Duration ThresholdLatency() const { return thresholdLatency_; }
  // "ThroughputLatencyScaler{Workers[min:4, max:8], Percentile=90.0, Threshold=100ms}"
  std::string String() const;

 private:
  int minWorkers_;
  int maxWorkers_;
  double thresholdPercentile_;
  Duration thresholdLatency_;
  Duration epochDuration_;
  std::vector<Duration> epochLatencies_;
  double ewmaThroughput_ = 0;  // items per epoch; 0 before the first epoch
  std::mutex mu_;
  engine::libs::log::LoggerRef logger_;
};

std::shared_ptr<ThroughputLatencyScaler> NewThroughputLatencyScaler(int minWorkers, int maxWorkers,
                                                                    Duration thresholdLatency,
                                                                    Duration epochDuration,
                                                                    engine::libs::log::LoggerRef logger,
                                                                    double thresholdPercentile);

// The element at index trunc(n x percentile / 100) (the last one past the
// end) of the durations sorted ascending, in place; 0 for an empty list.
// A percentile outside [0, 100] is a programming error: it throws
// framework::errors::Panic "percentile must be between 0.0 and 100.0".
Duration calculatePercentile(std::vector<Duration>& durations, double percentile);

}  // namespace engine::internal::autopool

#endif  // ENGINE_INTERNAL_AUTOPOOL_SCALER_H_
