// ML-DSA-65 (FIPS 204, final), the engine's own implementation: key pairs
// from a 32-byte seed, hedged-free deterministic signing (rnd = 32 zero
// bytes) under a context string, and verification.
//
// The primitive knows nothing of the engine's key types or codecs, so the
// keyring can use it directly. Signing has no branch and no table index that
// depends on secret data; the only data-dependent control flow is the
// rejection loop, which stops on the (public) outcome of each attempt, and
// the challenge sampler's rejection of hash bytes, as in FIPS 204. Every
// secret working copy is wiped before a call returns.
#ifndef ENGINE_CRYPTO_MLDSA65_MLDSA_H_
#define ENGINE_CRYPTO_MLDSA65_MLDSA_H_

#include <cstddef>
#include <cstdint>

#include "framework/core/bytes.h"

namespace engine::crypto::mldsa65 {

using framework::core::Bytes;
using framework::core::BytesView;

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kPublicKeySize = 1952;
inline constexpr size_t kPrivateKeySize = 4032;
inline constexpr size_t kSignatureSize = 3309;
inline constexpr size_t kMaxContextSize = 255;

// The key pair of `seed` (ML-DSA.KeyGen_internal): the same seed always gives
// the same keys.
void KeyGenFromSeed(const uint8_t seed[kSeedSize], uint8_t pk[kPublicKeySize], uint8_t sk[kPrivateKeySize]);

// Checks a private-key encoding and derives its public key: false when a
// coefficient of s1 or s2 lies outside [-4, 4], or when the stored t0 and tr
// do not belong to the key's own rho, s1 and s2 (a key that could never make
// a signature that verifies).
bool DerivePublicKey(const uint8_t sk[kPrivateKeySize], uint8_t pk[kPublicKeySize]);

// ML-DSA.Sign with rnd = 0: signs 0x00 || len(ctx) || ctx || msg. False only
// when the context is longer than 255 bytes or the rejection loop runs past
// its bound (never seen in practice: each attempt succeeds with probability
// about 1/5).
bool Sign(const uint8_t sk[kPrivateKeySize], BytesView msg, BytesView ctx, uint8_t sig[kSignatureSize]);

// ML-DSA.Verify. Any input gives true or false; wrongly sized keys or
// signatures, and contexts longer than 255 bytes, give false.
bool Verify(BytesView pk, BytesView msg, BytesView ctx, BytesView sig) noexcept;

}  // namespace engine::crypto::mldsa65

#endif  // ENGINE_CRYPTO_MLDSA65_MLDSA_H_
