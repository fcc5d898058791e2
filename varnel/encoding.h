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

// Inline: every node save and hash runs these several times.
inline void EncodeUvarint(std::string* out, uint64_t u) {
  char buf[10];
  int n = 0;
  while (u >= 0x80) {
    buf[n++] = static_cast<char>((u & 0x7F) | 0x80);
    u >>= 7;
  }
  buf[n++] = static_cast<char>(u);
  out->append(buf, n);
}

inline void EncodeVarint(std::string* out, int64_t i) {
  uint64_t ux = static_cast<uint64_t>(i) << 1;
  if (i < 0) ux = ~ux;
  EncodeUvarint(out, ux);
}

inline void EncodeBytes(std::string* out, BytesView b) {
  EncodeUvarint(out, b.size());
  out->append(b);
}

inline void Encode32BytesHash(std::string* out, BytesView hash) {
  out->push_back(0x20);
  out->append(hash);
}

inline int EncodeUvarintSize(uint64_t u) {
  int n = 1;
  while (u >= 0x80) {
    u >>= 7;
    ++n;
  }
  return n;
}

inline int EncodeVarintSize(int64_t i) {
  uint64_t ux = static_cast<uint64_t>(i) << 1;
  if (i < 0) ux = ~ux;
  return EncodeUvarintSize(ux);
}

inline int EncodeBytesSize(BytesView b) { return EncodeUvarintSize(b.size()) + static_cast<int>(b.size()); }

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
