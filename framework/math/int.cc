/*
 * Implements Int as a sign and a four-limb magnitude, with each result built in a separate value
 * and released only once it is known to fit, so a failed operation hands out no partial number.
 * Zero has to stay non-negative, because comparisons, IsNegative and the text forms read the sign
 * flag directly; IntFromMagnitude brings parsed and divided results into that form. Text is
 * written by a fast digit writer when the value fits one limb and by the general conversion
 * otherwise. Input is parsed into a local first, so the object changes only on success.
 */
#include "framework/math/int.h"

#include <cstring>

#include "framework/math/json_string.h"
#include "framework/math/legacy_dec.h"

namespace framework::math {

// The extern declarations in int.h give these const objects external linkage, so callers in other
// files compare against the same two errors.
const errors::Error ErrIntOverflow = errors::New("integer overflow");
const errors::Error ErrDivideByZero = errors::New("divide by zero");

namespace {

using Mag = Int::Magnitude;
// Limbs in a Magnitude. AddSigned, CopyFrom, Marshal and MarshalInto spell out the four limbs by
// hand, so a new width means changing them as well.
constexpr size_t kL = 4;

using int_internal::AddSigned;

// r = a * b; false when the product needs more than 256 bits. Both operands are cut to their used
// limbs first. With five used limbs in total the product may take four or five, so only the
// multiplication can tell: (2^128 - 1)(2^128 + 1) uses 2 + 3 limbs and fits, while (2^256 - 1) * 2
// uses 4 + 1 and does not.
inline bool MulSigned(const Mag& a, const Mag& b, Mag* r) {
  const size_t ua = limbs::Used(a.mag.data(), kL);
  const size_t ub = limbs::Used(b.mag.data(), kL);
  if (ua == 0 || ub == 0) {
    *r = Mag();
    return true;
  }
  if (ua + ub > kL + 1) return false;  // at least 64*(ua+ub-2)+2 bits > 256
  uint64_t p[2 * kL];
  limbs::Mul(p, a.mag.data(), ua, b.mag.data(), ub);
  if (limbs::Used(p, ua + ub) > kL) return false;
  // Short products fill fewer than four limbs, so the rest must be cleared. Neither factor is zero
  // here, so the sign rule cannot produce a negative zero.
  std::fill(r->mag.begin(), r->mag.end(), uint64_t{0});
  std::copy_n(p, std::min(ua + ub, kL), r->mag.begin());
  r->neg = a.neg != b.neg;
  return true;
}

// Truncated quotient and remainder of magnitudes; b non-zero.
inline void DivMag(const Mag& a, const Mag& b, Mag* q, Mag* rem) {
  // One-limb operands need just the machine's own division. Callers reject a zero divisor
  // beforehand and set the result's sign themselves.
  if (limbs::Used(a.mag.data(), kL) <= 1 && limbs::Used(b.mag.data(), kL) <= 1) {
    *q = Mag::FromUint64(a.mag[0] / b.mag[0]);
    *rem = Mag::FromUint64(a.mag[0] % b.mag[0]);
    return;
  }
  limbs::DivMod(q->mag.data(), rem->mag.data(), a.mag.data(), kL, b.mag.data(), kL);
  q->neg = false;
  rem->neg = false;
}

std::string ParseError(std::string_view text) { return fmt::format("invalid integer text \"{}\"", text); }

}  // namespace

void Int::ThrowNil() { throw errors::Panic(std::string("nil Int")); }
void Int::ThrowOverflow() { throw errors::Panic(ErrIntOverflow); }

// Clears the sign of a zero magnitude, so that "-0" from the parser or the quotient of -1 / 2
// becomes plain 0.
Int IntFromMagnitude(const Mag& v) {
  Int r;
  r.v_ = v;
  if (r.v_.IsZero()) r.v_.neg = false;
  r.nil_ = false;
  return r;
}

Int NewInt(int64_t v) { return IntFromMagnitude(Mag::FromInt64(v)); }
Int NewIntFromUint64(uint64_t v) { return IntFromMagnitude(Mag::FromUint64(v)); }
Int ZeroInt() { return NewInt(0); }
Int OneInt() { return NewInt(1); }

Int NewIntFromBigInt(const std::optional<BigInt>& v) {
  if (!v) return Int();
  // *v is a FixedInt<8>, an exact match for the template in int.h, so this call goes there and
  // does not come back to this overload.
  return NewIntFromBigInt(*v);
}

std::pair<Int, bool> NewIntFromString(std::string_view s) {
  Mag m;
  // m may hold partial limbs after a failure; it is dropped and a nil Int is returned instead.
  if (limbs::ParsePrefixed(s, m.mag.data(), kL, &m.neg) != limbs::ParseStatus::kOk) return {Int(), false};
  return {IntFromMagnitude(m), true};
}

Int MinInt(const Int& a, const Int& b) { return b.LT(a) ? b : a; }
Int MaxInt(const Int& a, const Int& b) { return b.GT(a) ? b : a; }

// ---- queries ----

bool Int::IsZero() const {
  RequireValue();
  return v_.IsZero();
}
bool Int::IsNegative() const {
  RequireValue();
  return v_.neg;
}
bool Int::IsPositive() const {
  RequireValue();
  return !v_.neg && !v_.IsZero();
}
int Int::Sign() const {
  RequireValue();
  return v_.Sign();
}

namespace {
// Negative, zero or positive, like limbs::Cmp. Differing signs settle it without looking at the
// limbs, which is right only while zero is never negative. For two negatives the magnitude order
// is reversed: for -2 and -1 Cmp gives a positive result, which is flipped to say that -2 is
// smaller.
inline int CmpSigned(const Mag& a, const Mag& b) {
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  int c = limbs::Cmp(a.mag.data(), b.mag.data(), kL);
  return a.neg ? -c : c;
}
}  // namespace

bool Int::Equal(const Int& o) const {
  RequireValue();
  o.RequireValue();
  return v_ == o.v_;
}
bool Int::GT(const Int& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) > 0;
}
bool Int::GTE(const Int& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) >= 0;
}
bool Int::LT(const Int& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) < 0;
}
bool Int::LTE(const Int& o) const {
  RequireValue();
  o.RequireValue();
  return CmpSigned(v_, o.v_) <= 0;
}

