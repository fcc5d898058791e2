// Differential tests against GMP: random operands, including the range
// boundaries, with every expected result and rounding rule computed
// independently on GMP integers.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"

namespace framework::math {
namespace {

// The arguments of mpz_import match the limb layout: least significant limb first (-1), native
// byte order (0) and no unused bits (0). GMP imports magnitudes only, so the sign is applied
// afterwards.
template <size_t N>
mpz_class ToMpz(const FixedInt<N>& v) {
  mpz_class r;
  mpz_import(r.get_mpz_t(), N, -1, sizeof(uint64_t), 0, 0, v.mag.data());
  if (v.neg) r = -r;
  return r;
}

template <size_t N>
FixedInt<N> FromMpz(const mpz_class& x) {
  // Starts with all limbs zero, because mpz_export writes just the words the value needs, and none
  // at all for zero. The magnitude has to fit N limbs, since mpz_export isn't told the size of the
  // array.
  FixedInt<N> r;
  mpz_class a = abs(x);
  EXPECT_LE(mpz_sizeinbase(a.get_mpz_t(), 2), N * 64);
  size_t count = 0;
  mpz_export(r.mag.data(), &count, -1, sizeof(uint64_t), 0, 0, a.get_mpz_t());
  r.neg = sgn(x) < 0;
  return r;
}

// Zero is handled apart because mpz_sizeinbase returns 1 for it.
size_t BitLen(const mpz_class& x) { return sgn(x) == 0 ? 0 : mpz_sizeinbase(mpz_class(abs(x)).get_mpz_t(), 2); }

mpz_class Pow2(unsigned k) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
  return r;
}
mpz_class Pow10(unsigned k) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, k);
  return r;
}

const mpz_class kPrec = Pow10(18);
const mpz_class kIntMax = Pow2(256) - 1;
// The largest scaled decimal, 316 bits long, so it fits the five limbs (320 bits) used by MakeDec.
const mpz_class kDecMax = Pow2(256) * kPrec - 1;

// Random magnitudes of random bit length below max_bits, plus structured
// limb patterns (all ones, single high bits) that stress carries and the
// division's correction steps, and the given boundary values.
class Gen {
 public:
  // edges must not be empty, since Next takes a random number modulo its size.
  Gen(unsigned max_bits, std::vector<mpz_class> edges) : max_bits_(max_bits), edges_(std::move(edges)) {}

  // Returns a value in [-limit, limit]. One draw in eight takes an edge, one builds limb patterns,
  // and the other six give a random bit length.
  mpz_class Next(const mpz_class& limit) {
    mpz_class v;
    switch (rng_() % 8) {
      case 0:
        v = edges_[rng_() % edges_.size()];
        break;
      case 1: {  // limbs from {0, 1, 2^63, 2^64-1}
        // Between one limb and max_bits rounded up to whole limbs: 600 bits allow up to 10 limbs,
        // or 640 bits. The reduction by limit below brings larger values back.
        unsigned n = 1 + rng_() % ((max_bits_ + 63) / 64);
        for (unsigned i = 0; i < n; ++i) {
          static const uint64_t pats[] = {0, 1, uint64_t{1} << 63, UINT64_MAX};
          v = (v << 64) + mpz_class(std::to_string(pats[rng_() % 4]));
        }
        break;
      }
      default: {
        unsigned bits = rng_() % (max_bits_ + 1);
        // Whole 32-bit pieces can overshoot, so the modulo trims them: bits = 40 draws 64 bits and
        // keeps the low 40.
        for (unsigned b = 0; b < bits; b += 32) v = (v << 32) + static_cast<unsigned long>(rng_() & 0xffffffffu);
        if (bits > 0) v %= Pow2(bits);
        break;
      }
    }
    v = abs(v);
    // Reducing by limit + 1 rather than limit keeps limit itself reachable.
    if (v > limit) v %= limit + 1;
    if (rng_() % 2) v = -v;
    return v;
  }

 private:
  unsigned max_bits_;
  std::vector<mpz_class> edges_;
  // The fixed seed makes each run draw the same operands, so a failing iteration can be repeated.
  std::mt19937_64 rng_{20240601};
};

Int MakeInt(const mpz_class& x) { return NewIntFromBigInt(FromMpz<8>(x)); }
mpz_class IntValue(const Int& v) { return ToMpz(*v.BigInt()); }
LegacyDec MakeDec(const mpz_class& scaled) { return DecFromScaled(FromMpz<5>(scaled)); }
mpz_class DecValue(const LegacyDec& v) { return ToMpz(*v.BigInt()); }

