/*
 * Converts between instants, civil fields and text. Civil input goes through a day count into
 * seconds since the Unix epoch, and ToCivil runs the reverse path to feed both formatters. The
 * offset is subtracted on the way in and added on the way out, so the stored seconds do not depend
 * on it. The parser checks ranges itself before calling Date, which would otherwise normalise bad
 * fields.
 */
#include "framework/core/time.h"

#include <fmt/format.h>

namespace framework::core {

namespace {

constexpr int64_t kNanos = 1000000000;

// Rounds down where C++ division truncates toward zero. FloorDiv(-1, 86400) is 0 - 1 = -1, which
// puts the second before the epoch on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and the constant moves day 0 to 1970-01-01. For that date
  // era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March: 0 is March and 10 is January, so 10 and 11 fall in the next civil
  // year, added back below.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

std::string Fraction(int32_t nsec) {
  // Without this return, stripping the zeros would leave a lone dot.
  if (nsec == 0) return "";
  std::string f = fmt::format(".{:09d}", nsec);
  while (f.back() == '0') f.pop_back();
  return f;
}

std::string OffsetText(int32_t off, bool colon) {
  char sign = off < 0 ? '-' : '+';
  int32_t a = off < 0 ? -off : off;
  return colon ? fmt::format("{}{:02d}:{:02d}", sign, a / 3600, a / 60 % 60)
               : fmt::format("{}{:02d}{:02d}", sign, a / 3600, a / 60 % 60);
}

}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec) {
  Time t;
  // The carry must be taken before nsec is reduced. An nsec of -1 takes one second away and
  // becomes 999999999.
  sec += FloorDiv(nsec, kNanos);
  nsec -= FloorDiv(nsec, kNanos) * kNanos;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second, int64_t nsec,
                int32_t offset_seconds) {
  // Normalise the month into [1, 12] first; the rest is linear.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 0 gives m0 = -1, which becomes December of the year before; month 13 becomes January of
  // the next.
  year += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  int64_t days = DaysFromCivil(year, m0 + 1, 1) + (day - 1);
  int64_t sec = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second - offset_seconds;
  Time t = Unix(sec, nsec);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time::Civil Time::ToCivil() const {
  int64_t local = sec_ + offset_;
  int64_t days = FloorDiv(local, 86400);
  // Flooring keeps rem in [0, 86400) before 1970 too: a local value of -1 gives day -1 and rem
  // 86399, or 23:59:59.
  int64_t rem = local - days * 86400;
  Civil c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  return c;
}

std::string Time::String() const {
  Civil c = ToCivil();
  std::string zone = offset_ == 0 ? "UTC" : OffsetText(offset_, false);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} {} {}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, Fraction(c.nanosecond), OffsetText(offset_, false), zone);
}

std::string Time::FormatRFC3339Nano() const {
  Civil c = ToCivil();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, Fraction(c.nanosecond), offset_ == 0 ? "Z" : OffsetText(offset_, true));
}

namespace {

// Needs exactly n digits and checks the bounds itself; `*out` is untouched on failure.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// The month must be 1 to 12, as it indexes the table directly.
int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

errors::Result<Time> ParseRFC3339(std::string_view s) {
  auto fail = [&](std::string_view why) {
    return errors::Fail(errors::Newf("parsing time \"{}\" as RFC 3339: {}", s, why));
  };
  int y, mo, d, h, mi, se;
  // The length test comes before the separators are indexed; only Digits may run ahead of it.
  if (!Digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || s[10] != 'T' || !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) ||
      s[16] != ':' || !Digits(s, 17, 2, &se)) {
    return fail("cannot parse");
  }
  // Has to precede the day check, which passes the month to DaysIn.
  if (mo < 1 || mo > 12) return fail("month out of range");
  if (d < 1 || d > DaysIn(y, mo)) return fail("day out of range");
  if (h > 23) return fail("hour out of range");
  if (mi > 59) return fail("minute out of range");
  if (se > 59) return fail("second out of range");
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return fail("cannot parse fractional seconds");
    for (size_t i = start; i < pos; ++i) nsec = nsec * 10 + (s[i] - '0');
    // Scales to nanoseconds: ".25" reads as 25 and seven more factors of ten give 250000000.
    for (size_t i = n; i < 9; ++i) nsec *= 10;
  }
  int32_t off = 0;
  // Both zone forms must end the text exactly, so trailing characters fail.
  if (pos < s.size() && s[pos] == 'Z' && pos + 1 == s.size()) {
    off = 0;
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || !Digits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return fail("time zone offset out of range");
    }
    // The sign covers hours and minutes together: -01:30 is -(3600 + 1800) = -5400.
    off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return fail("cannot parse the time zone");
  }
  return Time::Date(y, mo, d, h, mi, se, nsec, off);
}

}  // namespace framework::core