std::optional<BigInt> Int::BigInt() const {
  if (nil_) return std::nullopt;
  // Widening from four to eight limbs cannot lose bits, so an Int that holds a value gives one
  // here.
  return v_.Resize<8>();
}

Int::Magnitude& Int::BigIntMut() {
  if (nil_) {
    v_ = Mag();
    nil_ = false;
  }
  // The reference points into this object, so it must not outlive it, and edits through it skip
  // the checks the arithmetic makes.
  return v_;
}

bool Int::IsInt64() const {
  RequireValue();
  if (limbs::Used(v_.mag.data(), kL) > 1) return false;
  // The negative side reaches one further: a magnitude of 2^63 is INT64_MIN, but +2^63 is above
  // INT64_MAX.
  return v_.neg ? v_.mag[0] <= (uint64_t{1} << 63) : v_.mag[0] < (uint64_t{1} << 63);
}

int64_t Int::Int64() const {
  if (!IsInt64()) throw errors::Panic(std::string("Int64() out of bound"));
  // Negating in unsigned arithmetic avoids signed overflow: for magnitude 2^63, 0 - 2^63 wraps to
  // 2^63, whose bit pattern is INT64_MIN.
  return v_.neg ? static_cast<int64_t>(uint64_t{0} - v_.mag[0]) : static_cast<int64_t>(v_.mag[0]);
}

bool Int::IsUint64() const {
  RequireValue();
  return !v_.neg && limbs::Used(v_.mag.data(), kL) <= 1;
}

uint64_t Int::Uint64() const {
  if (!IsUint64()) throw errors::Panic(std::string("Uint64() out of bounds"));
  return v_.mag[0];
}

