/*
 * Turns nanosecond counts into duration text and back. Both directions work on an unsigned
 * magnitude and apply the sign last, so that the smallest int64 value, whose magnitude does not
 * fit in int64, is handled like the rest. FormatDuration picks the unit from the size and lets
 * Frac split off the fraction; ParseDuration adds up number and unit pairs, checking for overflow
 * before each step.
 */
#include "engine/types/duration/duration.h"

#include <limits>

#include <fmt/format.h>

namespace engine::types {

namespace fe = framework::errors;

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000;

// Digits of v below 10^prec as ".ddd" without trailing zeros (nothing when
// they are all zero); v is divided by 10^prec.
std::string Frac(uint64_t& v, int prec) {
  // Digits come out lowest first, so each is put in front. For v = 1500 and prec = 3 the two zeros
  // are skipped, the 5 is kept, and the result is ".5" with v left at 1.
  std::string digits;
  bool printed = false;
  for (int i = 0; i < prec; ++i) {
    const auto d = static_cast<char>('0' + v % 10);
    if (printed || d != '0') {
      printed = true;
      digits.insert(digits.begin(), d);
    }
    v /= 10;
  }
  return printed ? "." + digits : std::string();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FormatDuration(int64_t ns) {
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  // Negating in unsigned arithmetic is well defined even for INT64_MIN, where it gives 2^63;
  // negating the signed value would overflow.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < kNanosPerSecond) {
    if (u < 1000) {
      out = fmt::format("{}ns", u);
    } else if (u < 1000000) {
      // Frac must run in its own statement before the formatting, because it changes u to the
      // whole part that is printed.
      const std::string f = Frac(u, 3);
      out = fmt::format("{}{}µs", u, f);
    } else {
      const std::string f = Frac(u, 6);
      out = fmt::format("{}{}ms", u, f);
    }
  } else {
    const std::string f = Frac(u, 9);
    // By now u counts whole seconds: 604800 gives h = 168, m = 0 and s = 0, hence "168h0m0s".
    const uint64_t s = u % 60, m = (u / 60) % 60, h = u / 3600;
    if (h > 0) {
      out = fmt::format("{}h{}m{}{}s", h, m, s, f);
    } else if (m > 0) {
      out = fmt::format("{}m{}{}s", m, s, f);
    } else {
      out = fmt::format("{}{}s", s, f);
    }
  }
  return neg ? "-" + out : out;
}

fe::Result<int64_t> ParseDuration(std::string_view orig) {
  auto invalid = [&] { return fe::Fail(fe::Newf("time: invalid duration \"{}\"", orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return int64_t{0};
  if (s.empty()) return invalid();
  // Summed in unsigned nanoseconds: the magnitude of INT64_MIN is the
  // largest allowed, so "-9223372036854775808ns" parses.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t total = 0;
  // Each pass takes one number with its unit. At least one digit is required, so every pass
  // shortens s and the loop ends.
  while (!s.empty()) {
    size_t i = 0;
    uint64_t whole = 0;
    bool any = false, overflow = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      any = true;
      const auto d = static_cast<uint64_t>(s[i] - '0');
      // Testing whole against kLimit / 10 first keeps the multiplication within 64 bits. After an
      // overflow the remaining digits are still consumed, and the text is refused below.
      if (overflow || whole > kLimit / 10 || whole * 10 + d > kLimit) overflow = true;
      else whole = whole * 10 + d;
    }
    // The fraction's digits, kept to 18 (enough below any unit's nanosecond).
    uint64_t frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (; i < s.size() && isDigit(s[i]); ++i) {
        any = true;
        if (scale < 1000000000000000000ULL) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
    }
    if (!any || overflow) return invalid();
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    const std::string_view unit = s.substr(i, u - i);
    uint64_t mul = 0;
    if (unit == "ns") mul = 1;
    else if (unit == "us" || unit == "µs" || unit == "μs") mul = 1000;
    else if (unit == "ms") mul = 1000000;
    else if (unit == "s") mul = kNanosPerSecond;
    else if (unit == "m") mul = 60 * kNanosPerSecond;
    else if (unit == "h") mul = 3600 * kNanosPerSecond;
    else if (unit.empty()) return fe::Fail(fe::Newf("time: missing unit in duration \"{}\"", orig));
    else return fe::Fail(fe::Newf("time: unknown unit \"{}\" in duration \"{}\"", unit, orig));
    // The division bounds the product in advance: for hours the largest whole number is 2562047.
    if (whole > kLimit / mul) return invalid();
    uint64_t v = whole * mul;
    // The product can reach about 3.6e30, hence 128 bits. For "1.5h", 5 * 3600000000000 / 10 adds
    // 1800000000000.
    if (frac > 0) v += static_cast<uint64_t>(static_cast<unsigned __int128>(frac) * mul / scale);
    // Checking v first keeps kLimit - v from wrapping.
    if (v > kLimit || total > kLimit - v) return invalid();
    total += v;
    s.remove_prefix(u);
  }
  // A total of 2^63 fits only as a negative number, so it is returned before the cast and
  // negation.
  if (total == kLimit) {
    if (!neg) return invalid();
    return std::numeric_limits<int64_t>::min();
  }
  const auto n = static_cast<int64_t>(total);
  return neg ? -n : n;
}

}  // namespace engine::types