// Truncating division of magnitudes with the sign applied afterwards.
mpz_class TQuo(const mpz_class& a, const mpz_class& b) {
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

// Removes 18 digits from x rounding half to even, symmetric around zero.
mpz_class ChopHalfEven(const mpz_class& x) {
  mpz_class a = abs(x), q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), kPrec.get_mpz_t());
  mpz_class twice = 2 * r;
  // Comparing twice the remainder with 10^18 finds ties without halving. 25 * 10^17 leaves q = 2
  // on a tie and stays 2, while 35 * 10^17 goes from 3 to 4.
  if (twice > kPrec || (twice == kPrec && mpz_odd_p(q.get_mpz_t()))) q += 1;
  return sgn(x) < 0 ? mpz_class(-q) : q;
}

// Rounds x / 10^18 toward positive infinity.
mpz_class ChopUp(const mpz_class& x) {
  mpz_class q;
  // Ceiling division, so the sign matters: x = 1 gives 1, but x = -1 gives 0.
  mpz_cdiv_q(q.get_mpz_t(), x.get_mpz_t(), kPrec.get_mpz_t());
  return q;
}

std::string DecText(const mpz_class& scaled) {
  std::string digits = mpz_class(abs(scaled)).get_str();
  // Pads to 19 digits so that one digit is left before the point: 5 becomes
  // "0.000000000000000005".
  if (digits.size() <= 18) digits = std::string(19 - digits.size(), '0') + digits;
  std::string s = digits.substr(0, digits.size() - 18) + "." + digits.substr(digits.size() - 18);
  return sgn(scaled) < 0 ? "-" + s : s;
}

std::vector<mpz_class> IntEdges() {
  return {0, 1, 2, kIntMax, kIntMax - 1, Pow2(255), Pow2(128), Pow2(128) - 1, Pow2(128) + 1, Pow2(64), Pow2(64) - 1,
          Pow2(63), Pow2(192) + 1};
}

TEST(DifferentialTest, IntArithmetic) {
  Gen gen(256, IntEdges());
  for (int iter = 0; iter < 4000; ++iter) {
    const mpz_class a = gen.Next(kIntMax), b = gen.Next(kIntMax);
    SCOPED_TRACE(a.get_str() + " op " + b.get_str());
    const Int x = MakeInt(a), y = MakeInt(b);
    ASSERT_EQ(x.String(), a.get_str());

    struct Op {
      const char* name;
      mpz_class want;
      errors::Result<Int> got;
    };
    // The operations can run while the list is built because overflow comes back as an empty
    // Result, not as an exception.
    for (Op& op : std::vector<Op>{{"add", a + b, x.SafeAdd(y)}, {"sub", a - b, x.SafeSub(y)},
                                   {"mul", a * b, x.SafeMul(y)}}) {
      SCOPED_TRACE(op.name);
      if (BitLen(op.want) > 256) {
        EXPECT_FALSE(op.got.has_value());
      } else {
        ASSERT_TRUE(op.got.has_value());
        EXPECT_EQ(IntValue(*op.got), op.want);
      }
    }
    if (sgn(b) != 0) {
      EXPECT_EQ(IntValue(x.Quo(y)), TQuo(a, b));
      mpz_class m;
      // The sign of the divisor is ignored too: -7 mod -3 is 2.
      mpz_mod(m.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());  // non-negative
      EXPECT_EQ(IntValue(x.Mod(y)), m);
    }
    // Text round trips, also through the hexadecimal and octal syntax.
    EXPECT_TRUE(NewIntFromString(a.get_str()).first.Equal(x));
    std::string hex = (sgn(a) < 0 ? "-0x" : "0x") + mpz_class(abs(a)).get_str(16);
    EXPECT_TRUE(NewIntFromString(hex).first.Equal(x)) << hex;
    // The sign goes before the prefix, so -8 is written "-010"; zero becomes "00".
    std::string oct = (sgn(a) < 0 ? "-0" : "0") + mpz_class(abs(a)).get_str(8);
    EXPECT_TRUE(NewIntFromString(oct).first.Equal(x)) << oct;
    // The GMP side tests for a fit in long, which matches int64_t only where long has 64 bits.
    EXPECT_EQ(x.IsInt64(), mpz_fits_slong_p(a.get_mpz_t()) != 0);
  }
}

TEST(DifferentialTest, IntUnmarshalBitLength) {
  Gen gen(600, {Pow2(256), Pow2(256) - 1, Pow2(511), Pow2(257) - 1});
  for (int iter = 0; iter < 500; ++iter) {
    mpz_class a = gen.Next(Pow2(600));
    Int v;
    errors::Error err = v.Unmarshal(a.get_str());
    // Only the magnitude counts: -(2^256 - 1) must be accepted, while 2^256 has 257 bits and must
    // be refused with that number in the message.
    if (BitLen(a) <= 256) {
      ASSERT_FALSE(err) << a.get_str();
      EXPECT_EQ(IntValue(v), a);
    } else {
      EXPECT_EQ(err.Message(), "integer out of range; got: " + std::to_string(BitLen(a)) + ", max: 256");
    }
  }
}

