// The root of the engine's simple merkle tree over an ordered list of items.
//
// A list of n > 1 items splits into its first k items and the remaining
// n - k, k being the largest power of two strictly below n; one item's root
// is its leaf hash; an empty list's root is the empty hash (hash.h). The
// result is always 32 bytes and the call never fails.
#ifndef ENGINE_CRYPTO_MERKLE_TREE_H_
#define ENGINE_CRYPTO_MERKLE_TREE_H_

#include <span>
#include <vector>

#include "engine/crypto/merkle/hash.h"

namespace engine::crypto::merkle {

Bytes HashFromByteSlices(std::span<const Bytes> items);
Bytes HashFromByteSlices(std::span<const BytesView> items);

}  // namespace engine::crypto::merkle

#endif  // ENGINE_CRYPTO_MERKLE_TREE_H_
