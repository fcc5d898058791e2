/*
 * Decodes hexadecimal text pair by pair, stopping at the first character that is no digit and
 * naming it in the error.
 */
#include "framework/core/hex.h"

#include <fmt/format.h>

namespace framework::core {

errors::Result<Bytes> DecodeHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto bad = [](char c) {
    return errors::Fail(errors::Newf("encoding/hex: invalid byte: U+{:04X} '{}'", static_cast<unsigned char>(c), c));
  };
  Bytes out;
  out.reserve(hex.size() / 2);
  size_t i = 0;
  for (; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0) return bad(hex[i]);
    if (lo < 0) return bad(hex[i + 1]);
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  // One character is left over when the length is odd. A bad one is reported before the length:
  // "abX" fails on 'X', "abc" on the odd count.
  if (i < hex.size()) {
    if (nibble(hex[i]) < 0) return bad(hex[i]);
    return errors::Fail(errors::New("encoding/hex: odd length hex string"));
  }
  return out;
}

}  // namespace framework::core
