// Time: an instant with nanosecond precision and the zone offset it is shown
// in, without any monotonic clock reading.
//
// The range covers every year the sortable time text can show (0 to 9999)
// and more; the zero value is 0001-01-01 00:00:00 UTC. Comparison is by
// instant only; the offset affects only how a time is shown.
#ifndef FRAMEWORK_CORE_TIME_H_
#define FRAMEWORK_CORE_TIME_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::core {

class Time {
 public:
  // Seconds from 0001-01-01 to 1970-01-01.
  static constexpr int64_t kZeroUnix = -62135596800;

  constexpr Time() = default;

  // The instant `sec` seconds and `nsec` nanoseconds after the Unix epoch
  // (nsec may be outside [0, 1e9); it is carried into the seconds).
  static Time Unix(int64_t sec, int64_t nsec);
  // The civil time in the zone `offset_seconds` east of UTC. Fields outside
  // their ranges are normalised (as in 24:00 becoming the next day).
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second, int64_t nsec,
                   int32_t offset_seconds = 0);

  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }
  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

  // The same instant shown in UTC / at another offset.
  Time UTC() const { return In(0); }
  Time In(int32_t offset_seconds) const;

  struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
    int32_t nanosecond;
  };
  // The fields of the time in its own offset.
  Civil ToCivil() const;

  // "2006-01-02 15:04:05.999999999 -0700 MST": fractional seconds without
  // trailing zeros, the numeric offset and the zone abbreviation ("UTC" at
  // offset 0, else the numeric offset again).
  std::string String() const;
  // RFC 3339 with the fraction's trailing zeros removed and Z for UTC.
  std::string FormatRFC3339Nano() const;

  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  int64_t sec_ = kZeroUnix;  // seconds since the Unix epoch
  int32_t nsec_ = 0;         // [0, 1e9)
  int32_t offset_ = 0;       // seconds east of UTC, display only
};

// Parses RFC 3339 text ("2006-01-02T15:04:05[.fraction](Z|+hh:mm|-hh:mm)",
// one to nine fraction digits), keeping the given offset.
errors::Result<Time> ParseRFC3339(std::string_view text);

// Days in a month (1 to 12) of a proleptic Gregorian year.
int DaysIn(int year, int month);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_TIME_H_
