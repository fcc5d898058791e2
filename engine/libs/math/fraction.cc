/*
 * Parses fractions and does small-integer arithmetic with overflow checks. A parse tests for a
 * single slash, then the numerator, the denominator, a zero denominator and last the int64 limit,
 * so text that breaks several rules gets the error of the first. The int32 helpers throw a Panic,
 * while the uint8 conversion returns its error.
 */
#include "engine/libs/math/fraction.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::libs::math {

namespace fe = framework::errors;

const fe::Error ErrOverflowInt32 = fe::New("int32 overflow");
const fe::Error ErrOverflowUint8 = fe::New("uint8 overflow");

// Nothing is reduced: {2, 6} prints as "2/6".
std::string Fraction::String() const { return fmt::format("{}/{}", Numerator, Denominator); }

namespace {

// strconv-style unsigned parsing: digits only.
fe::Result<uint64_t> ParseUint(std::string_view s) {
  auto syntax = [&] { return fe::Newf("parsing {}: invalid syntax", framework::core::QuoteJSONString(s)); };
  if (s.empty()) return fe::Fail(syntax());
  // from_chars stops at the first character it can't use, so "3x" would yield 3; checking every
  // character first turns it into a syntax error.
  for (char c : s) {
    if (c < '0' || c > '9') return fe::Fail(syntax());
  }
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return fe::Fail(fe::Newf("parsing {}: value out of range", framework::core::QuoteJSONString(s)));
  }
  if (ec != std::errc() || p != s.data() + s.size()) return fe::Fail(syntax());
  return v;
}

}  // namespace

fe::Result<Fraction> ParseFraction(std::string_view text) {
  const size_t slash = text.find('/');
  // The second search starts just after the first slash. For "2/3/4" the first is at 1 and the
  // next at 3, so the text is refused.
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
    return fe::Fail(fe::New(R"(incorrect formatting: should have a single slash i.e. "1/3")"));
  }
  auto num = ParseUint(text.substr(0, slash));
  if (!num) return fe::Fail(fe::WithCause("incorrect formatting, err: " + num.error().Message(), num.error()));
  auto den = ParseUint(text.substr(slash + 1));
  if (!den) return fe::Fail(fe::WithCause("incorrect formatting, err: " + den.error().Message(), den.error()));
  if (*den == 0) return fe::Fail(fe::New("denominator can't be 0"));
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The limit itself passes; 9223372036854775808 parses as a uint64 but is refused here.
  if (*num > kMax || *den > kMax) {
    return fe::Fail(fe::Newf("value overflow, numerator and denominator must be less than {}", kMax));
  }
  return Fraction{*num, *den};
}

int32_t SafeAddInt32(int32_t a, int32_t b) {
  int32_t r;
  // The builtin reports whether the exact sum fits, without the undefined behaviour of a plain
  // signed overflow.
  if (__builtin_add_overflow(a, b, &r)) throw fe::Panic(ErrOverflowInt32);
  return r;
}

int32_t SafeSubInt32(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw fe::Panic(ErrOverflowInt32);
  return r;
}

int32_t SafeConvertInt32(int64_t a) {
  // The comparison is made in 64 bits, before the narrowing cast could drop high bits.
  if (a > std::numeric_limits<int32_t>::max() || a < std::numeric_limits<int32_t>::min()) {
    throw fe::Panic(ErrOverflowInt32);
  }
  return static_cast<int32_t>(a);
}

fe::Result<uint8_t> SafeConvertUint8(int64_t a) {
  if (a < 0 || a > 255) return fe::Fail(ErrOverflowUint8);
  return static_cast<uint8_t>(a);
}

}  // namespace engine::libs::math
