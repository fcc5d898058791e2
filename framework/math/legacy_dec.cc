/*
 * Implements a signed decimal with 18 fractional digits, held as a sign and a five-limb magnitude
 * equal to the value times 10^18. Multiplication and division build a wide result in a local limb
 * array, remove surplus scale with the rounding they want, and hand it to Store, which checks the
 * range and writes v_. The Mut methods change the object and return it; their plain counterparts
 * copy first and then call them. Arithmetic reports overflow and division by zero by throwing
 * errors::Panic, while the parsers return errors. Methods that need a number call RequireValue
 * before they use v_.
 */
#include "framework/math/legacy_dec.h"

#include <charconv>
#include <cstring>

#include "framework/math/json_string.h"

namespace framework::math {

const errors::Error ErrLegacyEmptyDecimalStr = errors::New("decimal string cannot be empty");
const errors::Error ErrLegacyInvalidDecimalLength = errors::New("invalid decimal length");
const errors::Error ErrLegacyInvalidDecimalStr = errors::New("invalid decimal string");

namespace {

using Scaled = LegacyDec::Scaled;
// Five 64-bit limbs give 320 bits; 2^256 * 10^18 needs about 316, so a valid magnitude fits with a
// little room.
constexpr size_t kL = 5;
constexpr uint64_t kPrecision = 1000000000000000000ull;  // 10^18, one whole
constexpr uint64_t kHalf = kPrecision / 2;
// 10^36 as two limbs.
constexpr u128 kSquared = static_cast<u128>(kPrecision) * kPrecision;
constexpr uint64_t kSquaredLimbs[2] = {static_cast<uint64_t>(kSquared), static_cast<uint64_t>(kSquared >> 64)};

// The valid range is |scaled| <= 2^256 * 10^18 - 1: limbs 0..3 free and the
// top limb below 10^18.
inline bool InRange(const uint64_t* m, size_t n) {
  size_t u = limbs::Used(m, n);
  // Limb 4 has weight 2^256, so a top limb below 10^18 is exactly the bound. Any used limb beyond
  // it is out of range, which lets callers pass arrays wider than kL.
  return u < kL || (u == kL && m[kL - 1] < kPrecision);
}

[[noreturn]] void Overflow() { throw errors::Panic(std::string("Int overflow")); }
[[noreturn]] void DivisionByZero() { throw errors::Panic(std::string("division by zero")); }

// Stores a wide magnitude with its sign, or panics when out of range.
inline void Store(Scaled* dst, const uint64_t* m, size_t n, bool neg) {
  // The check comes before the first write, so dst keeps its old value when Overflow throws. m
  // must not point into dst->mag, because the fill would wipe it before the copy.
  if (!InRange(m, n)) Overflow();
  std::fill(dst->mag.begin(), dst->mag.end(), uint64_t{0});
  std::copy_n(m, std::min(n, kL), dst->mag.begin());
  // Zero is stored without a sign. Equal, IsNegative and CmpSigned rely on this, as a negative
  // zero would compare below a plain one.
  dst->neg = neg && !dst->IsZero();
}

// Removes 18 digits from m (n limbs, in place) rounding half to even.
inline void ChopRound(uint64_t* m, size_t n) {
  uint64_t r = limbs::DivSmall(m, m, n, kPrecision);
  // A remainder of exactly half goes to the even neighbour: 2 and a half stays 2, 3 and a half
  // becomes 4. The carry of AddSmall can be ignored because the division has just made room at the
  // top.
  if (r > kHalf || (r == kHalf && (m[0] & 1) != 0)) limbs::AddSmall(m, n, 1);
}

// Removes 18 digits rounding the magnitude up when neg is false (toward
// +infinity for the signed value; truncation is upward for negatives).
inline void ChopRoundUp(uint64_t* m, size_t n, bool neg) {
  uint64_t r = limbs::DivSmall(m, m, n, kPrecision);
  if (!neg && r != 0) limbs::AddSmall(m, n, 1);
}

inline int CmpSigned(const Scaled& a, const Scaled& b) {
  // With equal signs the magnitudes decide, and the order flips for negatives: for -2 and -3 the
  // magnitude comparison says less, so the result is greater.
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  int c = limbs::Cmp(a.mag.data(), b.mag.data(), kL);
  return a.neg ? -c : c;
}

// 10^(18 - prec), checking prec.
uint64_t PrecisionMultiplier(int64_t prec) {
  // The accepted range 0..LegacyPrecision keeps the multiplier at 10^18 or less, which fits in 64
  // bits. A prec of 2 gives 10^16.
  if (prec < 0) throw errors::Panic(fmt::format("negative precision {}", prec));
  if (prec > LegacyPrecision) {
    throw errors::Panic(fmt::format("too much precision, maximum {}, provided {}", LegacyPrecision, prec));
  }
  uint64_t m = 1;
  for (int64_t i = prec; i < LegacyPrecision; ++i) m *= 10;
  return m;
}

std::string ParseError(std::string_view text) { return fmt::format("invalid integer text \"{}\"", text); }

}  // namespace

void LegacyDec::ThrowNil() { throw errors::Panic(std::string("nil LegacyDec")); }

// Goes through Store, so a Scaled from any source is range-checked and loses a sign on zero before
// it becomes a decimal.
LegacyDec DecFromScaled(const Scaled& v) {
  LegacyDec d;
  Store(&d.v_, v.mag.data(), kL, v.neg);
  d.nil_ = false;
  return d;
}

LegacyDec LegacyZeroDec() { return DecFromScaled(Scaled()); }
LegacyDec LegacyOneDec() { return LegacyNewDec(1); }
LegacyDec LegacySmallestDec() { return DecFromScaled(Scaled::FromUint64(1)); }
LegacyDec LegacyNewDec(int64_t i) { return LegacyNewDecWithPrec(i, 0); }

// Reads i as having prec fractional digits: (25, 1) becomes 25 * 10^17, which is 2.5. The product
// stays below 2^123, so the limb returned by MulSmall is the only extra one needed.
LegacyDec LegacyNewDecWithPrec(int64_t i, int64_t prec) {
  uint64_t m = PrecisionMultiplier(prec);
  Scaled s = Scaled::FromInt64(i);
  s.mag[1] = limbs::MulSmall(s.mag.data(), s.mag.data(), 1, m);
  return DecFromScaled(s);
}

// Eight limbs times one need nine, so the product is formed in full and Store then panics if it is
// too large for a decimal.
LegacyDec LegacyNewDecFromBigIntWithPrec(const BigInt& i, int64_t prec) {
  uint64_t m = PrecisionMultiplier(prec);
  uint64_t w[9];
  w[8] = limbs::MulSmall(w, i.mag.data(), 8, m);
  Scaled v;
  Store(&v, w, 9, i.neg);
  return DecFromScaled(v);
}

LegacyDec LegacyNewDecFromIntWithPrec(const Int& i, int64_t prec) {
  auto b = i.BigInt();
  if (!b) throw errors::Panic(std::string("nil Int"));
  return LegacyNewDecFromBigIntWithPrec(*b, prec);
}

// Joins the integer and fraction digits, pads the fraction to 18 places and parses the result as
// one integer. "1.5" becomes "1", "5" and 17 zeros, that is 1500000000000000000, the scaled value.
errors::Result<LegacyDec> LegacyNewDecFromStr(std::string_view str) {
  bool neg = false;
  std::string_view s = str;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return errors::Fail(ErrLegacyEmptyDecimalStr);
  size_t dot = s.find('.');
  std::string_view ipart = s, fpart;
  if (dot != std::string_view::npos) {
    if (s.find('.', dot + 1) != std::string_view::npos) return errors::Fail(ErrLegacyInvalidDecimalStr);
    ipart = s.substr(0, dot);
    fpart = s.substr(dot + 1);
    // Digits are required on both sides of a dot, so ".5" and "5." are rejected.
    if (ipart.empty() || fpart.empty()) return errors::Fail(ErrLegacyInvalidDecimalLength);
  }
  // Extra digits are an error and are not rounded away. The check also keeps the padding length
  // below from wrapping around.
  if (fpart.size() > static_cast<size_t>(LegacyPrecision)) {
    return errors::Fail(errors::Newf("value '{}' exceeds max precision by {} decimal places: max precision {}", s,
                                     fpart.size() - LegacyPrecision, LegacyPrecision));
  }
  std::string combined;
  combined.reserve(ipart.size() + LegacyPrecision);
  combined.append(ipart);
  combined.append(fpart);
  combined.append(LegacyPrecision - fpart.size(), '0');
  auto parse_error = [&] { return errors::Fail(errors::Newf("failed to set decimal string with base 10: {}", combined)); };
  // After a leading minus a second sign would cancel or repeat it ("--5"
  // reading as 5); such a text is malformed.
  if (neg && (combined[0] == '-' || combined[0] == '+')) return parse_error();
  uint64_t m[kL];
  bool inner_neg = false;
  switch (limbs::ParseDecimal(combined, m, kL, &inner_neg)) {
    case limbs::ParseStatus::kSyntax:
      return parse_error();
    case limbs::ParseStatus::kTooWide:
      return errors::Fail(errors::WithCause("out of range: " + ErrLegacyInvalidDecimalStr.Message(),
                                            ErrLegacyInvalidDecimalStr));
    case limbs::ParseStatus::kOk:
      break;
  }
  // ParseDecimal is limited to five limbs, which is wider than the valid range. Testing here gives
  // the caller an error where Store would throw a panic.
  if (!InRange(m, kL)) {
    return errors::Fail(
        errors::WithCause("out of range: " + ErrLegacyInvalidDecimalStr.Message(), ErrLegacyInvalidDecimalStr));
  }
  Scaled v;
  Store(&v, m, kL, neg != inner_neg);
  return DecFromScaled(v);
}

LegacyDec LegacyMustNewDecFromStr(std::string_view str) {
  auto r = LegacyNewDecFromStr(str);
  if (!r) throw errors::Panic(r.error());
  return *r;
}

// ---- queries and copies ----

bool LegacyDec::IsZero() const {
  RequireValue();
  return v_.IsZero();
}
bool LegacyDec::IsNegative() const {
  RequireValue();
  return v_.neg;
}
bool LegacyDec::IsPositive() const {
  RequireValue();
  return !v_.neg && !v_.IsZero();
}
bool LegacyDec::Equal(const LegacyDec& o) const {
  RequireValue();
  o.RequireValue();
  return v_ == o.v_;
}
bool LegacyDec::GT(const LegacyDec& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) > 0;
}
bool LegacyDec::GTE(const LegacyDec& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) >= 0;
}
bool LegacyDec::LT(const LegacyDec& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) < 0;
}
bool LegacyDec::LTE(const LegacyDec& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) <= 0;
}

