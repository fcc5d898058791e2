// Edwards25519 arithmetic for verification under the chain's rules.
//
// Field elements are five 51-bit limbs (radix 2^51) multiplied with 128-bit
// products. Everything here works on public data only (keys, signatures,
// messages) and is variable-time on purpose; no secret ever passes through it.
//
// Decoding follows the accepting rules every node must share: the y
// coordinate may be any 255-bit value (values >= p are reduced), and the
// sign bit of x = 0 is ignored. Small-order points decode like any other.
#ifndef ENGINE_CRYPTO_ED25519_CURVE_H_
#define ENGINE_CRYPTO_ED25519_CURVE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::crypto::ed25519::curve {

struct Fe {
  uint64_t v[5];
};

// A point in extended coordinates (x = X/Z, y = Y/Z, xy = T/Z).
struct P3 {
  Fe X, Y, Z, T;
};

// A point prepared for repeated additions: (Y+X, Y-X, Z, 2dT).
struct Cached {
  Fe YplusX, YminusX, Z, T2d;
};

// Odd multiples A, 3A, ..., 15A of a decoded public key: the expanded form
// kept in the key cache.
struct KeyTable {
  std::array<Cached, 8> odd;
};

// Decodes a 32-byte encoding; false when it is not a point of the curve.
bool Decode(P3& out, const uint8_t in[32]);

// Fills `t` with the odd multiples of `p`.
void MakeTable(KeyTable& t, const P3& p);

// True when `s` (32 bytes, little-endian) is below the group order L.
bool ScalarIsCanonical(const uint8_t s[32]);

// One term of a multi-scalar product: a scalar (32 bytes little-endian, below
// 2^255) and the odd multiples of its point. `negate` subtracts the term.
struct Term {
  const uint8_t* scalar;
  const KeyTable* table;
  bool negate;
};

// True when [8]([b]B + sum of the terms - subtract) is the identity, B the
// base point. `b` is 32 bytes little-endian below 2^255; `subtract` may be
// null.
bool CofactoredSumIsIdentity(const uint8_t b[32], const Term* terms, size_t n, const P3* subtract);

// The canonical encoding of a point (tests and table checks).
void Encode(uint8_t out[32], const P3& p);
// The base point.
const P3& BasePoint();

}  // namespace engine::crypto::ed25519::curve

#endif  // ENGINE_CRYPTO_ED25519_CURVE_H_
