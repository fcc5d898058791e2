/*
 * Turns the latencies of one epoch into one decision. Workers call Track after each handled item;
 * the monitor calls Decide once per epoch, which takes the number of tracked items as throughput
 * and compares it with a moving average. Queue pressure, latency and the worker bounds can then
 * override the result, in that order. Decide also empties the latencies, so an extra call cuts the
 * running epoch short. One lock guards the latencies and the average.
 */
#include "engine/internal/autopool/scaler.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::internal::autopool {

namespace lg = engine::libs::log;

namespace {

constexpr int kDefaultMinWorkers = 4;
constexpr double kDefaultPercentile = 90;
constexpr Duration kDefaultLatency = std::chrono::milliseconds(100);

// Cuts off fractions: 1.9 ms is reported as 1.
int64_t Millis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

// Values out of range are replaced by defaults: 0 for both worker counts gives 4 and 8, and a
// percentile that is not a number gives 90. A maximum below the minimum and the epoch duration are
// kept as given.
ThroughputLatencyScaler::ThroughputLatencyScaler(int minWorkers, int maxWorkers, Duration thresholdLatency,
                                                 Duration epochDuration, lg::LoggerRef logger,
                                                 double thresholdPercentile)
    : minWorkers_(minWorkers > 0 ? minWorkers : kDefaultMinWorkers),
      maxWorkers_(maxWorkers > 0 ? maxWorkers : 2 * minWorkers_),
      thresholdPercentile_(thresholdPercentile >= 0 && thresholdPercentile <= 100 ? thresholdPercentile
                                                                                  : kDefaultPercentile),
      thresholdLatency_(thresholdLatency > Duration::zero() ? thresholdLatency : kDefaultLatency),
      epochDuration_(epochDuration),
      logger_(logger ? logger->With({"component", "scaler"}) : lg::NewNopLogger()) {}

void ThroughputLatencyScaler::Track(Duration d) {
  std::lock_guard l(mu_);
  epochLatencies_.push_back(d);
}

Decision ThroughputLatencyScaler::Decide(int currentNumWorkers, int queueLen, int queueCap) {
  std::lock_guard l(mu_);
  // Sorts the latencies in place, which does no harm because their order is not used again. An
  // epoch without items gives 0 and so cannot count as slow.
  const Duration p = calculatePercentile(epochLatencies_, thresholdPercentile_);
  const double throughput = static_cast<double>(epochLatencies_.size());
  const double before = ewmaThroughput_;
  // An average of 0 means no history: the epoch's throughput becomes the average, and the
  // comparisons below then stay. Otherwise the epoch weighs into the average it is compared with.
  // From an average of 10, 12 items give 10.6 and scale (12 > 11.66), 11 give 10.3 and stay, and 8
  // give 9.4 and shrink (8 < 8.46).
  ewmaThroughput_ = ewmaThroughput_ == 0 ? throughput : 0.3 * throughput + 0.7 * ewmaThroughput_;

  std::vector<std::string_view> reasons;
  Decision d;
  if (throughput > 1.1 * ewmaThroughput_) {
    d = Decision::kScale, reasons.push_back("scaling");
  } else if (throughput < 0.9 * ewmaThroughput_) {
    d = Decision::kShrink, reasons.push_back("shrinking");
  } else {
    d = Decision::kStay, reasons.push_back("staying");
  }
  // A queue at least 60 % full, such as 6 of 10, overrides both staying and shrinking. The
  // capacity test also avoids a division by zero.
  if (queueCap > 0 && static_cast<double>(queueLen) / static_cast<double>(queueCap) >= 0.6 &&
      d != Decision::kScale) {
    d = Decision::kScale, reasons.push_back("scaling: queue pressure is high");
  }
  // High latency only reverses a wish to scale; a decision to stay is left as it is.
  if (d == Decision::kScale && p >= thresholdLatency_) {
    d = Decision::kShrink, reasons.push_back("shrinking: latency is too high");
  }
  // The bounds come last so that they also hold for decisions changed above: a shrink caused by
  // latency still becomes a stay at the minimum.
  if (d == Decision::kScale && currentNumWorkers >= maxWorkers_) {
    d = Decision::kStay, reasons.push_back("staying: at max workers");
  }
  if (d == Decision::kShrink && currentNumWorkers <= minWorkers_) {
    d = Decision::kStay, reasons.push_back("staying: at min workers");
  }

  if (logger_->Enabled(lg::Level::kDebug)) {
    // The reasons are joined in the order the rules applied, so the last one names the final
    // decision. The average logged with them is the one from before this epoch.
    const std::string reasoning = fmt::format("{}", fmt::join(reasons, " → "));
    logger_
        ->With({"current_workers", currentNumWorkers, "throughput", throughput, "ewma_throughput", before,
                "epoch_dur_percentile_ms", Millis(p)})
        ->Debug("Scaler", {"reasoning", reasoning});
  }

  // A new vector sized for the epoch just ended: a similar load appends without reallocating, and
  // the memory of a busy epoch is not kept for good.
  std::vector<Duration> next;
  next.reserve(epochLatencies_.size());
  epochLatencies_ = std::move(next);
  return d;
}

std::string ThroughputLatencyScaler::String() const {
  return fmt::format("ThroughputLatencyScaler{{Workers[min:{}, max:{}], Percentile={:.1f}, Threshold={}ms}}",
                     minWorkers_, maxWorkers_, thresholdPercentile_, Millis(thresholdLatency_));
}

std::shared_ptr<ThroughputLatencyScaler> NewThroughputLatencyScaler(int minWorkers, int maxWorkers,
                                                                    Duration thresholdLatency,
                                                                    Duration epochDuration, lg::LoggerRef logger,
                                                                    double thresholdPercentile) {
  return std::make_shared<ThroughputLatencyScaler>(minWorkers, maxWorkers, thresholdLatency, epochDuration,
                                                   std::move(logger), thresholdPercentile);
}

// Reorders the caller's vector. Of 10 durations, percentile 50 picks index 5, the sixth smallest,
// and 90 picks index 9, the largest; 100 would give index 10 and is held at 9.
Duration calculatePercentile(std::vector<Duration>& durations, double percentile) {
  if (percentile < 0 || percentile > 100) {
    throw framework::errors::Panic(std::string("percentile must be between 0.0 and 100.0"));
  }
  if (durations.empty()) return Duration::zero();
  std::sort(durations.begin(), durations.end());
  auto index = static_cast<size_t>(static_cast<double>(durations.size()) * percentile / 100);
  if (index >= durations.size()) index = durations.size() - 1;
  return durations[index];
}

}  // namespace engine::internal::autopool
