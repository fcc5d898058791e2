// Fixed-width integers on 64-bit limbs: the storage and the arithmetic
// kernels under Int and LegacyDec.
//
// The limb kernels work on little-endian arrays of uint64_t and never
// allocate; results are exact as long as the caller gives them the widths
// stated per function. FixedInt<N> is a sign-magnitude value of N limbs
// (magnitude below 2^(64N)); zero is always non-negative.
#ifndef FRAMEWORK_MATH_FIXED_INT_H_
#define FRAMEWORK_MATH_FIXED_INT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The carry and borrow chains use the compilers' own builtins rather than
// <immintrin.h>: that header is some 50,000 lines, and this one is in
// nearly every file of the framework.
#if defined(__x86_64__) && defined(__clang__)
#define QV_ADDCARRY_U64 __builtin_ia32_addcarryx_u64
#define QV_SUBBORROW_U64 __builtin_ia32_subborrow_u64
#elif defined(__x86_64__)
#define QV_ADDCARRY_U64 __builtin_ia32_addcarryx_u64
#define QV_SUBBORROW_U64 __builtin_ia32_sbb_u64
#endif

namespace framework::math {

using u128 = unsigned __int128;

namespace limbs {

// r = a + b over n limbs; returns the carry out. r may alias a or b.
inline uint64_t Add(uint64_t* r, const uint64_t* a, const uint64_t* b, size_t n) {
#if defined(__x86_64__)
  unsigned char c = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned long long t;
    c = QV_ADDCARRY_U64(c, a[i], b[i], &t);
    r[i] = t;
  }
  return c;
#else
  uint64_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t s;
    uint64_t c1 = __builtin_add_overflow(a[i], b[i], &s);
    uint64_t c2 = __builtin_add_overflow(s, c, &s);
    r[i] = s;
    c = c1 | c2;
  }
  return c;
#endif
}

// r = a - b over n limbs; returns the borrow out. r may alias a or b.
inline uint64_t Sub(uint64_t* r, const uint64_t* a, const uint64_t* b, size_t n) {
#if defined(__x86_64__)
  unsigned char c = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned long long t;
    c = QV_SUBBORROW_U64(c, a[i], b[i], &t);
    r[i] = t;
  }
  return c;
#else
  uint64_t borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t d;
    uint64_t b1 = __builtin_sub_overflow(a[i], b[i], &d);
    uint64_t b2 = __builtin_sub_overflow(d, borrow, &d);
    r[i] = d;
    borrow = b1 | b2;
  }
  return borrow;
#endif
}

// Adds the small value v into a (n limbs); returns the carry out.
inline uint64_t AddSmall(uint64_t* a, size_t n, uint64_t v) {
  for (size_t i = 0; i < n && v != 0; ++i) {
    a[i] += v;
    v = a[i] < v ? 1 : 0;
  }
  return v;
}

