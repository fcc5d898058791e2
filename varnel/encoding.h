// The varint and byte-string encodings shared by every tree record.
//
//   uvarint  unsigned LEB128, at most 10 bytes
//   varint   zig-zag, then uvarint
//   bytes    uvarint length, then the bytes
//   32-byte hash  the byte 0x20, then the hash bytes
//
// Writers append to a std::string and cannot fail. Decoders never read past
// the buffer; each failure is an error with the fixed causes below. Decoded
// byte strings are views into the input buffer (no copy).
#ifndef VARNEL_ENCODING_H_
#define VARNEL_ENCODING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace varnel {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;
using framework::core::OptView;
using framework::errors::Error;
using framework::errors::Result;

void EncodeUvarint(std::string* out, uint64_t u);
void EncodeVarint(std::string* out, int64_t i);
void EncodeBytes(std::string* out, BytesView b);
void Encode32BytesHash(std::string* out, BytesView hash);

int EncodeUvarintSize(uint64_t u);
int EncodeVarintSize(int64_t i);
int EncodeBytesSize(BytesView b);

// (value, bytes read). Causes: "buffer too small" for an empty or truncated
// varint; "EOF decoding uvarint" / "EOF decoding varint" for an overlong one.
Result<std::pair<uint64_t, int>> DecodeUvarint(BytesView bz);
Result<std::pair<int64_t, int>> DecodeVarint(BytesView bz);
// (view into bz, total bytes consumed).
Result<std::pair<BytesView, int>> DecodeBytes(BytesView bz);

// Go's %v of a byte string: "[1 2 3]".
std::string BytesList(BytesView b);

}  // namespace varnel

#endif  // VARNEL_ENCODING_H_
