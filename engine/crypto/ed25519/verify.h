// ed25519 verification under the chain's rules (ZIP-215):
//   - the key A and the commitment R may be any encoding that decodes to a
//     curve point: small-order points, and y values at or above p (reduced);
//   - S must be below the group order L;
//   - the cofactored equation [8][S]B = [8]R + [8][k]A holds, with
//     k = SHA-512(R || A || message) mod L over the encodings as given.
// Every node must reach the same verdict on every signature, so these rules
// are fixed; libraries that refuse small-order or non-canonical points would
// split consensus.
//
// Decoded keys (the point and its odd multiples) are kept in one
// process-wide LRU cache of 4096 entries keyed by the 32-byte encoding,
// shared by single and batch verification; it has its own lock.
//
// Nothing here throws or reports an error: every bad input is a false verdict.
#ifndef ENGINE_CRYPTO_ED25519_VERIFY_H_
#define ENGINE_CRYPTO_ED25519_VERIFY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/crypto/ed25519/curve.h"
#include "framework/core/bytes.h"

namespace engine::crypto::ed25519 {

inline constexpr size_t kKeyCacheCapacity = 4096;

// The decoded form of a 32-byte key, from the cache or decoded and cached;
// null when the bytes are not a curve point (or not 32 bytes).
std::shared_ptr<const curve::KeyTable> DecodedKey(framework::core::BytesView key);

// Verifies one signature. False for a key or signature of the wrong size.
bool VerifyZip215(framework::core::BytesView key, framework::core::BytesView msg,
                  framework::core::BytesView sig) noexcept;

// One queued batch entry. `key` is null when the key bytes do not decode.
struct BatchEntry {
  std::shared_ptr<const curve::KeyTable> key;
  std::array<uint8_t, 32> pub;
  framework::core::Bytes msg;
  std::array<uint8_t, 64> sig;
};

// Verifies the entries as one random linear combination (128-bit weights from
// the secure source); when that fails, each entry alone. Returns (all valid,
// one flag per entry); an empty list gives (false, {}). A failure of the
// secure source ends the process.
std::pair<bool, std::vector<bool>> VerifyBatchZip215(const std::vector<BatchEntry>& entries) noexcept;

// The number of keys held by the cache (for tests).
size_t KeyCacheLen();

}  // namespace engine::crypto::ed25519

#endif  // ENGINE_CRYPTO_ED25519_VERIFY_H_
