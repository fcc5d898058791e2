// The in-memory sink: aggregates every recording into fixed intervals
// (10 s by default) and keeps the most recent ones (1 minute's worth), what
// the metrics route summarises as JSON and the dump signal prints.
//
// Names: the key parts joined with ".", every " " replaced by "_"; a series
// is one name with one label list. Safe for concurrent use (one mutex).
#ifndef FRAMEWORK_TELEMETRY_INMEM_SINK_H_
#define FRAMEWORK_TELEMETRY_INMEM_SINK_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"
#include "framework/telemetry/metrics.h"

namespace framework::telemetry {

using WallClock = std::chrono::system_clock;

// Count, sum, sum of squares, smallest and largest of the values of one
// series within one interval.
struct AggregateSample {
  int64_t Count = 0;
  double Sum = 0, SumSq = 0, Min = 0, Max = 0;
  void Ingest(double v);
  void Merge(const AggregateSample& other);
  double Mean() const { return Count == 0 ? 0 : Sum / static_cast<double>(Count); }
  // The sample standard deviation; 0 below two values.
  double Stddev() const;
};

struct IntervalMetrics {
  WallClock::time_point Interval;
  struct Gauge {
    std::string Name;
    double Value = 0;
    std::vector<Label> Labels;
  };
  struct Sampled {
    std::string Name;
    AggregateSample Agg;
    std::vector<Label> Labels;
  };
  // Keyed by the name with its labels, so one name may hold several series.
  std::map<std::string, Gauge> Gauges, PrecisionGauges;
  std::map<std::string, std::vector<float>> Points;
  std::map<std::string, Sampled> Counters, Samples;
};

class InmemSink final : public Sink {
 public:
  // The defaults: 10 s intervals kept for one minute, on the system clock.
  InmemSink();
  InmemSink(std::chrono::seconds interval, std::chrono::seconds retain,
            std::function<WallClock::time_point()> now = WallClock::now);

  void SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void SetPrecisionGaugeWithLabels(Key key, double value, const std::vector<Label>& labels) override;
  void EmitKey(Key key, float value) override;
  void IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) override;
  void AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) override;

  // Copies of the kept intervals, oldest first; opens the current interval
  // when none is open.
  std::vector<IntervalMetrics> Data();

  // The JSON summary of the most recent complete interval (the second
  // newest when more than one is kept, else the only one): members
  // Timestamp, Gauges, PrecisionGauges, Points, Counters, Samples. A value
  // that JSON cannot hold (NaN, infinity) fails.
  errors::Result<std::string> DisplayMetrics();
  // Every kept interval as text, what the dump signal writes.
  std::string Dump();

  // One series of a name over all kept intervals, for readers that want
  // totals: counters and samples summed, gauges the newest value.
  struct Series {
    std::vector<Label> Labels;
    double Sum = 0;  // counters and samples: the total; gauges: the last value
    int64_t Count = 0;
    double Min = 0, Max = 0;
  };
  std::vector<Series> Counters(std::string_view name);
  std::vector<Series> Gauges(std::string_view name);
  std::vector<Series> Samples(std::string_view name);

 private:
  IntervalMetrics& current();  // under mu_
  std::vector<Series> collect(std::string_view name, int which);

  const std::chrono::seconds interval_;
  const size_t maxIntervals_;
  const std::function<WallClock::time_point()> now_;
  std::mutex mu_;
  std::vector<IntervalMetrics> intervals_;
};

// Makes the process write `sink`'s Dump to standard error whenever it
// receives signal 21 (SIGTTIN on Linux). One sink at a time: a later call
// replaces the earlier one. The listener stays installed for the rest of
// the process.
void DumpOnSignal(std::shared_ptr<InmemSink> sink);
// Stops dumping `sink` (when it is the one dumped).
void StopDumpOnSignal(const std::shared_ptr<InmemSink>& sink);

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_INMEM_SINK_H_
