// Int: the signed integer of every amount, supply, stake and tally.
//
// The magnitude is limited to 256 bits, so the range is symmetric:
// -(2^256 - 1) .. 2^256 - 1. Results are computed exactly and then
// range-checked: the plain forms throw errors::Panic carrying ErrIntOverflow,
// the Safe forms return the error instead. Int is a value type: copies are
// independent and arithmetic never allocates.
//
// A default-constructed Int is nil (holds no integer). Only IsNil, String,
// BigInt, MarshalYAML and the marshal/unmarshal operations accept a nil Int;
// every other operation throws errors::Panic("nil Int").
//
// Text forms: decimal, "-" for negatives, no leading zeros or plus sign,
// "<nil>" for nil. The input syntax (NewIntFromString, Unmarshal,
// UnmarshalJSON) is wider: optional sign, base prefix 0x/0b/0o or a plain
// leading 0 (octal), single underscores after the prefix and between digits.
#ifndef FRAMEWORK_MATH_INT_H_
#define FRAMEWORK_MATH_INT_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/panic.h"
#include "framework/errors/result.h"
#include "framework/math/fixed_int.h"

namespace framework::math {

class LegacyDec;

// The widest integer the conversion functions take or give (512 bits); wide
// enough to show an out-of-range value.
using BigInt = FixedInt<8>;

// Bit length limit of an Int's magnitude.
inline constexpr size_t kMaxBitLen = 256;

extern const errors::Error ErrIntOverflow;   // "integer overflow"
extern const errors::Error ErrDivideByZero;  // "divide by zero"

class Int {
 public:
  using Magnitude = FixedInt<4>;

  Int() = default;  // nil
  // Copies limb by limb: a block copy of a freshly computed result would read
  // it back with wide loads that defeat store forwarding (several times
  // slower in chained arithmetic such as a = a.Add(b)).
  Int(const Int& o) noexcept { CopyFrom(o); }
  Int& operator=(const Int& o) noexcept {
    CopyFrom(o);
    return *this;
  }

  // ---- queries ----
  bool IsNil() const { return nil_; }
  bool IsZero() const;
  bool IsNegative() const;
  bool IsPositive() const;
  int Sign() const;
  bool Equal(const Int& o) const;
  bool GT(const Int& o) const;
  bool GTE(const Int& o) const;
  bool LT(const Int& o) const;
  bool LTE(const Int& o) const;

  // A copy of the held integer; nullopt for a nil Int.
  std::optional<::framework::math::BigInt> BigInt() const;
  // The held integer itself, for in-place changes (a nil Int first takes 0).
  // The caller keeps the invariant that zero is non-negative.
  Magnitude& BigIntMut();

  // Throws Panic("Int64() out of bound") outside the int64 range.
  int64_t Int64() const;
  bool IsInt64() const;
  // Throws Panic("Uint64() out of bounds") for negatives and values above 2^64-1.
  uint64_t Uint64() const;
  bool IsUint64() const;
  // The same value as a decimal (times 10^18); never out of range.
  LegacyDec ToLegacyDec() const;

  // ---- arithmetic; operands are never changed ----
  Int Add(const Int& o) const;
  Int AddRaw(int64_t o) const;
  errors::Result<Int> SafeAdd(const Int& o) const;
  Int Sub(const Int& o) const;
  Int SubRaw(int64_t o) const;
  errors::Result<Int> SafeSub(const Int& o) const;
  Int Mul(const Int& o) const;
  Int MulRaw(int64_t o) const;
  errors::Result<Int> SafeMul(const Int& o) const;
  // Truncates toward zero; a zero divisor throws Panic("Division by zero").
  Int Quo(const Int& o) const;
  Int QuoRaw(int64_t o) const;
  // A zero divisor gives ErrDivideByZero.
  errors::Result<Int> SafeQuo(const Int& o) const;
  // Euclidean remainder (never negative); a zero divisor throws
  // Panic(ErrDivideByZero).
  Int Mod(const Int& o) const;
  Int ModRaw(int64_t o) const;
  errors::Result<Int> SafeMod(const Int& o) const;
  Int Neg() const;
  Int Abs() const;

  // ---- text and encodings ----
  std::string String() const;
  std::string MarshalYAML() const { return String(); }
  // The decimal text; "0" for a nil Int.
  core::Bytes Marshal() const;
  core::Bytes MarshalLodex() const { return Marshal(); }
  size_t Size() const;
  // Marshal's bytes written into buf: their count, or 0 (the text is never
  // empty) when they do not fit. Leaves the value as it is.
  size_t MarshalInto(std::span<char> buf) const;
  // Writes the decimal text into data (sized with Size()); a nil Int becomes
  // 0 first. A buffer that is too small gives an error.
  errors::Result<size_t> MarshalTo(std::span<char> data);
  errors::Result<size_t> MarshalTo(std::span<uint8_t> data);
  // Empty input succeeds and leaves the value as it was. A value over 256
  // bits gives "integer out of range; got: <bits>, max: 256".
  errors::Error Unmarshal(core::BytesView data);
  errors::Error UnmarshalLodex(core::BytesView data) { return Unmarshal(data); }
  // A JSON string with the decimal text; a nil Int gives "0".
  core::Bytes MarshalJSON() const;
  // Accepts exactly one JSON string holding the input syntax.
  errors::Error UnmarshalJSON(core::BytesView data);

  // Numeric comparison; both sides must be non-nil.
  friend bool operator==(const Int& a, const Int& b) { return a.Equal(b); }
  friend bool operator<(const Int& a, const Int& b) { return a.LT(b); }
  friend std::ostream& operator<<(std::ostream& os, const Int& v) { return os << v.String(); }

