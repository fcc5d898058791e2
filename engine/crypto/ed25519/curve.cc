/*
 * Decides whether a sum of scalar multiples of Edwards25519 points is the identity after
 * multiplication by 8. Decode recovers a point from 32 bytes, MakeTable expands it into odd
 * multiples, and CofactoredSumIsIdentity recodes the scalars into signed digits that index those
 * tables. Points change form between steps: Dbl and the additions leave a P1P1, which ToP2
 * finishes for the next doubling and ToP3 for the next addition. The curve constants and the base
 * point table are built on first use and only read afterwards.
 */
#include "engine/crypto/ed25519/curve.h"

#include <cstring>

namespace engine::crypto::ed25519::curve {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMask = (uint64_t(1) << 51) - 1;

// ---- field arithmetic modulo p = 2^255 - 19 --------------------------------
//
// Limb bounds: the outputs of Mul, Sq, Sub and Carry are below 2^51 + 2^15
// ("carried"); Add, Sub2p and Sub4p do not carry (their bounds are at each).
// Mul and Sq accept inputs below 2^54; Sub accepts a subtrahend below 2^53.
// The group formulas below use the non-carrying forms where these bounds
// allow it, noted at each step.

inline void Zero(Fe& h) { h = Fe{{0, 0, 0, 0, 0}}; }
inline void One(Fe& h) { h = Fe{{1, 0, 0, 0, 0}}; }
inline void FromU64(Fe& h, uint64_t x) { h = Fe{{x & kMask, x >> 51, 0, 0, 0}}; }

// Two carried inputs give limbs below 2^52 + 2^16, still well inside the 2^54 that Mul and Sq
// accept.
inline void Add(Fe& h, const Fe& f, const Fe& g) {
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// Since 2^255 = 19 mod p, what leaves limb 4 re-enters limb 0 times 19. That can push limb 0 over
// 51 bits again, hence the extra last step; limb 1 may end slightly above 2^51.
inline void Carry(Fe& h) {
  uint64_t c;
  c = h.v[0] >> 51; h.v[0] &= kMask; h.v[1] += c;
  c = h.v[1] >> 51; h.v[1] &= kMask; h.v[2] += c;
  c = h.v[2] >> 51; h.v[2] &= kMask; h.v[3] += c;
  c = h.v[3] >> 51; h.v[3] &= kMask; h.v[4] += c;
  c = h.v[4] >> 51; h.v[4] &= kMask; h.v[0] += c * 19;
  c = h.v[0] >> 51; h.v[0] &= kMask; h.v[1] += c;
}

// h = f - g, computed as f + 4p - g and carried.
inline void Sub(Fe& h, const Fe& f, const Fe& g) {
  // The constants are the limbs of 4p, 2^53 - 76 for limb 0 and 2^53 - 4 for the others. Adding
  // them first keeps the unsigned limbs from wrapping below zero.
  h.v[0] = f.v[0] + 0x1FFFFFFFFFFFB4 - g.v[0];
  h.v[1] = f.v[1] + 0x1FFFFFFFFFFFFC - g.v[1];
  h.v[2] = f.v[2] + 0x1FFFFFFFFFFFFC - g.v[2];
  h.v[3] = f.v[3] + 0x1FFFFFFFFFFFFC - g.v[3];
  h.v[4] = f.v[4] + 0x1FFFFFFFFFFFFC - g.v[4];
  Carry(h);
}

// h = f + 2p - g without a carry, for a carried g (below 2^51 + 2^15); the
// result is below f + 2^52.
inline void Sub2p(Fe& h, const Fe& f, const Fe& g) {
  h.v[0] = f.v[0] + 0xFFFFFFFFFFFDA - g.v[0];
  h.v[1] = f.v[1] + 0xFFFFFFFFFFFFE - g.v[1];
  h.v[2] = f.v[2] + 0xFFFFFFFFFFFFE - g.v[2];
  h.v[3] = f.v[3] + 0xFFFFFFFFFFFFE - g.v[3];
  h.v[4] = f.v[4] + 0xFFFFFFFFFFFFE - g.v[4];
}

// h = f + 4p - g without a carry, for g below 2^53 - 76; the result is below
// f + 2^53.
inline void Sub4p(Fe& h, const Fe& f, const Fe& g) {
  h.v[0] = f.v[0] + 0x1FFFFFFFFFFFB4 - g.v[0];
  h.v[1] = f.v[1] + 0x1FFFFFFFFFFFFC - g.v[1];
  h.v[2] = f.v[2] + 0x1FFFFFFFFFFFFC - g.v[2];
  h.v[3] = f.v[3] + 0x1FFFFFFFFFFFFC - g.v[3];
  h.v[4] = f.v[4] + 0x1FFFFFFFFFFFFC - g.v[4];
}

inline void Neg(Fe& h, const Fe& f) {
  Fe z;
  Zero(z);
  Sub(h, z, f);
}

// Carries five 128-bit column sums down to limbs. With factors below 2^54 the largest sum, r0,
// stays under 77 * 2^108, which is less than 2^115, so a sum shifted right by 51 fits the 64-bit
// casts.
inline void Reduce128(Fe& h, u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += static_cast<uint64_t>(r0 >> 51);
  r2 += static_cast<uint64_t>(r1 >> 51);
  r3 += static_cast<uint64_t>(r2 >> 51);
  r4 += static_cast<uint64_t>(r3 >> 51);
  const uint64_t c = static_cast<uint64_t>(r4 >> 51);
  const u128 t = static_cast<u128>(c) * 19 + (static_cast<uint64_t>(r0) & kMask);
  h.v[0] = static_cast<uint64_t>(t) & kMask;
  h.v[1] = (static_cast<uint64_t>(r1) & kMask) + static_cast<uint64_t>(t >> 51);
  h.v[2] = static_cast<uint64_t>(r2) & kMask;
  h.v[3] = static_cast<uint64_t>(r3) & kMask;
  h.v[4] = static_cast<uint64_t>(r4) & kMask;
}

// A product of limbs i and j has weight 2^(51(i+j)); from i + j = 5 on it wraps round with factor
// 19, so f1 * g4 lands in r0 as 19 * f1 * g4. The inputs are read into locals before h is written,
// so h may be the same object as f or g.
inline void Mul(Fe& h, const Fe& f, const Fe& g) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
  const u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
  const u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
  const u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
  const u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
  Reduce128(h, r0, r1, r2, r3, r4);
}

// Same columns as Mul with the mirrored products merged: f0 * f1 and f1 * f0 become f0_2 * f1.
inline void Sq(Fe& h, const Fe& f) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2;
  const uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
  const u128 r0 = (u128)f0 * f0 + (u128)f1_2 * f4_19 + (u128)f2_2 * f3_19;
  const u128 r1 = (u128)f0_2 * f1 + (u128)f2_2 * f4_19 + (u128)f3 * f3_19;
  const u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)(2 * f3) * f4_19;
  const u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4 * f4_19;
  const u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
  Reduce128(h, r0, r1, r2, r3, r4);
}

