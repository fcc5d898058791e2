#include "engine/libs/pubsub/query/syntax/number.h"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <cstring>

namespace engine::libs::pubsub::query::syntax {

struct Float::Big {
  mpfr_t v;
  explicit Big(mpfr_prec_t prec) { mpfr_init2(v, prec); }
  ~Big() { mpfr_clear(v); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return !s.empty();
}

// Digits to int64; false when the value does not fit.
bool ToInt64(std::string_view digits, int64_t* out) {
  uint64_t v = 0;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = static_cast<int64_t>(v);
  return true;
}

// mpfr_strtofr wants a terminated string; texts are short in practice.
template <typename F>
auto WithCString(std::string_view s, F&& f) {
  char small[64];
  if (s.size() < sizeof small) {
    std::memcpy(small, s.data(), s.size());
    small[s.size()] = '\0';
    return f(static_cast<const char*>(small));
  }
  std::string copy(s);
  return f(copy.c_str());
}

// Reads decimal text into x (whose precision is set), rounding to nearest
// with ties to even. False unless the whole text was read and is finite.
bool ReadDecimal(mpfr_ptr x, std::string_view text) {
  return WithCString(text, [&](const char* c) {
    char* end = nullptr;
    mpfr_strtofr(x, c, &end, 10, MPFR_RNDN);
    return end == c + text.size() && mpfr_number_p(x);
  });
}

// Reads a digit string exactly: 4 bits a digit is more than any integer of
// that many digits needs. Returns the integer's bit length.
mpfr_prec_t ReadInteger(mpfr_ptr x, std::string_view digits) {
  mpfr_set_prec(x, std::max<mpfr_prec_t>(64, static_cast<mpfr_prec_t>(digits.size()) * 4));
  ReadDecimal(x, digits);
  return mpfr_zero_p(x) ? 1 : mpfr_get_exp(x);
}

// The number part of an event value, read in one pass.
struct ValueText {
  enum Kind {
    kNone,     // no leading digits (signed values included)
    kInteger,  // the whole value is digits: read exactly
    kDecimal,  // the leading digits, with a point and digits after it: 125 bits
  } kind = kNone;
  std::string_view text;
  bool fits = false;  // the value is a whole number that fits an int64: small
  int64_t small = 0;
};

ValueText ClassifyValue(std::string_view v) {
  ValueText t;
  // A sign is no digit, so a signed value has no leading number at all.
  size_t n = 0;
  uint64_t acc = 0;
  bool fits = true;
  while (n < v.size() && IsDigit(v[n])) {
    uint64_t d = static_cast<uint64_t>(v[n] - '0');
    if (fits && acc > (static_cast<uint64_t>(INT64_MAX) - d) / 10) fits = false;
    acc = acc * 10 + d;
    ++n;
  }
  if (n == 0) return t;
  t.kind = n == v.size() ? ValueText::kInteger : ValueText::kDecimal;
  t.text = v.substr(0, n);
  t.fits = fits;
  t.small = static_cast<int64_t>(acc);
  if (n + 1 < v.size() && v[n] == '.' && IsDigit(v[n + 1])) {
    size_t m = n + 1;
    bool zeros = true;
    for (; m < v.size() && IsDigit(v[m]); ++m) zeros &= v[m] == '0';
    t.text = v.substr(0, m);
    // "3.0" is exactly 3; any other fraction needs the binary form.
    t.fits = fits && zeros;
  }
  return t;
}

int Sign(int c) { return (c > 0) - (c < 0); }

int CmpSmall(int64_t a, int64_t b) { return (a > b) - (a < b); }

// Per-thread working value for event values that do not fit an int64.
struct Scratch {
  mpfr_t v;
  Scratch() { mpfr_init2(v, kDecimalPrecision); }
  ~Scratch() { mpfr_clear(v); }
};

}  // namespace

std::optional<Float> Float::FromArgText(std::string_view text) {
  Float f;
  if (AllDigits(text)) {
    if (ToInt64(text, &f.small_)) return f;
    auto big = std::make_shared<Big>(64);
    mpfr_prec_t bits = ReadInteger(big->v, text);
    f.precision_ = static_cast<int>(std::max<mpfr_prec_t>(64, bits));
    mpfr_prec_round(big->v, f.precision_, MPFR_RNDN);  // exact: the value has that many bits
    f.big_ = std::move(big);
    return f;
  }
  // MPFR would skip leading white space; a number begins with its sign,
  // a digit or the point.
  if (text.empty() || !(IsDigit(text[0]) || text[0] == '.' || text[0] == '+' || text[0] == '-')) {
    return std::nullopt;
  }
  auto big = std::make_shared<Big>(kDecimalPrecision);
  if (!ReadDecimal(big->v, text)) return std::nullopt;
  f.precision_ = kDecimalPrecision;
  f.big_ = std::move(big);
  return f;
}

std::optional<Float> Float::FromEventValue(std::string_view value) {
  ValueText t = ClassifyValue(value);
  if (t.kind == ValueText::kNone) return std::nullopt;
  if (t.kind == ValueText::kInteger) return FromArgText(t.text);
  Float f;
  f.precision_ = kDecimalPrecision;
  if (t.fits) {
    f.small_ = t.small;  // exact at any precision of at least 64 bits
    return f;
  }
  auto big = std::make_shared<Big>(kDecimalPrecision);
  ReadDecimal(big->v, t.text);
  f.big_ = std::move(big);
  return f;
}

std::optional<int> Float::CompareEventValue(std::string_view value) const {
  ValueText t = ClassifyValue(value);
  if (t.kind == ValueText::kNone) return std::nullopt;
  if (t.fits) {
    // Whole values and leading whole numbers that fit: exact either way.
    if (!big_) return CmpSmall(t.small, small_);
    return -Sign(mpfr_cmp_si(big_->v, t.small));
  }
  thread_local Scratch scratch;
  if (t.kind == ValueText::kInteger) {
    ReadInteger(scratch.v, t.text);
  } else {
    mpfr_set_prec(scratch.v, kDecimalPrecision);
    ReadDecimal(scratch.v, t.text);
  }
  if (!big_) return Sign(mpfr_cmp_si(scratch.v, small_));
  return Sign(mpfr_cmp(scratch.v, big_->v));
}

Float Float::FromInt64(int64_t v) {
  Float f;
  f.small_ = v;
  return f;
}

std::optional<Float> Float::FromIntegerText(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits)) return std::nullopt;
  Float f;
  int64_t v = 0;
  if (ToInt64(digits, &v)) {
    f.small_ = negative ? -v : v;
    return f;
  }
  if (negative && digits == "9223372036854775808") {
    f.small_ = INT64_MIN;
    return f;
  }
  auto big = std::make_shared<Big>(64);
  mpfr_prec_t bits = ReadInteger(big->v, digits);
  f.precision_ = static_cast<int>(std::max<mpfr_prec_t>(64, bits));
  mpfr_prec_round(big->v, f.precision_, MPFR_RNDN);  // exact: the value has that many bits
  if (negative) mpfr_neg(big->v, big->v, MPFR_RNDN);
  f.big_ = std::move(big);
  return f;
}

