// Arithmetic of ML-DSA-65 exposed for its tests only.
#ifndef ENGINE_CRYPTO_MLDSA65_MLDSA_INTERNAL_H_
#define ENGINE_CRYPTO_MLDSA65_MLDSA_INTERNAL_H_

#include <cstdint>

namespace engine::crypto::mldsa65::internal {

inline constexpr int32_t kQ = 8380417;
inline constexpr int32_t kGamma2 = (kQ - 1) / 32;

// Decompose of FIPS 204 for a in [0, q): a = r1 * 2*gamma2 + r0 (mod q), with
// r0 centred and the top case folded to r1 = 0. Constant time.
void Decompose(int32_t a, int32_t* r1, int32_t* r0);

}  // namespace engine::crypto::mldsa65::internal

#endif  // ENGINE_CRYPTO_MLDSA65_MLDSA_INTERNAL_H_