TEST(DifferentialTest, LongDivisionKernel) {
  // Quotients and remainders of the raw kernel at every width pairing.
  Gen gen(64 * 12, {0, 1, Pow2(64 * 12) - 1, Pow2(64 * 6), Pow2(64 * 6) - 1});
  const mpz_class lim = Pow2(64 * 12) - 1;
  for (int iter = 0; iter < 3000; ++iter) {
    mpz_class a = abs(gen.Next(lim)), b = abs(gen.Next(lim));
    // The kernel requires a non-zero divisor.
    if (b == 0) b = 1;
    FixedInt<12> fa = FromMpz<12>(a), fb = FromMpz<12>(b);
    FixedInt<12> q, r;
    // Both widths are passed as 12, but DivMod drops leading zero limbs itself, so the varying
    // operand lengths also reach its one-limb path and its path for a dividend shorter than the
    // divisor.
    limbs::DivMod(q.mag.data(), r.mag.data(), fa.mag.data(), 12, fb.mag.data(), 12);
    mpz_class wq, wr;
    mpz_tdiv_qr(wq.get_mpz_t(), wr.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    ASSERT_EQ(ToMpz(q), wq) << a.get_str() << " / " << b.get_str();
    ASSERT_EQ(ToMpz(r), wr) << a.get_str() << " % " << b.get_str();
  }
}

TEST(DifferentialTest, DecArithmetic) {
  // The halves give exact ties in Mul: kPrec / 2 times 1 is half a unit and rounds to 0, while 3 *
  // kPrec / 2 times 1 is one and a half and rounds to 2.
  std::vector<mpz_class> edges = {0, 1, kPrec, kPrec / 2, kPrec - 1, kDecMax, kDecMax - 1, Pow2(255),
                                  Pow2(128), Pow2(128) * kPrec, 3 * kPrec / 2, Pow2(64), kPrec * kPrec};
  Gen big(316, edges);
  Gen small(140, edges);
  for (int iter = 0; iter < 4000; ++iter) {
    // Mix full-range operands with ones small enough for products to fit.
    const mpz_class a = (iter % 3 == 0 ? big : small).Next(kDecMax);
    // The differing periods 3 and 5 give each pairing of wide and narrow operands; both are wide
    // once in 15 iterations.
    const mpz_class b = (iter % 5 == 0 ? big : small).Next(kDecMax);
    SCOPED_TRACE(a.get_str() + " op " + b.get_str());
    const LegacyDec x = MakeDec(a), y = MakeDec(b);
    ASSERT_EQ(x.String(), DecText(a));
    ASSERT_TRUE(LegacyMustNewDecFromStr(DecText(a)).Equal(x));

    struct Op {
      const char* name;
      // Deferred, because these operations throw on overflow and have to run inside the try below.
      // The lambdas refer to x and y, so they must not outlive the iteration.
      std::function<LegacyDec()> run;
      mpz_class want;
    };
    std::vector<Op> ops = {
        {"add", [&] { return x.Add(y); }, a + b},
        {"sub", [&] { return x.Sub(y); }, a - b},
        {"mul", [&] { return x.Mul(y); }, ChopHalfEven(a * b)},
        {"multrunc", [&] { return x.MulTruncate(y); }, TQuo(a * b, kPrec)},
        {"mulup", [&] { return x.MulRoundUp(y); }, ChopUp(a * b)},
    };
    if (sgn(b) != 0) {
      mpz_class q18 = TQuo(a * kPrec, b);
      mpz_class ceil;
      mpz_cdiv_q(ceil.get_mpz_t(), mpz_class(a * kPrec).get_mpz_t(), b.get_mpz_t());
      // Quo is expected to round twice: truncate to 18 extra digits, then round half to even. With
      // a = 1 and b = 2 * 10^18 - 1 the exact quotient is just above half a unit, but truncation
      // leaves 5 * 10^17, a tie that goes to 0 instead of 1.
      ops.push_back({"quo", [&] { return x.Quo(y); }, ChopHalfEven(TQuo(a * kPrec * kPrec, b))});
      ops.push_back({"quotrunc", [&] { return x.QuoTruncate(y); }, q18});
      ops.push_back({"quoup", [&] { return x.QuoRoundUp(y); }, ceil});
    }
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      // The range is checked on the rounded result, so a raw product above kDecMax is fine if it
      // fits once 18 digits are removed.
      if (abs(op.want) > kDecMax) {
        try {
          op.run();
          ADD_FAILURE() << "no overflow";
        } catch (const errors::Panic& p) {
          EXPECT_EQ(p.text(), "Int overflow");
        }
      } else {
        LegacyDec got = op.run();
        ASSERT_EQ(DecValue(got), op.want);
        EXPECT_EQ(got.String(), DecText(op.want));
      }
    }
  }
}

}  // namespace
}  // namespace framework::math
