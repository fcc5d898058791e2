// Hashing rules of the engine's simple merkle tree (RFC 6962 over SHA-256).
//
//   leaf hash   SHA-256(0x00 || item)
//   inner hash  SHA-256(0x01 || left || right)
//   empty hash  SHA-256 of the empty string, the root of an empty list
//
// A Hasher is one reusable SHA-256 state: a whole tree is hashed with one
// state, reset before every node, instead of a new state per node. A Hasher
// belongs to one thread at a time.
#ifndef ENGINE_CRYPTO_MERKLE_HASH_H_
#define ENGINE_CRYPTO_MERKLE_HASH_H_

#include <cstdint>

#include "framework/core/bytes.h"

struct SHA256state_st;

namespace engine::crypto::merkle {

using framework::core::Bytes;
using framework::core::BytesView;

// Size of every hash of the tree.
inline constexpr size_t kHashSize = 32;

class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  Bytes Leaf(BytesView item);
  Bytes Inner(BytesView left, BytesView right);

  // The same hashes written to `out` (kHashSize bytes), without allocating:
  // the tree's inner loop.
  void LeafTo(BytesView item, char* out);
  void InnerTo(const char* left, const char* right, char* out);
  // Plain SHA-256 of `in` (no prefix) into out (kHashSize bytes).
  void DigestTo(BytesView in, char* out) { Digest(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out); }

 private:
  // SHA-256 of `in` into out, after resetting the state.
  void Digest(const unsigned char* in, size_t n, char* out);

  // SHA-256 of prefix || a || b, after resetting the state.
  Bytes Sum(unsigned char prefix, BytesView a, BytesView b);

  SHA256state_st* ctx_;
};

Bytes leafHash(BytesView item);
Bytes innerHash(BytesView left, BytesView right);
Bytes emptyHash();

// The largest power of two strictly below n; n must be at least 2.
int64_t getSplitPoint(int64_t n);

}  // namespace engine::crypto::merkle

#endif  // ENGINE_CRYPTO_MERKLE_HASH_H_
