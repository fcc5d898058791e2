/*
 * Writes texts and integers as bytes that sort like the values, and reads them back from the front
 * of a view. The append functions add to the end of a string, so successive calls build a tuple.
 * The parse functions move the view past an item once it has been read whole, so calls in the same
 * order of types take the tuple apart.
 */
#include "engine/libs/orderedcode/orderedcode.h"

#include <fmt/format.h>

namespace engine::libs::orderedcode {

namespace fe = framework::errors;

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  for (char c : s) {
    out.push_back(c);
    if (c == '\x00') {
      out.push_back('\xFF');
    } else if (c == '\xFF') {
      out.push_back('\x00');
    }
  }
  // The terminator sorts below an escaped 00, so "a" (61 00 01) comes before "a" followed by a
  // zero byte (61 00 FF 00 01). The length is given because the literal starts with a NUL.
  out.append("\x00\x01", 2);
}

void AppendInt64(std::string& out, int64_t v) {
  const bool negative = v < 0;
  // ~v equals -v - 1 and cannot overflow: INT64_MIN gives INT64_MAX.
  const uint64_t y = negative ? ~static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // 64 does not fit the 6 value bits of one byte, so it takes two. The `len < 10` test comes first
  // and keeps the shift at 62 or less.
  int len = 1;
  while (len < 10 && y >= (uint64_t{1} << (7 * len - 1))) ++len;
  // The L one bits sit above the 7L-1 value bits and the zero bit, in 8L
  // bits in all: at most 80, so a 128-bit word holds the whole encoding.
  unsigned __int128 word = y;
  const int bits = 8 * len;
  for (int i = 0; i < len; ++i) word |= static_cast<unsigned __int128>(1) << (bits - 1 - i);
  char buf[10];
  for (int i = 0; i < len; ++i) {
    auto b = static_cast<uint8_t>(word >> (8 * (len - 1 - i)));
    // Complementing reverses the order for negatives: -65 has y = 64, so C0 40 becomes 3F BF,
    // which sorts below 7F for -1.
    buf[i] = static_cast<char>(negative ? static_cast<uint8_t>(~b) : b);
  }
  out.append(buf, static_cast<size_t>(len));
}

Error ParseString(std::string_view& in, std::string& out) {
  // Collected apart, so that `out` stays untouched if the item turns out malformed.
  std::string s;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '\x00' && c != '\xFF') {
      s.push_back(c);
      continue;
    }
    // A 00 or FF as the last byte has no partner, so the text counts as unterminated.
    if (i + 1 >= in.size()) break;
    const char next = in[i + 1];
    if (c == '\x00' && next == '\x01') {
      in.remove_prefix(i + 2);
      out = std::move(s);
      return {};
    }
    if ((c == '\x00' && next == '\xFF') || (c == '\xFF' && next == '\x00')) {
      s.push_back(c);
      ++i;
      continue;
    }
    return fe::Newf("ordered code: invalid escape {:02X} {:02X} in text", static_cast<uint8_t>(c),
                    static_cast<uint8_t>(next));
  }
  return fe::New("ordered code: text without terminator");
}

Error ParseInt64(std::string_view& in, int64_t& out) {
  if (in.empty()) return fe::New("ordered code: integer needs 1 byte, 0 left");
  // Non-negative values start with a one bit, negative ones with a zero bit.
  const bool negative = (static_cast<uint8_t>(in[0]) & 0x80) == 0;
  auto byte = [&](size_t i) {
    auto b = static_cast<uint8_t>(in[i]);
    return negative ? static_cast<uint8_t>(~b) : b;
  };
  // The length is the count of leading one bits, which runs into the second
  // byte for lengths of 8 and more.
  int len = 0;
  // FF 80 gives 8 + 1 = 9 bytes; a first byte with a zero bit in it ends the count.
  for (size_t i = 0; i < 2 && i < in.size(); ++i) {
    uint8_t b = byte(i);
    int ones = 0;
    while (ones < 8 && (b & (0x80 >> ones)) != 0) ++ones;
    len += ones;
    if (ones < 8) break;
  }
  if (len > 10) return fe::New("ordered code: integer length above 10 bytes");
  // Must come before the loop below, which reads `len` bytes without checking.
  if (in.size() < static_cast<size_t>(len)) {
    return fe::Newf("ordered code: integer needs {} bytes, {} left", len, in.size());
  }
  unsigned __int128 word = 0;
  for (int i = 0; i < len; ++i) word = (word << 8) | byte(static_cast<size_t>(i));
  // Drops the length bits: C0 40 has 13 value bits, which give 64.
  const unsigned __int128 y = word & ((static_cast<unsigned __int128>(1) << (7 * len - 1)) - 1);
  // Ten bytes carry 69 value bits, more than an int64 holds.
  if (y > static_cast<unsigned __int128>(INT64_MAX)) return fe::New("ordered code: integer does not fit 64 bits");
  const auto yy = static_cast<uint64_t>(y);
  out = negative ? static_cast<int64_t>(~yy) : static_cast<int64_t>(yy);
  in.remove_prefix(static_cast<size_t>(len));
  return {};
}

}  // namespace engine::libs::orderedcode