// Computes f^(2^n) for n of at least 1; the first squaring happens whatever n is.
inline void SqN(Fe& h, const Fe& f, int n) {
  Sq(h, f);
  for (int i = 1; i < n; ++i) Sq(h, h);
}

// Canonical little-endian encoding (the value reduced below p).
void ToBytes(uint8_t out[32], const Fe& f) {
  Fe h = f;
  Carry(h);
  Carry(h);
  // Now h < 2^255 + small; q = 1 exactly when h >= p.
  uint64_t q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;
  // Adding 19 passes 2^255 exactly when h >= p. For h = p, limb 0 is 2^51 - 19, so the carry runs
  // through all the limbs and q becomes 1; adding 19 and dropping bit 255 below then leaves 0.
  h.v[0] += 19 * q;
  uint64_t c;
  c = h.v[0] >> 51; h.v[0] &= kMask; h.v[1] += c;
  c = h.v[1] >> 51; h.v[1] &= kMask; h.v[2] += c;
  c = h.v[2] >> 51; h.v[2] &= kMask; h.v[3] += c;
  c = h.v[3] >> 51; h.v[3] &= kMask; h.v[4] += c;
  h.v[4] &= kMask;
  // Repacks five 51-bit limbs into four 64-bit words: word 0 takes all of limb 0 and the low 13
  // bits of limb 1, word 1 the other 38 bits of limb 1 and 26 of limb 2.
  const uint64_t t[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38), (h.v[2] >> 26) | (h.v[3] << 25),
                         (h.v[3] >> 39) | (h.v[4] << 12)};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(t[i] >> (8 * j));
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t x = 0;
  for (int j = 7; j >= 0; --j) x = (x << 8) | p[j];
  return x;
}

