/*
 * Measures a transfer in sample periods and derives rates, progress and a byte allowance from
 * them. Nearly everything passes through update, which adds bytes to the running sample and, once
 * the period has elapsed, computes the rates and lets resetSample move the bytes into the total.
 * Status reads and Limit call it with 0 bytes, so a sample also closes when nothing is moving.
 * update, resetSample and waitNextSample rely on the caller holding mu_. After Done the totals are
 * frozen and Limit no longer restrains.
 */
#include "engine/libs/flowrate/flowrate.h"

#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "engine/libs/json/json.h"
#include "framework/core/time.h"

namespace engine::libs::flowrate {

namespace {

constexpr int64_t kClockRate = 20'000'000;

int64_t quantise(int64_t ns) {
  // Nearest multiple of 20 ms, halves up (readings are never negative).
  return (ns + kClockRate / 2) / kClockRate * kClockRate;
}

// Takes one monotonic and one wall reading together and derives later wall times from the
// monotonic distance, so changes to the wall clock after construction don't show in WallOf.
class SteadyClock final : public Clock {
 public:
  SteadyClock()
      : mono0_(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()).count()),
        wall0_(std::chrono::system_clock::now()) {}
  int64_t Now() override {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void Sleep(Duration d) override { std::this_thread::sleep_for(d); }
  std::chrono::system_clock::time_point WallOf(int64_t mono) override {
    return wall0_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(Duration(mono - mono0_));
  }

 private:
  int64_t mono0_;
  std::chrono::system_clock::time_point wall0_;
};

// The JSON form of a Status: the same members with the engine codec's kinds.
struct StatusJSON {
  framework::core::Time Start;
  int64_t Bytes = 0, Samples = 0, InstRate = 0, CurRate = 0, AvgRate = 0, PeakRate = 0, BytesRem = 0;
  int64_t Duration = 0, Idle = 0, TimeRem = 0;  // nanoseconds
  uint32_t Progress = 0;
  bool Active = false;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("Start", &StatusJSON::Start),       json::Field("Bytes", &StatusJSON::Bytes),
                      json::Field("Samples", &StatusJSON::Samples),   json::Field("InstRate", &StatusJSON::InstRate),
                      json::Field("CurRate", &StatusJSON::CurRate),   json::Field("AvgRate", &StatusJSON::AvgRate),
                      json::Field("PeakRate", &StatusJSON::PeakRate), json::Field("BytesRem", &StatusJSON::BytesRem),
                      json::Field("Duration", &StatusJSON::Duration), json::Field("Idle", &StatusJSON::Idle),
                      json::Field("TimeRem", &StatusJSON::TimeRem),   json::Field("Progress", &StatusJSON::Progress),
                      json::Field("Active", &StatusJSON::Active)};
  }
};

// Whole seconds and remainder are converted apart, because a nanosecond count above 2^53 (about
// 104 days) may not fit a double exactly.
double seconds(int64_t ns) { return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9; }

}  // namespace

// Never destroyed: a connection's routines may still read it at exit.
Clock* SystemClock() {
  static auto* c = new SteadyClock;
  return c;
}

int64_t round(double x) {
  double i = std::trunc(x);
  if (x - i >= 0.5) return static_cast<int64_t>(std::ceil(x));
  return static_cast<int64_t>(std::floor(x));
}

Duration clockRound(Duration d) { return Duration((d.count() + kClockRate / 2) / kClockRate * kClockRate); }

// 250 of 1000 gives 25000, that is 25.000%. A total of 0, meaning no size was set, gives 0. Values
// above 100% are kept, and the cap stops the narrowing to 32 bits from wrapping.
Percent percentOf(double x, double total) {
  if (x < 0 || total <= 0) return Percent{0};
  int64_t p = round(x / total * 100000);
  if (p > 4294967295LL) p = 4294967295LL;
  return Percent{static_cast<uint32_t>(p)};
}

std::string Percent::String() const { return fmt::format("{}.{:03}%", value / 1000, value % 1000); }

