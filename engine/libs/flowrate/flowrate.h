// Flow-rate monitor: measures one direction of a transfer and limits it to a
// byte rate.
//
// Bytes are counted per sample period (a multiple of 20 ms); each completed
// sample updates the instantaneous, exponentially averaged and peak rates.
// Limit tells a sender or receiver how many bytes it may move now; the
// caller then reports what it moved with Update.
//
// Time comes from a monotonic clock quantised to 20 ms, so a wall-clock
// jump can neither stall a blocking Limit nor skew a rate; Status.Start is
// reported as wall-clock time. Every operation takes the monitor's lock; a
// monitor may be shared by the transferring thread and status readers.
#ifndef ENGINE_LIBS_FLOWRATE_FLOWRATE_H_
#define ENGINE_LIBS_FLOWRATE_FLOWRATE_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::libs::flowrate {

using Duration = std::chrono::nanoseconds;

// Granularity of every monitor reading.
inline constexpr Duration clockRate = std::chrono::milliseconds(20);

// The time source of a monitor. Now is a monotonic reading in nanoseconds
// (any zero point); Sleep blocks for the given time. Tests inject their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Now() = 0;
  virtual void Sleep(Duration d) = 0;
  // Wall-clock time of the monotonic reading `mono`.
  virtual std::chrono::system_clock::time_point WallOf(int64_t mono) = 0;
};

// The process clock: steady_clock readings, wall time from one pair of
// readings taken at first use.
Clock* SystemClock();

// Thousandths of a percent (100000 is 100 %).
struct Percent {
  uint32_t value = 0;
  double Float() const { return value * 0.001; }
  // "12.345%"
  std::string String() const;
  bool operator==(const Percent&) const = default;
};

struct Status {
  std::chrono::system_clock::time_point Start;  // wall time of the monitor's start
  int64_t Bytes = 0;      // bytes of completed samples
  int64_t Samples = 0;
  int64_t InstRate = 0;   // bytes per second of the last sample
  int64_t CurRate = 0;    // running average
  int64_t AvgRate = 0;    // Bytes / Duration
  int64_t PeakRate = 0;
  int64_t BytesRem = 0;
  flowrate::Duration Duration{0};  // last sample time minus start
  flowrate::Duration Idle{0};
  flowrate::Duration TimeRem{0};
  Percent Progress;
  bool Active = false;

  // The engine JSON form, keyed by the field names: 64-bit counts and the
  // durations (in nanoseconds) as decimal texts, Start as an RFC 3339 UTC
  // time, Progress as a number, Active as a boolean. Decoding fails on the
  // first bad member (the value may be partly filled).
  framework::errors::Result<std::string> MarshalJSON() const;
  framework::errors::Error UnmarshalJSON(std::string_view input);
  bool operator==(const Status&) const = default;
};

class Monitor {
 public:
  // Sample period rounded to 20 ms (100 ms when that is not positive);
  // window 1 s when not positive. `clock` must outlive the monitor.
  Monitor(Duration sample_rate, Duration window_rate, Clock* clock = SystemClock());

  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  int Update(int n);
  // Update shaped for a read or write call's results.
  std::pair<int, framework::errors::Error> IO(int n, framework::errors::Error err);
  // Ends the transfer; the total byte count. Later updates change nothing.
  int64_t Done();
  Status GetStatus();
  // How many of `want` bytes may move now at `rate` bytes per second. With
  // `block`, waits until the current sample has room.
  int Limit(int want, int64_t rate, bool block);
  void SetTransferSize(int64_t bytes);
  // Sets the running average and counts one sample, so the next sample
  // blends into it.
  void SetREMA(double rate);

  Duration SampleRate() const { return Duration(sRate_); }

 private:
  int64_t clock();         // quantised reading relative to the clock's zero
  int64_t update(int n);   // lock held
  void waitNextSample(std::unique_lock<std::mutex>& lk, int64_t* now);
  void resetSample(int64_t now);

  std::mutex mu_;
  Clock* clk_;
  int64_t zero_;  // quantised raw reading at creation of the clock zero
  bool active_ = true;
  int64_t start_ = 0;
  int64_t bytes_ = 0;
  int64_t samples_ = 0;
  double rSample_ = 0, rEMA_ = 0, rPeak_ = 0, rWindow_ = 0;
  int64_t sBytes_ = 0;
  int64_t sLast_ = 0;
  int64_t sRate_ = 0;
  int64_t tBytes_ = 0;
  int64_t tLast_ = 0;
};

// Helpers with the monitor's rounding rules, exposed for tests.
int64_t round(double x);
Duration clockRound(Duration d);
Percent percentOf(double x, double total);

}  // namespace engine::libs::flowrate

#endif  // ENGINE_LIBS_FLOWRATE_FLOWRATE_H_