// The low 255 bits of `in`, not reduced: values in [p, 2^255) stay as they
// are and every operation treats them modulo p.
void FromBytes(Fe& h, const uint8_t in[32]) {
  const uint64_t a0 = Load64(in), a1 = Load64(in + 8), a2 = Load64(in + 16), a3 = Load64(in + 24);
  h.v[0] = a0 & kMask;
  h.v[1] = ((a0 >> 51) | (a1 << 13)) & kMask;
  h.v[2] = ((a1 >> 38) | (a2 << 26)) & kMask;
  h.v[3] = ((a2 >> 25) | (a3 << 39)) & kMask;
  // The shift leaves 52 bits and the mask drops the highest, the sign bit of x, which Decode reads
  // from in[31] itself.
  h.v[4] = (a3 >> 12) & kMask;
}

// Zero has several limb forms, such as 0 and p, so the test has to go through the canonical
// encoding.
bool IsZero(const Fe& f) {
  uint8_t b[32];
  ToBytes(b, f);
  uint8_t acc = 0;
  for (uint8_t x : b) acc |= x;
  return acc == 0;
}

// "Negative" means that the canonical value is odd, the convention behind the sign bit in point
// encodings.
bool IsNegative(const Fe& f) {
  uint8_t b[32];
  ToBytes(b, f);
  return b[0] & 1;
}

bool Equal(const Fe& f, const Fe& g) {
  Fe d;
  Sub(d, f, g);
  return IsZero(d);
}

// z^(2^252 - 3).
void Pow22523(Fe& out, const Fe& z) {
  Fe t0, t1, t2;
  Sq(t0, z);
  SqN(t1, t0, 2);
  Mul(t1, z, t1);
  Mul(t0, t0, t1);
  Sq(t0, t0);
  // The exponent in t0 is now 22 + 9 = 31 = 2^5 - 1. Each later pair of SqN and Mul joins two runs
  // of one bits, giving 2^10 - 1, 2^20 - 1, 2^40 - 1, 2^50 - 1, 2^100 - 1, 2^200 - 1 and 2^250 -
  // 1.
  Mul(t0, t1, t0);
  SqN(t1, t0, 5);
  Mul(t0, t1, t0);
  SqN(t1, t0, 10);
  Mul(t1, t1, t0);
  SqN(t2, t1, 20);
  Mul(t1, t2, t1);
  SqN(t1, t1, 10);
  Mul(t0, t1, t0);
  SqN(t1, t0, 50);
  Mul(t1, t1, t0);
  SqN(t2, t1, 100);
  Mul(t1, t2, t1);
  SqN(t1, t1, 50);
  Mul(t0, t1, t0);
  // Two squarings make the exponent 2^252 - 4 and the last factor z makes it 2^252 - 3. As z is
  // read again here, out may alias z, as in Decode, but the temporaries may not.
  SqN(t0, t0, 2);
  Mul(out, t0, z);
}