Monitor::Monitor(Duration sample_rate, Duration window_rate, Clock* clock) : clk_(clock) {
  int64_t s = clockRound(sample_rate).count();
  sRate_ = s <= 0 ? 100'000'000 : s;
  rWindow_ = window_rate.count() <= 0 ? 1.0 : seconds(window_rate.count());
  // zero_ must be set before the first clock() call, which subtracts it. Both readings are
  // quantised first, so their differences are multiples of 20 ms too.
  zero_ = quantise(clk_->Now());
  int64_t now = this->clock();
  start_ = sLast_ = tLast_ = now;
}

int64_t Monitor::clock() { return quantise(clk_->Now()) - zero_; }

void Monitor::resetSample(int64_t now) {
  bytes_ += sBytes_;
  samples_ += 1;
  sBytes_ = 0;
  sLast_ = now;
}

// Returns the current reading, or 0 once the monitor is inactive. Done also zeroes tLast_, so Idle
// then comes out as 0.
int64_t Monitor::update(int n) {
  if (!active_) return 0;
  int64_t now = clock();
  if (n > 0) tLast_ = now;
  sBytes_ += n;
  int64_t sTime = now - sLast_;
  // A late call closes one long sample over the real elapsed time, not several short ones. Past
  // this point the time is at least sRate_, so the division below never sees zero.
  if (sTime < sRate_) return now;
  double t = seconds(sTime);
  rSample_ = static_cast<double>(sBytes_) / t;
  if (rSample_ > rPeak_) rPeak_ = rSample_;
  if (samples_ > 0) {
    // The old average's weight shrinks with elapsed time, not with the number of samples. With a 1
    // s window, an average of 1000 and a 100 ms sample at 2000 give 2000 + 0.905 * (1000 - 2000),
    // about 1095.
    double w = std::exp(-t / rWindow_);
    rEMA_ = rSample_ + w * (rEMA_ - rSample_);
  } else {
    rEMA_ = rSample_;
  }
  resetSample(now);
  return now;
}

int Monitor::Update(int n) {
  std::lock_guard lk(mu_);
  update(n);
  return n;
}

// The bytes are counted even when err is set, since a failed call may have moved some; the error
// passes through unchanged.
std::pair<int, framework::errors::Error> Monitor::IO(int n, framework::errors::Error err) {
  return {Update(n), std::move(err)};
}

int64_t Monitor::Done() {
  std::lock_guard lk(mu_);
  int64_t now = update(0);
  // Adds an unfinished sample to the total without touching the rates. If update has just closed
  // the sample, sBytes_ is 0 and nothing is counted twice.
  if (sBytes_ > 0) resetSample(now);
  active_ = false;
  tLast_ = 0;
  return bytes_;
}

Status Monitor::GetStatus() {
  std::lock_guard lk(mu_);
  int64_t now = update(0);
  Status s;
  s.Active = active_;
  s.Start = clk_->WallOf(zero_ + start_);
  // Ends at the last closed sample, the moment bytes_ reaches up to, so the average divides
  // matching figures.
  s.Duration = Duration(sLast_ - start_);
  s.Idle = Duration(now - tLast_);
  s.Bytes = bytes_;
  s.Samples = samples_;
  s.PeakRate = round(rPeak_);
  s.BytesRem = tBytes_ - bytes_;
  if (s.BytesRem < 0) s.BytesRem = 0;
  s.Progress = percentOf(static_cast<double>(bytes_), static_cast<double>(tBytes_));
  if (s.Duration.count() > 0) {
    double rAvg = static_cast<double>(bytes_) / seconds(s.Duration.count());
    s.AvgRate = round(rAvg);
    if (s.Active) {
      s.InstRate = round(rSample_);
      s.CurRate = round(rEMA_);
      if (s.BytesRem > 0) {
        double tRate = 0.8 * rEMA_ + 0.2 * rAvg;
        if (tRate > 0) {
          double ns = static_cast<double>(s.BytesRem) / tRate * 1e9;
          // The cap of 3,599,999 s (999 h 59 min 59 s) also keeps a tiny rate from giving a value
          // the int64_t cast can't hold.
          if (ns > 3.599999e15) ns = 3.599999e15;
          s.TimeRem = clockRound(Duration(static_cast<int64_t>(ns)));
        }
      }
    }
  }
  return s;
}

