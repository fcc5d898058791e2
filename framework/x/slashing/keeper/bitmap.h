// The stored form of one missed-block bitmap chunk: the bit count as 8
// big-endian bytes, then ceil(count/64) big-endian 64-bit words, word w
// holding positions 64w to 64w+63 from its least significant bit.
#ifndef FRAMEWORK_X_SLASHING_KEEPER_BITMAP_H_
#define FRAMEWORK_X_SLASHING_KEEPER_BITMAP_H_

#include <bitset>
#include <cstddef>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"

namespace framework::x::slashing::keeper {

inline constexpr size_t kChunkBits = 1024;
inline constexpr size_t kChunkBytes = 8 + kChunkBits / 8;
using Chunk = std::bitset<kChunkBits>;

// Always 1024 bits: 136 bytes.
core::Bytes EncodeChunk(const Chunk& c);
// A count above 1024 or a value too short for its count is an error; bits at
// or beyond the count read as clear, bytes after the last word are ignored.
errors::Error DecodeChunk(core::BytesView value, Chunk* out);

}  // namespace framework::x::slashing::keeper

#endif  // FRAMEWORK_X_SLASHING_KEEPER_BITMAP_H_
