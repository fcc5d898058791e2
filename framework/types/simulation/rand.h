// Rand: the seeded source every simulation function draws from.
//
// A run is repeated exactly from its seed, so every draw below is fixed to
// the bit (the Python oracle under testdata/ recomputes them independently):
//
//   generator  xoshiro256**; its 256-bit state is four successive outputs of
//              splitmix64 started at the seed (framework::math::Xoshiro256).
//   Uint64     the generator's next output.
//   Int63      Uint64() >> 1: a non-negative 63-bit integer.
//   Intn(n)    uniform in [0, n) for n > 0, without bias: m = Uint64() * n as
//              a 128-bit product; while the low half is below (2^64 - n) mod n
//              a new m is drawn; the answer is the high half. Int63n is the
//              same draw (one width serves both).
//   Perm(n)    Fisher–Yates: p = 0, 1, ..., n-1; for i from n-1 down to 1,
//              j = Intn(i + 1) and p[i], p[j] swap. No draw for n below 2.
//   IntBelow   uniform big integer in [0, n) for n > 0: with b the bit length
//              of n and w = ceil(b / 64), draw w words (lowest limb first),
//              keep the low b mod 64 bits of the top word (all 64 when b is a
//              multiple of 64), and accept the value when it is below n,
//              otherwise draw all w words again.
//
// No standard-library distribution is used: their outputs differ between
// library versions. A draw from an empty range is a broken caller contract
// and throws errors::Panic with the operation's name. Not thread-safe: a
// run's source belongs to the thread that drives the run.
#ifndef FRAMEWORK_TYPES_SIMULATION_RAND_H_
#define FRAMEWORK_TYPES_SIMULATION_RAND_H_

#include <cstdint>
#include <vector>

#include "framework/math/fixed_int.h"
#include "framework/math/int.h"
#include "framework/math/rand.h"

namespace framework::types::simulation {

class Rand {
 public:
  explicit Rand(int64_t seed) : gen_(static_cast<uint64_t>(seed)) {}

  uint64_t Uint64() { return gen_.Next(); }
  int64_t Int63() { return static_cast<int64_t>(gen_.Next() >> 1); }
  // Panic "Intn: n must be positive" / "Int63n: n must be positive".
  int64_t Intn(int64_t n);
  int64_t Int63n(int64_t n);
  // Panic "Perm: n must not be negative".
  std::vector<int64_t> Perm(int64_t n);

  // Panic "IntBelow: bound must be positive" for a bound below 1.
  template <size_t N>
  math::FixedInt<N> IntBelow(const math::FixedInt<N>& bound);
  math::Int IntBelow(const math::Int& bound);

 private:
  math::Xoshiro256 gen_;
};

template <size_t N>
math::FixedInt<N> Rand::IntBelow(const math::FixedInt<N>& bound) {
  if (bound.Sign() <= 0) throw errors::Panic(std::string("IntBelow: bound must be positive"));
  const size_t bits = bound.BitLen();
  const size_t words = (bits + 63) / 64;
  const size_t topBits = bits % 64;
  math::FixedInt<N> v;
  for (;;) {
    v.mag.fill(0);
    for (size_t i = 0; i < words; ++i) v.mag[i] = gen_.Next();
    if (topBits != 0) v.mag[words - 1] &= (uint64_t{1} << topBits) - 1;
    // Compare magnitudes from the top limb down.
    bool below = false;
    for (size_t i = words; i-- > 0;) {
      if (v.mag[i] != bound.mag[i]) {
        below = v.mag[i] < bound.mag[i];
        break;
      }
    }
    if (below) return v;
  }
}

}  // namespace framework::types::simulation

#endif  // FRAMEWORK_TYPES_SIMULATION_RAND_H_
