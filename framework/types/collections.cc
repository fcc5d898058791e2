/*
 * Converts integer and time values between their stored, JSON and in-memory forms, and slices
 * fields out of raw keys. Time keys use one fixed-width text: encoding formats the UTC instant,
 * and decoding checks the buffer size before the strict text parser reads it. Time JSON takes a
 * separate RFC 3339 path. Malformed input comes back as an error result, while a key too short for
 * the requested slice panics.
 */
#include "framework/types/collections.h"

#include <algorithm>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace framework::types {

const GenericAddressKey<AccAddress> AccAddressKey(&AccAddressFromBech32, "sdk.AccAddress");
const IntValueCodec IntValue;
const TimeKeyCodec TimeKey;

errors::Result<math::Int> IntValueCodec::Decode(core::BytesView b) const {
  math::Int v;
  if (auto err = v.Unmarshal(b)) return errors::Fail(err);
  return v;
}

errors::Result<math::Int> IntValueCodec::DecodeJSON(std::string_view json) const {
  math::Int v;
  if (auto err = v.UnmarshalJSON(json)) return errors::Fail(err);
  return v;
}

// Zero padding fixes the width of each field, so bytes compare by year first and nanosecond last;
// 9 ns becomes .000000009.
std::string FormatTimeString(const Time& t) {
  Time::Civil c = t.UTC().ToCivil();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, c.nanosecond);
}

Time ParseTime(const Time& t) { return t.UTC(); }

errors::Result<Time> ParseTime(std::string_view s) {
  // Serves as a template: its digits mark where a digit is required, its other characters must
  // match literally, and error messages quote it.
  static constexpr std::string_view kLayout = "2006-01-02T15:04:05.000000000";
  auto fail = [&](std::string_view why) {
    return errors::Fail(errors::Newf("parsing time \"{}\" as \"{}\": {}", s, kLayout, why));
  };
  // Must come first, since the loop and num index s without bounds checks.
  if (s.size() != kTimeSize) return fail("cannot parse");
  // Digit positions of the layout; everything else must match it exactly.
  for (size_t i = 0; i < kTimeSize; ++i) {
    bool digit = kLayout[i] >= '0' && kLayout[i] <= '9';
    if (digit ? (s[i] < '0' || s[i] > '9') : s[i] != kLayout[i]) return fail("cannot parse");
  }
  // Relies on the loop above having proved these positions are digits; num(20, 9) on 000000009
  // gives 9.
  auto num = [&](size_t pos, size_t n) {
    int64_t v = 0;
    for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int64_t y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (mo < 1 || mo > 12) return fail("month out of range");
  // Runs after the month check, so DaysIn sees only 1 to 12; 2024-02-30 fails here because that
  // February has 29 days.
  if (d < 1 || d > DaysIn(static_cast<int>(y), static_cast<int>(mo))) return fail("day out of range");
  if (h > 23) return fail("hour out of range");
  if (mi > 59) return fail("minute out of range");
  if (se > 59) return fail("second out of range");
  return Time::Date(y, static_cast<int>(mo), static_cast<int>(d), static_cast<int>(h), static_cast<int>(mi),
                    static_cast<int>(se), num(20, 9));
}

errors::Result<std::pair<size_t, Time>> TimeKeyCodec::Decode(core::BytesView b) const {
  if (b.size() != kTimeSize) return errors::Fail(errors::New("invalid time buffer size"));
  auto t = ParseTime(b);
  if (!t) return errors::Fail(t.error());
  return std::pair<size_t, Time>(kTimeSize, *t);
}

errors::Result<std::pair<size_t, Time>> TimeKeyCodec::DecodeNonTerminal(core::BytesView b) const {
  if (b.size() < kTimeSize) {
    return errors::Fail(errors::Newf("invalid time buffer size, wanted: {} at least, got: {}", kTimeSize, b.size()));
  }
  return Decode(b.substr(0, kTimeSize));
}

errors::Result<size_t> TimeKeyCodec::Encode(std::span<char> buf, const Time& t) const {
  std::string s = FormatTimeString(t);
  size_t n = std::min(buf.size(), s.size());
  std::copy_n(s.begin(), n, buf.begin());
  return n;
}

errors::Result<std::string> TimeKeyCodec::EncodeJSON(const Time& t) const {
  return core::QuoteJSONString(t.FormatRFC3339Nano());
}

errors::Result<Time> TimeKeyCodec::DecodeJSON(std::string_view json) const {
  auto r = core::ReadJSONString(json);
  if (!r) return errors::Fail(r.error());
  // JSON null arrives as a success without a value, not as an error.
  if (!r->has_value()) return Time();
  return ParseRFC3339(**r);
}

std::pair<core::BytesView, int64_t> ParseLengthPrefixedBytes(core::BytesView key, size_t start, size_t length) {
  // Written without start + length overflowing.
  if (start > key.size() || length > key.size() - start) {
    throw errors::Panic(fmt::format("expected key of length at least {}, got {}", start + length, key.size()));
  }
  // Subtracting after the cast keeps the arithmetic signed, so an empty slice at 0 gives index -1.
  // The returned view points into key's storage.
  return {key.substr(start, length), static_cast<int64_t>(start + length) - 1};
}

void LogDeferred(core::Logger& logger, const std::function<errors::Error()>& op) {
  // The caller gets no sign of the failure; the log line is its only trace.
  if (auto err = op()) logger.Error(err.Message());
}

}  // namespace framework::types