bool LegacyDec::IsInValidRange() const {
  RequireValue();
  return InRange(v_.mag.data(), kL);
}

// Only the remainder matters; the quotient in tmp is dropped. For 1.5 the remainder is 5 * 10^17,
// so it is not an integer.
bool LegacyDec::IsInteger() const {
  RequireValue();
  uint64_t tmp[kL];
  return limbs::DivSmall(tmp, v_.mag.data(), kL, kPrecision) == 0;
}

// Returns the scaled number and not the integer part: 1.5 gives 1500000000000000000. Nil gives an
// empty optional.
std::optional<BigInt> LegacyDec::BigInt() const {
  if (nil_) return std::nullopt;
  return v_.Resize<8>();
}

// Gives direct access to the scaled number, turning nil into zero first. Writes through the
// reference do not pass through Store, so IsInValidRange is the way to test the value afterwards.
LegacyDec::Scaled& LegacyDec::BigIntMut() {
  if (nil_) {
    v_ = Scaled();
    nil_ = false;
  }
  return v_;
}

LegacyDec& LegacyDec::Set(const LegacyDec& o) {
  o.RequireValue();
  v_ = o.v_;
  nil_ = false;
  return *this;
}

LegacyDec& LegacyDec::SetInt64(int64_t i) {
  *this = LegacyNewDec(i);
  return *this;
}

