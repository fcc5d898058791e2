// LegacyDec: a signed fixed-point decimal with 18 fractional digits.
//
// The value is held as the scaled integer value x 10^18 ("units" of 10^-18)
// and all arithmetic is exact integer arithmetic on it with a fixed rounding
// rule per operation, so every node computes bit-identical results:
//   Mul, Quo, RoundInt*   round half to even at 18 digits
//   *Truncate, Truncate*  truncate toward zero
//   MulRoundUp            round toward +infinity
//   QuoRoundUp            add one unit when a remainder is left and the
//                         quotient is positive
// Valid range of the scaled integer: +-(2^256 x 10^18 - 1). Results outside
// it throw errors::Panic("Int overflow"); the receiver of a failed *Mut form
// keeps its previous value (an out-of-range value cannot be held). A zero
// divisor throws errors::Panic("division by zero").
//
// LegacyDec is a value type: copies are independent, arithmetic never
// allocates. The operations without Mut leave their operands unchanged; the
// *Mut forms change the receiver and return it. A default-constructed value
// is nil; only IsNil, String, MarshalYAML, BigInt and the marshal/unmarshal
// operations accept it (plus Set and SetInt64, which give it a value); other
// operations throw errors::Panic("nil LegacyDec").
//
// Text (String, JSON): the value with exactly 18 fractional digits, such as
// "-0.500000000000000000". Marshal/Lodex: the scaled integer's decimal text.
#ifndef FRAMEWORK_MATH_LEGACY_DEC_H_
#define FRAMEWORK_MATH_LEGACY_DEC_H_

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
#include "framework/math/int.h"

namespace framework::math {

// Number of fractional digits.
inline constexpr int64_t LegacyPrecision = 18;

extern const errors::Error ErrLegacyEmptyDecimalStr;       // "decimal string cannot be empty"
extern const errors::Error ErrLegacyInvalidDecimalLength;  // "invalid decimal length"
extern const errors::Error ErrLegacyInvalidDecimalStr;     // "invalid decimal string"

class LegacyDec {
 public:
  // 320 bits hold the whole range (about 316 bits).
  using Scaled = FixedInt<5>;

  LegacyDec() = default;  // nil
  // Copies limb by limb, for the reason given in int.h.
  LegacyDec(const LegacyDec& o) noexcept { CopyFrom(o); }
  LegacyDec& operator=(const LegacyDec& o) noexcept {
    CopyFrom(o);
    return *this;
  }

  // ---- queries and copies ----
  bool IsNil() const { return nil_; }
  bool IsZero() const;
  bool IsNegative() const;
  bool IsPositive() const;
  bool Equal(const LegacyDec& o) const;
  bool GT(const LegacyDec& o) const;
  bool GTE(const LegacyDec& o) const;
  bool LT(const LegacyDec& o) const;
  bool LTE(const LegacyDec& o) const;
  bool IsInValidRange() const;
  // True when the value is a whole number.
  bool IsInteger() const;
  // A copy of the scaled integer; nullopt for nil.
  std::optional<::framework::math::BigInt> BigInt() const;
  // The scaled integer itself (a nil value first takes 0). The caller keeps it
  // in range and zero non-negative.
  Scaled& BigIntMut();
  LegacyDec Clone() const { return *this; }
  // Copy o's value into this one (o must not be nil).
  LegacyDec& Set(const LegacyDec& o);
  // This one becomes i.
  LegacyDec& SetInt64(int64_t i);

  // ---- arithmetic ----
  LegacyDec Add(const LegacyDec& o) const;
  LegacyDec& AddMut(const LegacyDec& o);
  LegacyDec Sub(const LegacyDec& o) const;
  LegacyDec& SubMut(const LegacyDec& o);
  LegacyDec Mul(const LegacyDec& o) const;
  LegacyDec& MulMut(const LegacyDec& o);
  LegacyDec MulTruncate(const LegacyDec& o) const;
  LegacyDec& MulTruncateMut(const LegacyDec& o);
  LegacyDec MulRoundUp(const LegacyDec& o) const;
  LegacyDec& MulRoundUpMut(const LegacyDec& o);
  LegacyDec MulInt(const Int& o) const;
  LegacyDec& MulIntMut(const Int& o);
  LegacyDec MulInt64(int64_t o) const;
  LegacyDec& MulInt64Mut(int64_t o);
  LegacyDec Quo(const LegacyDec& o) const;
  LegacyDec& QuoMut(const LegacyDec& o);
  LegacyDec QuoTruncate(const LegacyDec& o) const;
  LegacyDec& QuoTruncateMut(const LegacyDec& o);
  LegacyDec QuoRoundUp(const LegacyDec& o) const;
  LegacyDec& QuoRoundupMut(const LegacyDec& o);
  LegacyDec QuoInt(const Int& o) const;
  LegacyDec& QuoIntMut(const Int& o);
  LegacyDec QuoInt64(int64_t o) const;
  LegacyDec& QuoInt64Mut(int64_t o);
  // Square-and-multiply with MulMut, in a fixed order (results depend on it).
  LegacyDec Power(uint64_t power) const;
  LegacyDec& PowerMut(uint64_t power);
  LegacyDec Neg() const;
  LegacyDec& NegMut();
  LegacyDec Abs() const;
  LegacyDec& AbsMut();