LegacyDec Int::ToLegacyDec() const {
  RequireValue();
  LegacyDec::Scaled s;
  // The carry out of the fourth limb becomes the fifth. 10^18 is below 2^60, so the product has at
  // most 316 bits and the carry always fits one limb.
  s.mag[kL] = limbs::MulSmall(s.mag.data(), v_.mag.data(), kL, 1000000000000000000ull);
  s.neg = v_.neg;
  return DecFromScaled(s);
}

// ---- arithmetic ----

errors::Result<Int> Int::SafeAdd(const Int& o) const {
  RequireValue();
  o.RequireValue();
  // r starts out nil and is marked as held only after the sum has fitted.
  Int r;
  if (!AddSigned(v_, o.v_, false, &r.v_)) return errors::Fail(ErrIntOverflow);
  r.nil_ = false;
  return r;
}

errors::Result<Int> Int::SafeSub(const Int& o) const {
  RequireValue();
  o.RequireValue();
  Int r;
  // The flag makes AddSigned flip the sign of o, so one routine serves both directions and o
  // itself is not touched.
  if (!AddSigned(v_, o.v_, true, &r.v_)) return errors::Fail(ErrIntOverflow);
  r.nil_ = false;
  return r;
}

errors::Result<Int> Int::SafeMul(const Int& o) const {
  RequireValue();
  o.RequireValue();
  Int r;
  if (!MulSigned(v_, o.v_, &r.v_)) return errors::Fail(ErrIntOverflow);
  r.nil_ = false;
  return r;
}

Int Int::Mul(const Int& o) const {
  RequireValue();
  o.RequireValue();
  Int r;
  if (!MulSigned(v_, o.v_, &r.v_)) throw errors::Panic(ErrIntOverflow);
  r.nil_ = false;
  return r;
}

Int Int::AddRaw(int64_t o) const { return Add(NewInt(o)); }
// Goes through Sub rather than adding -o, because -INT64_MIN does not exist in int64_t, while its
// magnitude 2^63 is no problem for an Int.
Int Int::SubRaw(int64_t o) const { return Sub(NewInt(o)); }
Int Int::MulRaw(int64_t o) const { return Mul(NewInt(o)); }

errors::Result<Int> Int::SafeQuo(const Int& o) const {
  RequireValue();
  o.RequireValue();
  if (o.v_.IsZero()) return errors::Fail(ErrDivideByZero);
  Mag q, rem;
  DivMag(v_, o.v_, &q, &rem);
  // Differing signs mark even a zero quotient as negative, as for 0 / -5; IntFromMagnitude then
  // removes the sign.
  q.neg = v_.neg != o.v_.neg;
  return IntFromMagnitude(q);
}

Int Int::Quo(const Int& o) const {
  RequireValue();
  o.RequireValue();
  if (o.v_.IsZero()) throw errors::Panic(std::string("Division by zero"));
  // SafeQuo fails only on a zero divisor, which has been ruled out above, so the result can be
  // dereferenced.
  return *SafeQuo(o);
}

Int Int::QuoRaw(int64_t o) const { return Quo(NewInt(o)); }

errors::Result<Int> Int::SafeMod(const Int& o) const {
  RequireValue();
  o.RequireValue();
  if (o.v_.IsZero()) return errors::Fail(ErrDivideByZero);
  Mag q, rem;
  // DivMag works on magnitudes, so the sign of the divisor plays no part. For -8 mod 3 it leaves
  // 2, and the step below turns that into 3 - 2 = 1; -6 mod 3 leaves 0 and must stay 0 rather than
  // become 3.
  DivMag(v_, o.v_, &q, &rem);
  // Euclidean: a negative dividend with a remainder r gives |b| - r.
  if (v_.neg && !rem.IsZero()) limbs::Sub(rem.mag.data(), o.v_.mag.data(), rem.mag.data(), kL);
  rem.neg = false;
  return IntFromMagnitude(rem);
}

Int Int::Mod(const Int& o) const {
  auto r = SafeMod(o);
  if (!r) throw errors::Panic(r.error());
  return *r;
}