// ---- arithmetic ----

namespace {

// r = a + (negate_b ? -b : b), range-checked.
inline void AddScaled(Scaled* r, const Scaled& a, const Scaled& b, bool negate_b) {
  // Subtraction is addition with b's sign flipped. For 3 - 5 the effective signs differ and |a| <
  // |b|, so the magnitude is 5 - 3 and the sign is b's flipped one, giving -2. The result is built
  // in m because r may be the same object as a.
  const bool bneg = b.neg != negate_b;
  uint64_t m[kL];
  bool neg;
  if (a.neg == bneg) {
    if (limbs::Add(m, a.mag.data(), b.mag.data(), kL) != 0) Overflow();
    neg = a.neg;
  } else if (limbs::Cmp(a.mag.data(), b.mag.data(), kL) >= 0) {
    limbs::Sub(m, a.mag.data(), b.mag.data(), kL);
    neg = a.neg;
  } else {
    limbs::Sub(m, b.mag.data(), a.mag.data(), kL);
    neg = bneg;
  }
  Store(r, m, kL, neg);
}

// Product of the magnitudes into p (2*kL limbs); returns the used length.
inline size_t MulMag(uint64_t* p, const Scaled& a, const Scaled& b) {
  // Multiplying just the used limbs keeps small values cheap. Limbs of p beyond the returned
  // length are not written, so callers must pass that length on. A zero operand yields one zero
  // limb, which the later division accepts.
  const size_t ua = limbs::Used(a.mag.data(), kL);
  const size_t ub = limbs::Used(b.mag.data(), kL);
  if (ua == 0 || ub == 0) {
    p[0] = 0;
    return 1;
  }
  limbs::Mul(p, a.mag.data(), ua, b.mag.data(), ub);
  return ua + ub;
}

// |a| * 10^(18*k) / |b| into q (qcap limbs) and the remainder into rem (kL limbs).
inline void ScaledQuo(uint64_t* q, size_t qcap, uint64_t* rem, const Scaled& a, const Scaled& b, bool twice) {
  // Both operands carry a factor 10^18 that cancels in the division, so a must be scaled again.
  // One extra factor gives a truncated result in the decimal's own scale; two leave 18 more digits
  // for ChopRound to round on. For 1 / 3 the single form gives 333333333333333333. q needs kL + 2
  // limbs when twice is set and kL + 1 otherwise.
  if (b.IsZero()) DivisionByZero();
  uint64_t num[kL + 2];
  size_t nn;
  if (twice) {
    limbs::Mul(num, a.mag.data(), kL, kSquaredLimbs, 2);
    nn = kL + 2;
  } else {
    num[kL] = limbs::MulSmall(num, a.mag.data(), kL, kPrecision);
    nn = kL + 1;
  }
  (void)qcap;
  limbs::DivMod(q, rem, num, nn, b.mag.data(), kL);
}

}  // namespace