// Three-way comparison of two n-limb magnitudes.
inline int Cmp(const uint64_t* a, const uint64_t* b, size_t n) {
  for (size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// The number of limbs up to and including the highest non-zero one.
inline size_t Used(const uint64_t* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

inline bool IsZero(const uint64_t* a, size_t n) { return Used(a, n) == 0; }

// Position of the highest set bit counted from 1; 0 for zero.
inline size_t BitLen(const uint64_t* a, size_t n) {
  size_t u = Used(a, n);
  if (u == 0) return 0;
  return (u - 1) * 64 + (64 - static_cast<size_t>(__builtin_clzll(a[u - 1])));
}

// r[0..n) = a[0..n) * m + add; returns the carry limb. r may alias a.
inline uint64_t MulSmall(uint64_t* r, const uint64_t* a, size_t n, uint64_t m, uint64_t add = 0) {
  uint64_t c = add;
  for (size_t i = 0; i < n; ++i) {
    u128 t = static_cast<u128>(a[i]) * m + c;
    r[i] = static_cast<uint64_t>(t);
    c = static_cast<uint64_t>(t >> 64);
  }
  return c;
}

// r[0..na+nb) = a * b. r must not alias a or b.
inline void Mul(uint64_t* r, const uint64_t* a, size_t na, const uint64_t* b, size_t nb) {
  std::fill(r, r + na + nb, uint64_t{0});
  for (size_t j = 0; j < nb; ++j) {
    uint64_t bj = b[j];
    if (bj == 0) continue;
    uint64_t c = 0;
    for (size_t i = 0; i < na; ++i) {
      u128 t = static_cast<u128>(a[i]) * bj + r[i + j] + c;
      r[i + j] = static_cast<uint64_t>(t);
      c = static_cast<uint64_t>(t >> 64);
    }
    r[na + j] = c;
  }
}

// (hi:lo) / d with its remainder; requires hi < d (the quotient fits).
inline uint64_t Div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  *rem = r;
  return q;
#else
  u128 n = (static_cast<u128>(hi) << 64) | lo;
  *rem = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#endif
}

// q[0..n) = a / d, returns a % d. d must be non-zero; q may alias a.
inline uint64_t DivSmall(uint64_t* q, const uint64_t* a, size_t n, uint64_t d) {
  uint64_t r = 0;
  for (size_t i = n; i-- > 0;) q[i] = Div128(r, a[i], d, &r);
  return r;
}

// Long division: q[0..na) = a / b and r[0..nb) = a % b. b must be non-zero;
// q and r must not alias a or b. At most kMaxDivLimbs limbs on either side.
inline constexpr size_t kMaxDivLimbs = 32;
void DivMod(uint64_t* q, uint64_t* r, const uint64_t* a, size_t na, const uint64_t* b, size_t nb);

// Decimal digits of the magnitude (no sign); "0" for zero. n <= kMaxDivLimbs.
std::string ToDecimal(const uint64_t* a, size_t n);
// Appends the decimal digits to out; returns the number of digits.
size_t AppendDecimal(std::string* out, const uint64_t* a, size_t n);

// Outcome of reading an integer text into a fixed number of limbs.
enum class ParseStatus { kOk, kSyntax, kTooWide };

// Reads the integer input syntax: an optional '+' or '-', then a base prefix
// (0x/0X hexadecimal, 0b/0B binary, 0o/0O or a plain leading 0 octal,
// otherwise decimal), with single underscores allowed between the prefix and
// a digit and between digits; the whole text must be consumed. The magnitude
// goes to out[0..cap); kTooWide when it does not fit (out is then garbage).
// *neg is set for a negative non-zero value.
ParseStatus ParsePrefixed(std::string_view text, uint64_t* out, size_t cap, bool* neg);

// Reads an optional '+' or '-' followed by decimal digits only (no
// underscores), the whole text.
ParseStatus ParseDecimal(std::string_view text, uint64_t* out, size_t cap, bool* neg);

// The exact bit length of the magnitude of a syntactically valid prefixed
// integer text, however long. Allocates; meant for error reports.
size_t PrefixedBitLen(std::string_view text);

}  // namespace limbs

// A signed integer of N 64-bit limbs in sign-magnitude form.
template <size_t N>
struct FixedInt {
  static_assert(N >= 1 && N <= limbs::kMaxDivLimbs);
  std::array<uint64_t, N> mag{};
  bool neg = false;  // never set for zero

  FixedInt() = default;
  static FixedInt FromInt64(int64_t v) {
    FixedInt r;
    r.neg = v < 0;
    r.mag[0] = v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return r;
  }
  static FixedInt FromUint64(uint64_t v) {
    FixedInt r;
    r.mag[0] = v;
    return r;
  }
  // Reads an optional sign and decimal digits; nullopt when malformed or too wide.
  static std::optional<FixedInt> FromDecimal(std::string_view text) {
    FixedInt r;
    if (limbs::ParseDecimal(text, r.mag.data(), N, &r.neg) != limbs::ParseStatus::kOk) return std::nullopt;
    return r;
  }
  // Widens or narrows; nullopt when the magnitude does not fit in M limbs.
  template <size_t M>
  std::optional<FixedInt<M>> Resize() const {
    FixedInt<M> r;
    if (limbs::Used(mag.data(), N) > M) return std::nullopt;
    std::copy_n(mag.begin(), std::min(N, M), r.mag.begin());
    r.neg = neg;
    return r;
  }

  bool IsZero() const { return limbs::IsZero(mag.data(), N); }
  int Sign() const { return IsZero() ? 0 : (neg ? -1 : 1); }
  size_t BitLen() const { return limbs::BitLen(mag.data(), N); }
  // Decimal text with a leading '-' for negative values.
  std::string String() const {
    std::string s;
    if (neg) s.push_back('-');
    limbs::AppendDecimal(&s, mag.data(), N);
    return s;
  }

  friend bool operator==(const FixedInt& a, const FixedInt& b) { return a.neg == b.neg && a.mag == b.mag; }
};

}  // namespace framework::math

#endif  // FRAMEWORK_MATH_FIXED_INT_H_