Int Int::ModRaw(int64_t o) const { return Mod(NewInt(o)); }

Int Int::Neg() const {
  RequireValue();
  Int r = *this;
  // The range is symmetric, so negation cannot overflow; zero is skipped to keep it non-negative.
  if (!r.v_.IsZero()) r.v_.neg = !r.v_.neg;
  return r;
}

Int Int::Abs() const {
  RequireValue();
  Int r = *this;
  r.v_.neg = false;
  return r;
}

// ---- text and encodings ----

std::string Int::String() const {
  if (nil_) return "<nil>";
  return v_.String();
}

namespace {

// The two digits of n, from 0 to 99, start at offset 2 * n, with a leading zero for n below 10.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Number of decimal digits in v, from 1 to 20. For 99 the bit length 7 gives 7 * 1233 / 4096 = 2,
// and 99 is below kPow10[2], so the answer is 2. For 1000, w is 1001 with 10 bits, which gives 3,
// and 1001 >= kPow10[3] raises it to 4. A 64-bit value gives 19, the last index of the table.
[[gnu::always_inline]] inline size_t DecimalLength(uint64_t v) {
  static constexpr uint64_t kPow10[20] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL,
                                          10000000000000000ULL,
                                          100000000000000000ULL,
                                          1000000000000000000ULL,
                                          10000000000000000000ULL};
  // log10(2) ~ 1233 / 4096: the bit length gives the digit count or one
  // less, which one comparison settles. v | 1 has v's digit count (an odd
  // number is no power of ten above 1) and counts 0 as one digit.
  const uint64_t w = v | 1;
  const size_t n = (static_cast<size_t>(64 - __builtin_clzll(w)) * 1233) >> 12;
  return n + (w >= kPow10[n] ? 1 : 0);
}

// Writes the digits of v ending just before `end`.
[[gnu::always_inline]] inline void PutDigits(char* end, uint64_t v) {
  // Eight digits per 64-bit division; below 10^8 the rest is 32-bit work,
  // four digits per division split into two pairs.
  while (v >= 100000000) {
    // Every chunk is written with all eight digits, zeros included: 100000005 leaves r = 5, stored
    // as 00000005, and the remaining 1 goes in front of it.
    const auto r = static_cast<uint32_t>(v % 100000000);
    v /= 100000000;
    const uint32_t hi = r / 10000, lo = r % 10000;
    end -= 8;
    std::memcpy(end, kDigitPairs + 2 * (hi / 100), 2);
    std::memcpy(end + 2, kDigitPairs + 2 * (hi % 100), 2);
    std::memcpy(end + 4, kDigitPairs + 2 * (lo / 100), 2);
    std::memcpy(end + 6, kDigitPairs + 2 * (lo % 100), 2);
  }
  // Below 10^8 now, so it fits 32 bits. From here leading zeros must not appear: 1234567 writes
  // 4567, then 23, then the single digit 1.
  auto w = static_cast<uint32_t>(v);
  if (w >= 10000) {
    const uint32_t r = w % 10000;
    w /= 10000;
    end -= 4;
    std::memcpy(end, kDigitPairs + 2 * (r / 100), 2);
    std::memcpy(end + 2, kDigitPairs + 2 * (r % 100), 2);
  }
  if (w >= 100) {
    const uint32_t r = w % 100;
    w /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * r, 2);
  }
  if (w >= 10) {
    std::memcpy(end - 2, kDigitPairs + 2 * w, 2);
  } else {
    end[-1] = static_cast<char>('0' + w);
  }
}

core::Bytes OneLimbText(uint64_t v, bool neg) {
  const size_t len = DecimalLength(v) + (neg ? 1 : 0);
  core::Bytes s;
  if (len <= 15) {
    s.resize(15);  // the string's inline buffer: no allocation, no copy
  } else {
    s.resize(len);
  }
  // The digits are placed backwards from the end of the text. As len counts the sign too, they
  // stop just after this byte.
  if (neg) s[0] = '-';
  PutDigits(s.data() + len, v);
  s.resize(len);
  return s;
}

}  // namespace