LegacyDec& LegacyDec::AddMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  AddScaled(&v_, v_, o.v_, false);
  return *this;
}

LegacyDec& LegacyDec::SubMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  AddScaled(&v_, v_, o.v_, true);
  return *this;
}

// The raw product has scale 10^36 and ChopRound removes one factor: 1.5 times the smallest unit
// leaves quotient 1 and remainder exactly half, so it rounds to 2 units. o may be *this, since the
// product and sign are computed before Store writes; PowerMut squares this way.
LegacyDec& LegacyDec::MulMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  uint64_t p[2 * kL];
  size_t n = MulMag(p, v_, o.v_);
  ChopRound(p, n);
  Store(&v_, p, n, v_.neg != o.v_.neg);
  return *this;
}

// Cuts toward zero, so 1.5 units become 1 and -1.5 units become -1.
LegacyDec& LegacyDec::MulTruncateMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  uint64_t p[2 * kL];
  size_t n = MulMag(p, v_, o.v_);
  limbs::DivSmall(p, p, n, kPrecision);
  Store(&v_, p, n, v_.neg != o.v_.neg);
  return *this;
}

LegacyDec& LegacyDec::MulRoundUpMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  uint64_t p[2 * kL];
  size_t n = MulMag(p, v_, o.v_);
  // The sign is needed before rounding: 1.5 units go up to 2, while -1.5 units are cut to -1.
  const bool neg = v_.neg != o.v_.neg;
  ChopRoundUp(p, n, neg);
  Store(&v_, p, n, neg);
  return *this;
}