// z^(p - 2) = 1/z.
void Invert(Fe& out, const Fe& z) {
  Fe t0, t1, t2, t3;
  Sq(t0, z);
  SqN(t1, t0, 2);
  Mul(t1, z, t1);
  Mul(t0, t0, t1);
  Sq(t2, t0);
  Mul(t1, t1, t2);
  SqN(t2, t1, 5);
  Mul(t1, t2, t1);
  SqN(t2, t1, 10);
  Mul(t2, t2, t1);
  SqN(t3, t2, 20);
  Mul(t2, t3, t2);
  SqN(t2, t2, 10);
  Mul(t1, t2, t1);
  SqN(t2, t1, 50);
  Mul(t2, t2, t1);
  SqN(t3, t2, 100);
  Mul(t2, t3, t2);
  SqN(t2, t2, 50);
  Mul(t1, t2, t1);
  // Here t1 holds z^(2^250 - 1) and t0 holds z^11. Five squarings give 2^255 - 32, and adding 11
  // gives 2^255 - 21 = p - 2. For z = 0 the result is 0, not an error.
  SqN(t1, t1, 5);
  Mul(out, t1, t0);
}

// The curve constant d = -121665/121666, its double, and a square root of -1, computed from small
// integers.
struct Constants {
  Fe d, d2, sqrtm1;
  Constants() {
    Fe n, m, inv;
    FromU64(n, 121665);
    FromU64(m, 121666);
    Invert(inv, m);
    Mul(n, n, inv);
    Neg(d, n);
    Add(d2, d, d);
    Carry(d2);
    // 2 is not a square modulo p, so 2^((p-1)/4) squares to -1;
    // (p-1)/4 = 2 * (2^252 - 3) + 1.
    Fe two, t;
    FromU64(two, 2);
    Pow22523(t, two);
    Sq(t, t);
    Mul(sqrtm1, t, two);
  }
};

// The static is initialised once even when several threads arrive together, and the reference
// stays valid until the program ends.
const Constants& K() {
  static const Constants k;
  return k;
}

// ---- group arithmetic (twisted Edwards, a = -1) ----------------------------

struct P2 {
  // Projective x = X/Z, y = Y/Z. Doubling does not read T, so leaving it out saves a
  // multiplication per step.
  Fe X, Y, Z;
};
// An unfinished result with x = X/Z and y = Y/T. ToP2 completes it with three multiplications,
// ToP3 with four.
struct P1P1 {
  Fe X, Y, Z, T;
};
// An affine point (Z = 1) stored as y + x, y - x and 2dxy, ready for AddPrecomp.
struct Precomp {
  Fe yplusx, yminusx, xy2d;
};

inline void ToP2(P2& r, const P1P1& p) {
  Mul(r.X, p.X, p.T);
  Mul(r.Y, p.Y, p.Z);
  Mul(r.Z, p.Z, p.T);
}

inline void ToP3(P3& r, const P1P1& p) {
  Mul(r.X, p.X, p.T);
  Mul(r.Y, p.Y, p.Z);
  Mul(r.Z, p.Z, p.T);
  Mul(r.T, p.X, p.Y);
}

// The coordinates of p must be carried, since Sub2p relies on that for its subtrahend.
inline void ToCached(Cached& r, const P3& p) {
  Add(r.YplusX, p.Y, p.X);
  Sub2p(r.YminusX, p.Y, p.X);
  r.Z = p.Z;
  Mul(r.T2d, p.T, K().d2);
}

inline void Dbl(P1P1& r, const P2& p) {
  Fe t0;
  Sq(r.X, p.X);
  Sq(r.Z, p.Y);
  Sq(r.T, p.Z);
  Add(r.T, r.T, r.T);
  Add(r.Y, p.X, p.Y);
  Sq(t0, r.Y);
  // At this point r.X = X^2, r.Z = Y^2, r.T = 2Z^2 and t0 = (X + Y)^2. The order matters: r.Z is
  // overwritten only after the sum has used it, and r.X becomes 2XY by taking that sum from t0.
  Add(r.Y, r.Z, r.X);   // < 2^52 + 2^16
  Sub2p(r.Z, r.Z, r.X);  // < 2^52.6
  Sub4p(r.X, t0, r.Y);   // < 2^53.2
  Sub4p(r.T, r.T, r.Z);  // < 2^53.6
}