core::Bytes Int::Marshal() const {
  if (nil_) return "0";
  // Amounts that fit one limb (nearly all) are written straight from it,
  // into the string's own buffer when the text is short.
  if ((v_.mag[1] | v_.mag[2] | v_.mag[3]) == 0) return OneLimbText(v_.mag[0], v_.neg);
  return v_.String();
}

// Builds the whole text to measure it, so it costs as much as Marshal; a nil Int counts as "0" and
// gives 1.
size_t Int::Size() const { return Marshal().size(); }

// MarshalInto for values wider than one limb, out of the common path.
[[gnu::noinline]] size_t Int::MarshalWideInto(std::span<char> buf) const {
  const std::string s = v_.String();
  if (s.size() > buf.size()) return 0;
  std::memcpy(buf.data(), s.data(), s.size());
  return s.size();
}

size_t Int::MarshalInto(std::span<char> buf) const {
  if (!nil_ && (v_.mag[1] | v_.mag[2] | v_.mag[3]) != 0) [[unlikely]] {
    return MarshalWideInto(buf);
  }
  // A nil Int is written as 0 without being changed, unlike in MarshalTo.
  const uint64_t v = nil_ ? 0 : v_.mag[0];
  const bool neg = !nil_ && v_.neg;
  const size_t len = DecimalLength(v) + (neg ? 1 : 0);
  // len is at least 1, so an empty buffer returns here before any byte is written.
  if (len > buf.size()) return 0;
  if (neg) buf[0] = '-';
  PutDigits(buf.data() + len, v);
  return len;
}

errors::Result<size_t> Int::MarshalTo(std::span<char> data) {
  // This comes before the size check, so a nil Int holds zero afterwards even if the buffer turns
  // out too small.
  if (nil_) {
    v_ = Mag();
    nil_ = false;
  }
  std::string s = v_.String();
  if (data.size() < s.size()) {
    return errors::Fail(errors::Newf("buffer too small: need {} bytes, have {}", s.size(), data.size()));
  }
  std::memcpy(data.data(), s.data(), s.size());
  return s.size();
}

errors::Result<size_t> Int::MarshalTo(std::span<uint8_t> data) {
  return MarshalTo(std::span<char>(reinterpret_cast<char*>(data.data()), data.size()));
}

errors::Error Int::Unmarshal(core::BytesView data) {
  if (data.empty()) return errors::Error();
  // Parsing goes into a local, so an error leaves the old value in place.
  Mag m;
  switch (limbs::ParsePrefixed(data, m.mag.data(), kL, &m.neg)) {
    case limbs::ParseStatus::kOk:
      *this = IntFromMagnitude(m);
      return errors::Error();
    case limbs::ParseStatus::kTooWide:
      return errors::Newf("integer out of range; got: {}, max: {}", limbs::PrefixedBitLen(data), kMaxBitLen);
    case limbs::ParseStatus::kSyntax:
      break;
  }
  return errors::New(ParseError(data));
}

core::Bytes Int::MarshalJSON() const {
  std::string s;
  // Room for the longest text: 78 digits for 2^256 - 1, a sign and two quotes make 81 bytes.
  s.reserve(82);
  s.push_back('"');
  s += Marshal();
  s.push_back('"');
  return s;
}

errors::Error Int::UnmarshalJSON(core::BytesView data) {
  auto text = ReadJSONString(data, "Int");
  if (!text) return text.error();
  Mag m;
  // An empty JSON string reaches the parser and is a syntax error, whereas Unmarshal accepts empty
  // input.
  switch (limbs::ParsePrefixed(*text, m.mag.data(), kL, &m.neg)) {
    case limbs::ParseStatus::kOk:
      *this = IntFromMagnitude(m);
      return errors::Error();
    case limbs::ParseStatus::kTooWide:
      return errors::Newf("integer out of range: {}", *text);
    case limbs::ParseStatus::kSyntax:
      break;
  }
  return errors::New(ParseError(*text));
}

}  // namespace framework::math