// An Int has no scale, so the product already has the right one and is exact, with no rounding
// step.
LegacyDec& LegacyDec::MulIntMut(const Int& o) {
  RequireValue();
  o.RequireValue();
  uint64_t p[kL + 4];
  limbs::Mul(p, v_.mag.data(), kL, o.v_.mag.data(), 4);
  Store(&v_, p, kL + 4, v_.neg != o.v_.neg);
  return *this;
}

LegacyDec& LegacyDec::MulInt64Mut(int64_t o) {
  RequireValue();
  uint64_t p[kL + 1];
  // Negating as unsigned also works for the lowest int64_t, whose magnitude 2^63 has no positive
  // int64_t form.
  const uint64_t mag = o < 0 ? uint64_t{0} - static_cast<uint64_t>(o) : static_cast<uint64_t>(o);
  p[kL] = limbs::MulSmall(p, v_.mag.data(), kL, mag);
  Store(&v_, p, kL + 1, v_.neg != (o < 0));
  return *this;
}

LegacyDec& LegacyDec::QuoMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  uint64_t q[kL + 2], rem[kL];
  ScaledQuo(q, kL + 2, rem, v_, o.v_, true);
  // Rounding is decided on the 18 extra digits of the quotient; the final remainder is not
  // consulted.
  ChopRound(q, kL + 2);
  Store(&v_, q, kL + 2, v_.neg != o.v_.neg);
  return *this;
}

LegacyDec& LegacyDec::QuoTruncateMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  uint64_t q[kL + 1], rem[kL];
  ScaledQuo(q, kL + 1, rem, v_, o.v_, false);
  Store(&v_, q, kL + 1, v_.neg != o.v_.neg);
  return *this;
}

LegacyDec& LegacyDec::QuoRoundupMut(const LegacyDec& o) {
  RequireValue();
  o.RequireValue();
  uint64_t q[kL + 1], rem[kL];
  ScaledQuo(q, kL + 1, rem, v_, o.v_, false);
  const bool neg = v_.neg != o.v_.neg;
  // Ceiling: a positive quotient with a remainder moves up one unit; for a
  // negative one truncation toward zero already is the ceiling.
  if (!neg && !limbs::IsZero(rem, kL)) limbs::AddSmall(q, kL + 1, 1);
  Store(&v_, q, kL + 1, neg);
  return *this;
}

// Dividing by an unscaled integer leaves the scale as it is, so no factor is added. The quotient
// is cut toward zero.
LegacyDec& LegacyDec::QuoIntMut(const Int& o) {
  RequireValue();
  o.RequireValue();
  if (o.v_.IsZero()) DivisionByZero();
  uint64_t q[kL], rem[4];
  limbs::DivMod(q, rem, v_.mag.data(), kL, o.v_.mag.data(), 4);
  Store(&v_, q, kL, v_.neg != o.v_.neg);
  return *this;
}

LegacyDec& LegacyDec::QuoInt64Mut(int64_t o) {
  RequireValue();
  if (o == 0) DivisionByZero();
  const uint64_t mag = o < 0 ? uint64_t{0} - static_cast<uint64_t>(o) : static_cast<uint64_t>(o);
  uint64_t q[kL];
  limbs::DivSmall(q, v_.mag.data(), kL, mag);
  Store(&v_, q, kL, v_.neg != (o < 0));
  return *this;
}