 private:
  friend class LegacyDec;
  friend Int NewInt(int64_t);
  friend Int NewIntFromUint64(uint64_t);
  friend Int IntFromMagnitude(const Magnitude&);

  size_t MarshalWideInto(std::span<char> buf) const;

  void CopyFrom(const Int& o) {
    v_.mag[0] = o.v_.mag[0];
    v_.mag[1] = o.v_.mag[1];
    v_.mag[2] = o.v_.mag[2];
    v_.mag[3] = o.v_.mag[3];
    v_.neg = o.v_.neg;
    nil_ = o.nil_;
  }
  [[noreturn]] static void ThrowNil();
  [[noreturn]] static void ThrowOverflow();
  void RequireValue() const {
    if (nil_) [[unlikely]] ThrowNil();
  }

  Magnitude v_;
  bool nil_ = true;
};

namespace int_internal {

// r = a + (negate_b ? -b : b); false when the magnitude leaves 256 bits.
// Written on scalars (no limb loops) so that the compiler keeps the result
// in registers.
inline bool AddSigned(const Int::Magnitude& a, const Int::Magnitude& b, bool negate_b, Int::Magnitude* r) {
  const bool bneg = b.neg != negate_b;
  uint64_t r0, r1, r2, r3;
  bool neg;
  if (a.neg == bneg) {
    uint64_t c0 = __builtin_add_overflow(a.mag[0], b.mag[0], &r0);
    uint64_t t1, t2, t3;
    // Two statements per limb: the second check reads the sum the first one
    // writes, so the two must not be operands of one expression (whose order
    // is unspecified).
    uint64_t c1 = __builtin_add_overflow(a.mag[1], b.mag[1], &t1);
    c1 |= __builtin_add_overflow(t1, c0, &r1);
    uint64_t c2 = __builtin_add_overflow(a.mag[2], b.mag[2], &t2);
    c2 |= __builtin_add_overflow(t2, c1, &r2);
    uint64_t c3 = __builtin_add_overflow(a.mag[3], b.mag[3], &t3);
    c3 |= __builtin_add_overflow(t3, c2, &r3);
    if (c3 != 0) return false;
    neg = a.neg;
  } else {
    uint64_t t1, t2, t3;
    uint64_t c0 = __builtin_sub_overflow(a.mag[0], b.mag[0], &r0);
    uint64_t c1 = __builtin_sub_overflow(a.mag[1], b.mag[1], &t1);
    c1 |= __builtin_sub_overflow(t1, c0, &r1);
    uint64_t c2 = __builtin_sub_overflow(a.mag[2], b.mag[2], &t2);
    c2 |= __builtin_sub_overflow(t2, c1, &r2);
    uint64_t c3 = __builtin_sub_overflow(a.mag[3], b.mag[3], &t3);
    c3 |= __builtin_sub_overflow(t3, c2, &r3);
    if (c3 != 0) {
      // |b| > |a|: the magnitude is the two's complement of the difference.
      r0 = ~r0;
      r1 = ~r1;
      r2 = ~r2;
      r3 = ~r3;
      uint64_t k0 = __builtin_add_overflow(r0, uint64_t{1}, &r0);
      uint64_t k1 = __builtin_add_overflow(r1, k0, &r1);
      uint64_t k2 = __builtin_add_overflow(r2, k1, &r2);
      r3 += k2;
      neg = bneg;
    } else {
      neg = a.neg && (r0 | r1 | r2 | r3) != 0;
    }
  }
  Int::Magnitude m;
  m.mag = {r0, r1, r2, r3};
  m.neg = neg;
  *r = m;
  return true;
}

}  // namespace int_internal

// Addition and subtraction are inline: they are the hot path of amounts.
inline Int Int::Add(const Int& o) const {
  RequireValue();
  o.RequireValue();
  Int r;
  if (!int_internal::AddSigned(v_, o.v_, false, &r.v_)) [[unlikely]] ThrowOverflow();
  r.nil_ = false;
  return r;
}

inline Int Int::Sub(const Int& o) const {
  RequireValue();
  o.RequireValue();
  Int r;
  if (!int_internal::AddSigned(v_, o.v_, true, &r.v_)) [[unlikely]] ThrowOverflow();
  r.nil_ = false;
  return r;
}

Int NewInt(int64_t v);
Int NewIntFromUint64(uint64_t v);
// A held copy of v (internal helper for the decimal type and tests).
Int IntFromMagnitude(const Int::Magnitude& v);
// nullopt gives a nil Int; more than 256 bits throws
// Panic("NewIntFromBigInt() out of bound").
Int NewIntFromBigInt(const std::optional<BigInt>& v);
template <size_t N>
Int NewIntFromBigInt(const FixedInt<N>& v) {
  auto r = v.template Resize<4>();
  if (!r) throw errors::Panic(std::string("NewIntFromBigInt() out of bound"));
  return IntFromMagnitude(*r);
}
// (value, true), or (nil Int, false) for malformed text or more than 256 bits.
std::pair<Int, bool> NewIntFromString(std::string_view s);
Int ZeroInt();
Int OneInt();
// A copy of the smaller (larger) one; the first when equal.
Int MinInt(const Int& a, const Int& b);
Int MaxInt(const Int& a, const Int& b);

}  // namespace framework::math

template <>
struct fmt::formatter<framework::math::Int> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const framework::math::Int& v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};

// Int::ToLegacyDec returns a LegacyDec, so including either header gives both.
#include "framework/math/legacy_dec.h"

#endif  // FRAMEWORK_MATH_INT_H_