  // Newton's method for the n-th root. Any panic inside ends the computation:
  // the estimate so far is returned with the panic's error, or an error
  // "out of bounds" for a text panic.
  std::pair<LegacyDec, errors::Error> ApproxRoot(uint64_t root) const;
  std::pair<LegacyDec, errors::Error> ApproxSqrt() const { return ApproxRoot(2); }

  // ---- conversions to integers ----
  // Nearest, ties to even. Panic("Int64() out of bound") outside int64.
  int64_t RoundInt64() const;
  // Nearest, ties to even. Panic("NewIntFromBigInt() out of bound") over 256 bits.
  Int RoundInt() const;
  // Toward zero; the failures as above.
  int64_t TruncateInt64() const;
  Int TruncateInt() const;
  LegacyDec TruncateDec() const;
  // Smallest whole value not below this one; Panic("Int overflow") out of range.
  LegacyDec Ceil() const;

  // ---- text and encodings ----
  std::string String() const;
  std::string MarshalYAML() const { return String(); }
  // The String text read as the nearest double; fails only for nil.
  errors::Result<double> Float64() const;
  double MustFloat64() const;
  // A JSON string with the String text; nil gives the JSON string "0".
  core::Bytes MarshalJSON() const;
  // The JSON value must be one string, read with LegacyNewDecFromStr (its
  // error returned unchanged).
  errors::Error UnmarshalJSON(core::BytesView data);
  // The scaled integer's decimal text; "0" for nil.
  core::Bytes Marshal() const;
  core::Bytes MarshalLodex() const { return Marshal(); }
  size_t Size() const;
  // Writes the Marshal text into data; zero or nil write "0". A buffer that is
  // too small gives an error.
  errors::Result<size_t> MarshalTo(std::span<char> data) const;
  errors::Result<size_t> MarshalTo(std::span<uint8_t> data) const;
  // Empty input succeeds and leaves the value as it was; otherwise the Int
  // input syntax as the scaled integer, "decimal out of range" beyond the range.
  errors::Error Unmarshal(core::BytesView data);
  errors::Error UnmarshalLodex(core::BytesView data) { return Unmarshal(data); }

  // Numeric comparison; both sides must be non-nil.
  friend bool operator==(const LegacyDec& a, const LegacyDec& b) { return a.Equal(b); }
  friend bool operator<(const LegacyDec& a, const LegacyDec& b) { return a.LT(b); }
  friend std::ostream& operator<<(std::ostream& os, const LegacyDec& v) { return os << v.String(); }

 private:
  friend class Int;
  friend LegacyDec DecFromScaled(const Scaled& v);

  void CopyFrom(const LegacyDec& o) {
    v_.mag[0] = o.v_.mag[0];
    v_.mag[1] = o.v_.mag[1];
    v_.mag[2] = o.v_.mag[2];
    v_.mag[3] = o.v_.mag[3];
    v_.mag[4] = o.v_.mag[4];
    v_.neg = o.v_.neg;
    nil_ = o.nil_;
  }
  [[noreturn]] static void ThrowNil();
  void RequireValue() const {
    if (nil_) [[unlikely]] ThrowNil();
  }

  Scaled v_;
  bool nil_ = true;
};

// A value holding the scaled integer v (must be in range; for tests and
// neighbouring code that builds values from raw units).
LegacyDec DecFromScaled(const LegacyDec::Scaled& v);

LegacyDec LegacyZeroDec();
LegacyDec LegacyOneDec();
// One unit, 10^-18.
LegacyDec LegacySmallestDec();
LegacyDec LegacyNewDec(int64_t i);
// i x 10^-prec. prec outside 0..18 throws Panic("negative precision <p>") or
// Panic("too much precision, maximum 18, provided <p>").
LegacyDec LegacyNewDecWithPrec(int64_t i, int64_t prec);
// As above; a result outside the valid range throws Panic("Int overflow").
LegacyDec LegacyNewDecFromBigIntWithPrec(const BigInt& i, int64_t prec);
LegacyDec LegacyNewDecFromIntWithPrec(const Int& i, int64_t prec);
// Reads "[-]digits[.digits]" with at most 18 fractional digits.
errors::Result<LegacyDec> LegacyNewDecFromStr(std::string_view str);
// As LegacyNewDecFromStr, throwing Panic(error).
LegacyDec LegacyMustNewDecFromStr(std::string_view str);

}  // namespace framework::math

template <>
struct fmt::formatter<framework::math::LegacyDec> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const framework::math::LegacyDec& v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};

#endif  // FRAMEWORK_MATH_LEGACY_DEC_H_