// Square and multiply, with each step rounded by MulMut. For power 5: acc takes x and the base
// becomes x^2, then x^4, and the final product gives x^5. Stopping at p == 1 avoids one more
// squaring, which could overflow although the result fits. Power 0 gives one, also for a zero
// base.
LegacyDec& LegacyDec::PowerMut(uint64_t power) {
  RequireValue();
  if (power == 0) {
    *this = LegacyOneDec();
    return *this;
  }
  LegacyDec acc = LegacyOneDec();
  for (uint64_t p = power; p > 1; p /= 2) {
    // acc must take the current base before the next line squares it.
    if (p % 2 != 0) acc.MulMut(*this);
    MulMut(*this);
  }
  return MulMut(acc);
}

LegacyDec& LegacyDec::NegMut() {
  RequireValue();
  // Keeps zero without a sign, as this method does not go through Store.
  if (!v_.IsZero()) v_.neg = !v_.neg;
  return *this;
}

LegacyDec& LegacyDec::AbsMut() {
  RequireValue();
  v_.neg = false;
  return *this;
}

// Defines the copying form of a Mut method by pasting Mut onto its name, so both must be spelled
// alike and take the same argument. The checks and panics are those of the Mut method.
#define QV_IMMUT(Name, Arg)                      \
  LegacyDec LegacyDec::Name(Arg o) const {       \
    LegacyDec r = *this;                         \
    r.Name##Mut(o);                              \
    return r;                                    \
  }
QV_IMMUT(Add, const LegacyDec&)
QV_IMMUT(Sub, const LegacyDec&)
QV_IMMUT(Mul, const LegacyDec&)
QV_IMMUT(MulTruncate, const LegacyDec&)
QV_IMMUT(MulRoundUp, const LegacyDec&)
QV_IMMUT(MulInt, const Int&)
QV_IMMUT(MulInt64, int64_t)
QV_IMMUT(Quo, const LegacyDec&)
QV_IMMUT(QuoTruncate, const LegacyDec&)
QV_IMMUT(QuoInt, const Int&)
QV_IMMUT(QuoInt64, int64_t)
QV_IMMUT(Power, uint64_t)
#undef QV_IMMUT

LegacyDec LegacyDec::QuoRoundUp(const LegacyDec& o) const {
  // Written by hand because the in-place method is spelled QuoRoundupMut, which the macro's name
  // pasting would not match.
  LegacyDec r = *this;
  r.QuoRoundupMut(o);
  return r;
}

LegacyDec LegacyDec::Neg() const {
  LegacyDec r = *this;
  r.NegMut();
  return r;
}

LegacyDec LegacyDec::Abs() const {
  LegacyDec r = *this;
  r.AbsMut();
  return r;
}

// Newton's method from a guess of one: each round adds (x / guess^(root-1) - guess) / root. For
// the square root of 4 the guesses run 1, 2.5, 2.05 and on toward 2. A negative value gives the
// negated root of its magnitude, for even roots too. Panics inside the try block come back as an
// error with the latest guess, which is why guess is declared outside it.
std::pair<LegacyDec, errors::Error> LegacyDec::ApproxRoot(uint64_t root) const {
  RequireValue();
  LegacyDec guess;
  try {
    if (root == 0) return {LegacyOneDec(), errors::Error()};
    if (IsNegative()) {
      auto [r, err] = Neg().ApproxRoot(root);
      return {r.NegMut(), err};
    }
    const LegacyDec one = LegacyOneDec();
    if (root == 1 || IsZero() || Equal(one)) return {*this, errors::Error()};
    const LegacyDec smallest = LegacySmallestDec();
    guess = one;
    LegacyDec delta = one;
    // Ends once a correction is at most one smallest unit. The cap of 300 rounds bounds the work
    // if that does not happen, and reaching it returns the guess without an error.
    for (int iter = 0; iter < 300 && delta.Abs().GT(smallest); ++iter) {
      LegacyDec prev = guess.Power(root - 1);
      // A high power of a guess below one can round to zero; the smallest unit stands in so that
      // the division does not panic.
      if (prev.IsZero()) prev = smallest;
      delta.Set(*this).QuoMut(prev);
      delta.SubMut(guess);
      delta.QuoInt64Mut(static_cast<int64_t>(root));
      guess.AddMut(delta);
    }
    return {guess, errors::Error()};
  } catch (const errors::Panic& p) {
    errors::Error err = p.error() ? p.error() : errors::New("out of bounds");
    return {guess, err};
  }
}