inline void P3ToP2(P2& r, const P3& p) {
  r.X = p.X;
  r.Y = p.Y;
  r.Z = p.Z;
}

// The negative of (x, y) is (-x, y), which swaps Y + X with Y - X and flips the sign of T.
// Subtraction therefore swaps the two factors and the last two steps, with no negated copy of q.
// The formula also holds when p equals q or either is the identity, so callers need no special
// cases.
inline void AddCached(P1P1& r, const P3& p, const Cached& q, bool subtract) {
  Fe t0;
  Add(r.X, p.Y, p.X);
  Sub2p(r.Y, p.Y, p.X);
  Mul(r.Z, r.X, subtract ? q.YminusX : q.YplusX);
  Mul(r.Y, r.Y, subtract ? q.YplusX : q.YminusX);
  Mul(r.T, q.T2d, p.T);
  Mul(r.X, p.Z, q.Z);
  Add(t0, r.X, r.X);
  Sub2p(r.X, r.Z, r.Y);
  Add(r.Y, r.Z, r.Y);
  if (subtract) {
    Sub2p(r.Z, t0, r.T);
    Add(r.T, t0, r.T);
  } else {
    Add(r.Z, t0, r.T);
    Sub2p(r.T, t0, r.T);
  }
}

inline void AddPrecomp(P1P1& r, const P3& p, const Precomp& q, bool subtract) {
  Fe t0;
  Add(r.X, p.Y, p.X);
  Sub2p(r.Y, p.Y, p.X);
  Mul(r.Z, r.X, subtract ? q.yminusx : q.yplusx);
  Mul(r.Y, r.Y, subtract ? q.yplusx : q.yminusx);
  Mul(r.T, q.xy2d, p.T);
  // The table point has Z = 1, so 2 * Z1 * Z2 is just 2 * Z1, one multiplication less than in
  // AddCached.
  Add(t0, p.Z, p.Z);
  Sub2p(r.X, r.Z, r.Y);
  Add(r.Y, r.Z, r.Y);
  if (subtract) {
    Sub2p(r.Z, t0, r.T);
    Add(r.T, t0, r.T);
  } else {
    Add(r.Z, t0, r.T);
    Sub2p(r.T, t0, r.T);
  }
}

// Width-w non-adjacent form of a scalar below 2^255: odd digits in
// (-2^(w-1), 2^(w-1)), at most one nonzero in any w consecutive positions.
void Naf(int8_t naf[256], const uint8_t s[32], int w) {
  // The fifth word stays zero so that a window starting near the top of the scalar can read x[idx
  // + 1].
  uint64_t x[5] = {Load64(s), Load64(s + 8), Load64(s + 16), Load64(s + 24), 0};
  std::memset(naf, 0, 256);
  const uint64_t width = uint64_t(1) << w;
  const uint64_t window_mask = width - 1;
  size_t pos = 0;
  uint64_t carry = 0;
  while (pos < 256) {
    const size_t idx = pos / 64, bit = pos % 64;
    uint64_t buf;
    if (bit < 64 - static_cast<size_t>(w)) {
      buf = x[idx] >> bit;
    } else {
      // The window may reach into the next word. This branch has bit >= 64 - w, so bit is not 0
      // and the left shift stays below 64.
      buf = (x[idx] >> bit) | (x[idx + 1] << (64 - bit));
    }
    const uint64_t window = carry + (buf & window_mask);
    // A pending carry survives an even window: carry 1 plus a set bit gives digit 0 here and the
    // carry moves on to the next position.
    if ((window & 1) == 0) {
      ++pos;
      continue;
    }
    if (window < width / 2) {
      carry = 0;
      naf[pos] = static_cast<int8_t>(window);
    } else {
      // Borrows from the next window to keep digits small. With w = 5 the scalar 31 gives digit 31
      // - 32 = -1 at position 0 and, through the carry, digit 1 at position 5: 32 - 1 = 31.
      carry = 1;
      naf[pos] = static_cast<int8_t>(static_cast<int64_t>(window) - static_cast<int64_t>(width));
    }
    pos += static_cast<size_t>(w);
  }
}

