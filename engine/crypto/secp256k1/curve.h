// The secp256k1 operations both key types share, over libsecp256k1: one
// process-wide context, scalar checks and reduction modulo the group order N,
// point parsing and the text of a parse failure.
//
// Scalars are 32 bytes big-endian. The helpers that may see a secret scalar
// (ReduceModN, InRange) run in constant time.
#ifndef ENGINE_CRYPTO_SECP256K1_CURVE_H_
#define ENGINE_CRYPTO_SECP256K1_CURVE_H_

#include <cstdint>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"

struct secp256k1_context_struct;
typedef struct secp256k1_context_struct secp256k1_context;

namespace engine::crypto::secp256k1 {

inline constexpr size_t kScalarSize = 32;
inline constexpr size_t kCompressedSize = 33;
inline constexpr size_t kUncompressedSize = 65;

// The shared context, made and blinded with fresh randomness once. Only its
// const operations are used, which are safe from any thread.
const secp256k1_context* Context();

// out = in mod N (in < 2^256, so at most one subtraction); in and out may be
// the same buffer. Constant time.
void ReduceModN(const uint8_t in[kScalarSize], uint8_t out[kScalarSize]);
// 0 < k < N. Constant time.
bool InRange(const uint8_t k[kScalarSize]);
// s > N/2 (public values only).
bool IsHighS(const uint8_t s[kScalarSize]);
// True when every byte is zero.
bool IsZero(const uint8_t k[kScalarSize]);

// Why `key` is no SEC 1 point; absent when it is one. `compressed_only`
// refuses the 65-byte forms.
framework::errors::Error ParsePointError(framework::core::BytesView key, bool compressed_only);

}  // namespace engine::crypto::secp256k1

#endif  // ENGINE_CRYPTO_SECP256K1_CURVE_H_