// ---- conversions to integers ----

namespace {

// The integer part of |v| rounded (half to even) or truncated, as 5 limbs.
inline void ChopToInt(const Scaled& v, bool round, uint64_t* out) {
  // Works on a copy of the magnitude, leaving the sign to the caller. With rounding 2.5 gives 2
  // and 3.5 gives 4, and the same holds for their negatives.
  std::copy_n(v.mag.data(), kL, out);
  if (round) {
    ChopRound(out, kL);
  } else {
    limbs::DivSmall(out, out, kL, kPrecision);
  }
}

int64_t ToInt64(const uint64_t* m, bool neg) {
  // The negative side reaches one further, to 2^63. Its unsigned negation below converts to the
  // lowest int64_t.
  const bool fits = limbs::Used(m, kL) <= 1 && (neg ? m[0] <= (uint64_t{1} << 63) : m[0] < (uint64_t{1} << 63));
  if (!fits) throw errors::Panic(std::string("Int64() out of bound"));
  return neg ? static_cast<int64_t>(uint64_t{0} - m[0]) : static_cast<int64_t>(m[0]);
}

Int ToInt(const uint64_t* m, bool neg) {
  // Rounding can need a fifth limb: the largest decimal lies just below 2^256 and rounds up to
  // 2^256, which does not fit in an Int.
  if (limbs::Used(m, kL) > 4) throw errors::Panic(std::string("NewIntFromBigInt() out of bound"));
  Int::Magnitude r;
  std::copy_n(m, 4, r.mag.begin());
  r.neg = neg;
  return IntFromMagnitude(r);
}

}  // namespace

int64_t LegacyDec::RoundInt64() const {
  RequireValue();
  uint64_t m[kL];
  ChopToInt(v_, true, m);
  return ToInt64(m, v_.neg);
}

Int LegacyDec::RoundInt() const {
  RequireValue();
  uint64_t m[kL];
  ChopToInt(v_, true, m);
  return ToInt(m, v_.neg);
}

int64_t LegacyDec::TruncateInt64() const {
  RequireValue();
  uint64_t m[kL];
  ChopToInt(v_, false, m);
  return ToInt64(m, v_.neg);
}

Int LegacyDec::TruncateInt() const {
  RequireValue();
  uint64_t m[kL];
  ChopToInt(v_, false, m);
  return ToInt(m, v_.neg);
}

// Drops the fraction and scales back up, so -1.7 becomes -1. For -0.7 the magnitude is zero and
// Store clears the sign.
LegacyDec LegacyDec::TruncateDec() const {
  RequireValue();
  uint64_t m[kL + 1];
  ChopToInt(v_, false, m);
  m[kL] = limbs::MulSmall(m, m, kL, kPrecision);
  LegacyDec d;
  Store(&d.v_, m, kL + 1, v_.neg);
  d.nil_ = false;
  return d;
}

LegacyDec LegacyDec::Ceil() const {
  RequireValue();
  uint64_t m[kL + 1];
  std::copy_n(v_.mag.data(), kL, m);
  uint64_t r = limbs::DivSmall(m, m, kL, kPrecision);
  // Only a positive value with a fraction moves up: 1.2 becomes 2 and -1.2 becomes -1. Near the
  // top of the range the step can reach 2^256, and Store then panics.
  if (r != 0 && !v_.neg) limbs::AddSmall(m, kL, 1);
  m[kL] = limbs::MulSmall(m, m, kL, kPrecision);
  LegacyDec d;
  Store(&d.v_, m, kL + 1, v_.neg);
  d.nil_ = false;
  return d;
}