// Expects lk held and returns with it held. It is released while sleeping so that other threads
// can call Update or Done; a changed sLast_ means the sample was closed, by whichever thread, and
// Done ends the wait as well.
void Monitor::waitNextSample(std::unique_lock<std::mutex>& lk, int64_t* now) {
  const int64_t current = sLast_;
  while (sLast_ == current && active_) {
    int64_t d = current + sRate_ - *now;
    if (d < 5'000'000) d = 5'000'000;
    lk.unlock();
    clk_->Sleep(Duration(d));
    lk.lock();
    *now = update(0);
  }
}

// A want or rate below 1 means no limit. At 5120 B/s and 100 ms samples the allowance is 512
// bytes; with 200 already counted, 312 remain. Nothing is reserved: the allowance shrinks only
// when Update reports the bytes.
int Monitor::Limit(int want, int64_t rate, bool block) {
  if (want < 1 || rate < 1) return want;
  std::unique_lock lk(mu_);
  int64_t limit = round(static_cast<double>(rate) * seconds(sRate_));
  if (limit < 1) limit = 1;
  int64_t now = update(0);
  if (block) {
    while (sBytes_ >= limit && active_) waitNextSample(lk, &now);
  }
  limit -= sBytes_;
  int64_t answer = (limit > want || !active_) ? want : limit;
  lk.unlock();
  // Negative when more was reported than allowed: 600 counted against 512 leaves -88, answered as
  // 0.
  return answer < 0 ? 0 : static_cast<int>(answer);
}

void Monitor::SetTransferSize(int64_t bytes) {
  std::lock_guard lk(mu_);
  tBytes_ = bytes < 0 ? 0 : bytes;
}

void Monitor::SetREMA(double rate) {
  std::lock_guard lk(mu_);
  rEMA_ = rate;
  // A nonzero count sends the next update into the blending branch; it also shows in
  // Status.Samples.
  samples_ += 1;
}

framework::errors::Result<std::string> Status::MarshalJSON() const {
  const int64_t start = std::chrono::duration_cast<std::chrono::nanoseconds>(Start.time_since_epoch()).count();
  // Initialised by position, so the order must match StatusJSON's members; two swapped int64_t
  // values would still compile.
  StatusJSON j{framework::core::Time::Unix(0, start),
               Bytes,
               Samples,
               InstRate,
               CurRate,
               AvgRate,
               PeakRate,
               BytesRem,
               Duration.count(),
               Idle.count(),
               TimeRem.count(),
               Progress.value,
               Active};
  return engine::libs::json::Marshal(j);
}

framework::errors::Error Status::UnmarshalJSON(std::string_view input) {
  // Decoded into a local first, so this status stays unchanged when an error is returned.
  StatusJSON j;
  if (auto err = engine::libs::json::Unmarshal(input, &j)) return err;
  // Nanoseconds since the epoch, as far as they reach (years 1678 to 2262).
  const __int128 ns = static_cast<__int128>(j.Start.UnixSeconds()) * 1'000'000'000 + j.Start.Nanosecond();
  // Checked in 128 bits because the product can exceed int64_t: the year 3000 is about 3.25e19 ns,
  // against a maximum of 9.22e18.
  if (ns < std::numeric_limits<int64_t>::min() || ns > std::numeric_limits<int64_t>::max()) {
    return framework::errors::Newf("flow-rate status start {} is outside the clock's range", j.Start.FormatRFC3339Nano());
  }
  Start = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(static_cast<int64_t>(ns))));
  Bytes = j.Bytes;
  Samples = j.Samples;
  InstRate = j.InstRate;
  CurRate = j.CurRate;
  AvgRate = j.AvgRate;
  PeakRate = j.PeakRate;
  BytesRem = j.BytesRem;
  // Qualified because the member Duration hides the type's name inside Status.
  Duration = flowrate::Duration(j.Duration);
  Idle = flowrate::Duration(j.Idle);
  TimeRem = flowrate::Duration(j.TimeRem);
  Progress = Percent{j.Progress};
  Active = j.Active;
  return {};
}

}  // namespace engine::libs::flowrate