int64_t Float::TruncInt64() const {
  if (!big_) return small_;
  // Saturates at the limits (long is 64 bits on the platforms we build for).
  static_assert(sizeof(long) == sizeof(int64_t));
  return static_cast<int64_t>(mpfr_get_si(big_->v, MPFR_RNDZ));
}

int Float::Precision() const { return precision_; }

Float::Exact Float::ToExact() const {
  mpfr_t x;
  mpfr_init2(x, precision_);
  if (big_) {
    mpfr_set(x, big_->v, MPFR_RNDN);
  } else {
    mpfr_set_si(x, small_, MPFR_RNDN);
  }
  Exact out;
  if (mpfr_zero_p(x)) {
    out.mantissa = "0";
  } else {
    mpz_t z;
    mpz_init(z);
    out.exponent = mpfr_get_z_2exp(z, x);
    // Drop padding zeros below the precision's last bit.
    long extra = static_cast<long>(mpz_sizeinbase(z, 2)) - precision_;
    if (extra > 0) {
      mpz_fdiv_q_2exp(z, z, static_cast<mp_bitcnt_t>(extra));
      out.exponent += extra;
    }
    char* s = mpz_get_str(nullptr, 10, z);
    out.mantissa = s;
    void (*free_fn)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_fn);
    free_fn(s, std::strlen(s) + 1);
    mpz_clear(z);
  }
  mpfr_clear(x);
  return out;
}

int Compare(const Float& a, const Float& b) {
  if (!a.big_ && !b.big_) return CmpSmall(a.small_, b.small_);
  if (!b.big_) return Sign(mpfr_cmp_si(a.big_->v, b.small_));
  if (!a.big_) return -Sign(mpfr_cmp_si(b.big_->v, a.small_));
  return Sign(mpfr_cmp(a.big_->v, b.big_->v));
}

}  // namespace engine::libs::pubsub::query::syntax