// Tied to the 64 entries of BaseTable::odd: digit d uses index |d| / 2, and the largest digit,
// 127, gives 63.
constexpr int kBaseWindow = 8;  // odd multiples B .. 127B

struct BaseTable {
  P3 base;
  std::array<Precomp, 64> odd;
  BaseTable() {
    // The base point: y = 4/5, x even.
    static const uint8_t kBaseEnc[32] = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                         0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                         0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
    Decode(base, kBaseEnc);
    P2 p2;
    P1P1 t;
    P3 twice, cur = base;
    P3ToP2(p2, base);
    Dbl(t, p2);
    ToP3(twice, t);
    Cached twice_c;
    ToCached(twice_c, twice);
    // Adding 2B each round makes entry i equal to (2i + 1)B. The inversion per entry brings Z to
    // 1; it is paid once, and in return AddPrecomp is cheaper in each verification.
    for (size_t i = 0; i < odd.size(); ++i) {
      if (i > 0) {
        AddCached(t, cur, twice_c, false);
        ToP3(cur, t);
      }
      Fe zi, x, y;
      Invert(zi, cur.Z);
      Mul(x, cur.X, zi);
      Mul(y, cur.Y, zi);
      Add(odd[i].yplusx, y, x);
      Carry(odd[i].yplusx);
      Sub(odd[i].yminusx, y, x);
      Mul(odd[i].xy2d, x, y);
      Mul(odd[i].xy2d, odd[i].xy2d, K().d2);
    }
  }
};

const BaseTable& Base() {
  static const BaseTable t;
  return t;
}

}  // namespace

// Solves x^2 = u/v using one exponentiation for both the division and the root. `out` is written
// along the way, so its contents mean nothing after a false return.
bool Decode(P3& out, const uint8_t in[32]) {
  const Constants& k = K();
  Fe u, v, v3, vxx, check;
  FromBytes(out.Y, in);
  One(out.Z);
  Sq(u, out.Y);
  Mul(v, u, k.d);
  Sub(u, u, out.Z);  // u = y^2 - 1
  Add(v, v, out.Z);  // v = d y^2 + 1
  Sq(v3, v);
  Mul(v3, v3, v);  // v^3
  Sq(out.X, v3);
  Mul(out.X, out.X, v);
  Mul(out.X, out.X, u);  // u v^7
  Pow22523(out.X, out.X);
  Mul(out.X, out.X, v3);
  Mul(out.X, out.X, u);  // x = u v^3 (u v^7)^((p-5)/8)
  Sq(vxx, out.X);
  Mul(vxx, vxx, v);
  Sub(check, vxx, u);
  if (!IsZero(check)) {
    // The candidate may satisfy v x^2 = -u instead; multiplying x by the root of -1 then corrects
    // the sign. If neither holds, u/v is not a square and no point has this y.
    Add(check, vxx, u);
    if (!IsZero(check)) return false;
    Mul(out.X, out.X, k.sqrtm1);
  }
  // x = 0 with the sign bit set is accepted as x = 0 (negating zero is a
  // no-op), as the accepting rules require.
  if (IsNegative(out.X) != ((in[31] >> 7) != 0)) Neg(out.X, out.X);
  // Z is 1, so T = XY; it must come after the sign of X is settled.
  Mul(out.T, out.X, out.Y);
  return true;
}

// The canonical y is below 2^255, which leaves bit 255 free for the parity of x.
void Encode(uint8_t out[32], const P3& p) {
  Fe zi, x, y;
  Invert(zi, p.Z);
  Mul(x, p.X, zi);
  Mul(y, p.Y, zi);
  ToBytes(out, y);
  out[31] = static_cast<uint8_t>(out[31] | (IsNegative(x) ? 0x80 : 0));
}