// ---- text and encodings ----

std::string LegacyDec::String() const {
  if (nil_) return "<nil>";
  std::string digits = limbs::ToDecimal(v_.mag.data(), kL);
  std::string out;
  out.reserve(digits.size() + 22);
  if (v_.neg) out.push_back('-');
  const size_t p = static_cast<size_t>(LegacyPrecision);
  // With 18 digits or fewer there is no integer part, so zeros fill the gap after "0.": a scaled
  // value of 5 prints 17 zeros and then 5. Longer texts are split 18 digits from the right, so 18
  // places are printed in both cases.
  if (digits.size() <= p) {
    out.append("0.");
    out.append(p - digits.size(), '0');
    out.append(digits);
  } else {
    out.append(digits, 0, digits.size() - p);
    out.push_back('.');
    out.append(digits, digits.size() - p, p);
  }
  return out;
}

// Parses the printed text. Nil prints as "<nil>", which is not a number, so it comes back as an
// error and not as a panic.
errors::Result<double> LegacyDec::Float64() const {
  std::string s = String();
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    return errors::Fail(errors::Newf("cannot read \"{}\" as a floating-point number", s));
  }
  return v;
}

double LegacyDec::MustFloat64() const {
  auto r = Float64();
  if (!r) throw errors::Panic(r.error());
  return *r;
}

core::Bytes LegacyDec::MarshalJSON() const {
  // Nil is written as a quoted zero and so reads back as zero, not as nil. Other values consist of
  // digits, a dot and maybe a minus, so nothing needs escaping.
  if (nil_) return "\"0\"";
  std::string s = String();
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
  return out;
}

// The object is assigned only after both the JSON string and the decimal text were accepted, so a
// failure leaves it unchanged.
errors::Error LegacyDec::UnmarshalJSON(core::BytesView data) {
  auto text = ReadJSONString(data, "LegacyDec");
  if (!text) return text.error();
  auto d = LegacyNewDecFromStr(*text);
  if (!d) return d.error();
  *this = *d;
  return errors::Error();
}

// Writes the scaled integer, without a decimal point, unlike MarshalJSON. Unmarshal reads the
// number back in that same scale.
core::Bytes LegacyDec::Marshal() const {
  if (nil_) return "0";
  return v_.String();
}

size_t LegacyDec::Size() const { return Marshal().size(); }

// Writes nothing when the buffer is too small. On success it returns the byte count, and no
// terminator is added.
errors::Result<size_t> LegacyDec::MarshalTo(std::span<char> data) const {
  std::string s = Marshal();
  if (data.size() < s.size()) {
    return errors::Fail(errors::Newf("buffer too small: need {} bytes, have {}", s.size(), data.size()));
  }
  std::memcpy(data.data(), s.data(), s.size());
  return s.size();
}

errors::Result<size_t> LegacyDec::MarshalTo(std::span<uint8_t> data) const {
  return MarshalTo(std::span<char>(reinterpret_cast<char*>(data.data()), data.size()));
}

errors::Error LegacyDec::Unmarshal(core::BytesView data) {
  // Empty input counts as success and leaves the current value, nil or not, as it was.
  if (data.empty()) return errors::Error();
  uint64_t m[kL];
  bool neg = false;
  switch (limbs::ParsePrefixed(data, m, kL, &neg)) {
    case limbs::ParseStatus::kSyntax:
      return errors::New(ParseError(data));
    case limbs::ParseStatus::kTooWide:
      return errors::New("decimal out of range");
    case limbs::ParseStatus::kOk:
      break;
  }
  // Five limbs can hold more than the valid range, so this returns an error before Store could
  // throw. v_ and nil_ change only after the checks pass.
  if (!InRange(m, kL)) return errors::New("decimal out of range");
  Store(&v_, m, kL, neg);
  nil_ = false;
  return errors::Error();
}

}  // namespace framework::math
