/*
 * Reads the primitives that tree records are built from. One loop parses the base-128 groups and
 * reports a status code; the two integer decoders turn that code into their errors, and the
 * byte-string decoder builds on the unsigned one for its length prefix. Each decoded result
 * carries the bytes consumed, so a caller can step through a buffer.
 */
#include "varnel/encoding.h"

#include <fmt/format.h>

namespace varnel {

namespace errors = framework::errors;

namespace {
// 0 = ok, 1 = truncated, 2 = overflow.
int decodeRaw(BytesView bz, uint64_t* v, int* n) {
  // Each byte adds seven bits, lowest group first: AC 02 gives 0x2C | 2 << 7 = 300 with n = 2.
  uint64_t x = 0;
  unsigned s = 0;
  for (size_t i = 0; i < bz.size(); ++i) {
    if (i == 10) return 2;
    uint8_t b = static_cast<uint8_t>(bz[i]);
    if (b < 0x80) {
      // The tenth byte is shifted by 63, so just its lowest bit still fits in 64 bits.
      if (i == 9 && b > 1) return 2;
      *v = x | (static_cast<uint64_t>(b) << s);
      *n = static_cast<int>(i + 1);
      return 0;
    }
    x |= static_cast<uint64_t>(b & 0x7F) << s;
    s += 7;
  }
  return 1;
}
}  // namespace

Result<std::pair<uint64_t, int>> DecodeUvarint(BytesView bz) {
  uint64_t v = 0;
  int n = 0;
  switch (decodeRaw(bz, &v, &n)) {
    case 0: return std::pair<uint64_t, int>{v, n};
    case 1: return errors::Fail(errors::New("buffer too small"));
    default: return errors::Fail(errors::New("EOF decoding uvarint"));
  }
}

Result<std::pair<int64_t, int>> DecodeVarint(BytesView bz) {
  uint64_t ux = 0;
  int n = 0;
  switch (decodeRaw(bz, &ux, &n)) {
    case 0: {
      int64_t x = static_cast<int64_t>(ux >> 1);
      // Odd codes are negative: 3 halves to 1, and ~1 is -2.
      if (ux & 1) x = ~x;
      return std::pair<int64_t, int>{x, n};
    }
    case 1: return errors::Fail(errors::New("buffer too small"));
    default: return errors::Fail(errors::New("EOF decoding varint"));
  }
}

Result<std::pair<BytesView, int>> DecodeBytes(BytesView bz) {
  auto r = DecodeUvarint(bz);
  if (!r) return errors::Fail(r.error());
  auto [len, n] = *r;
  // Checked before the sum is used, so a huge length prefix cannot wrap end around and pass the
  // size test below.
  if (len >= static_cast<uint64_t>(INT64_MAX) || len + static_cast<uint64_t>(n) < len ||
      len + static_cast<uint64_t>(n) >= static_cast<uint64_t>(INT64_MAX)) {
    return errors::Fail(errors::Newf("invalid out of range length {} decoding []byte", len));
  }
  uint64_t end = len + static_cast<uint64_t>(n);
  if (end > bz.size()) return errors::Fail(errors::Newf("insufficient bytes decoding []byte of length {}", len));
  return std::pair<BytesView, int>{bz.substr(n, len), static_cast<int>(end)};
}

std::string BytesList(BytesView b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s.push_back(' ');
    s += std::to_string(static_cast<uint8_t>(b[i]));
  }
  s.push_back(']');
  return s;
}

}  // namespace varnel