const P3& BasePoint() { return Base().base; }

// Entry i is (2i + 1)P, up to 15P, which covers the digits of a width-5 form. Unlike the base
// table, the entries keep their own Z, which avoids inversions for each key.
void MakeTable(KeyTable& t, const P3& p) {
  P2 p2;
  P1P1 r;
  P3 twice, cur = p;
  P3ToP2(p2, p);
  Dbl(r, p2);
  ToP3(twice, r);
  Cached twice_c;
  ToCached(twice_c, twice);
  ToCached(t.odd[0], cur);
  for (size_t i = 1; i < t.odd.size(); ++i) {
    AddCached(r, cur, twice_c, false);
    ToP3(cur, r);
    ToCached(t.odd[i], cur);
  }
}

bool ScalarIsCanonical(const uint8_t s[32]) {
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  static const uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // The highest differing byte decides. L - 1 matches down to byte 0, where 0xec < 0xed makes it
  // canonical.
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kL[i]) return true;
    if (s[i] > kL[i]) return false;
  }
  return false;  // equal to L
}

// All scalars share one chain of doublings, and each nonzero digit costs one table addition, so a
// further term adds no doublings of its own beyond a higher top digit.
bool CofactoredSumIsIdentity(const uint8_t b[32], const Term* terms, size_t n, const P3* subtract) {
  const BaseTable& base = Base();
  int8_t bnaf[256];
  Naf(bnaf, b, kBaseWindow);
  std::vector<std::array<int8_t, 256>> nafs(n);
  // The highest position with a nonzero digit in any scalar, so the loop skips leading doublings
  // of the identity; it stays -1 when all digits are zero.
  int top = -1;
  for (int i = 255; i >= 0 && top < 0; --i)
    if (bnaf[i] != 0) top = i;
  for (size_t j = 0; j < n; ++j) {
    Naf(nafs[j].data(), terms[j].scalar, 5);
    for (int i = 255; i > top; --i)
      if (nafs[j][i] != 0) {
        top = i;
        break;
      }
  }

  P2 r;
  Zero(r.X);
  One(r.Y);
  One(r.Z);
  P1P1 t;
  P3 u;
  for (int i = top; i >= 0; --i) {
    Dbl(t, r);
    for (size_t j = 0; j < n; ++j) {
      const int d = nafs[j][i];
      if (d == 0) continue;
      ToP3(u, t);
      // A negative digit and a negated term cancel out. For d = -7 the index is 7 / 2 = 3, the
      // entry 7P, subtracted unless the term is negated.
      const bool neg = (d < 0) != terms[j].negate;
      AddCached(t, u, terms[j].table->odd[(d < 0 ? -d : d) / 2], neg);
    }
    if (const int d = bnaf[i]; d != 0) {
      ToP3(u, t);
      AddPrecomp(t, u, base.odd[(d < 0 ? -d : d) / 2], d < 0);
    }
    // The sum stays in t as well; the code after the loop continues from t, not r.
    ToP2(r, t);
  }
  if (top < 0) {
    // Every scalar is zero: the sum so far is the identity.
    Zero(t.X);
    One(t.Y);
    One(t.Z);
    One(t.T);
  }
  // This point has coefficient 1, so a single subtraction after the loop replaces a table and a
  // digit form.
  if (subtract != nullptr) {
    Cached c;
    ToCached(c, *subtract);
    ToP3(u, t);
    AddCached(t, u, c, true);
  }
  // Three doublings multiply by the cofactor 8, which removes any small-order part, so sums that
  // differ only by such a part are judged alike.
  for (int i = 0; i < 3; ++i) {
    ToP2(r, t);
    Dbl(t, r);
  }
  ToP2(r, t);
  // The identity is (0, 1), so Y must equal Z as well; X = 0 alone also holds for (0, -1).
  return IsZero(r.X) && Equal(r.Y, r.Z);
}

}  // namespace engine::crypto::ed25519::curve
