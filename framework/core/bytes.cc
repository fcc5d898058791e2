/*
 * Turns bytes into hexadecimal text and back. Both encoders share one loop and differ only in the
 * digit table they pass; the decoder takes digits of either case.
 */
#include "framework/core/bytes.h"

namespace framework::core {
namespace {

std::string Hex(BytesView b, const char* digits) {
  std::string out(b.size() * 2, '\0');
  for (size_t i = 0; i < b.size(); ++i) {
    // Without the unsigned cast a byte such as 0xab could be negative, and c >> 4 would index
    // before the table.
    const auto c = static_cast<unsigned char>(b[i]);
    out[2 * i] = digits[c >> 4];
    out[2 * i + 1] = digits[c & 0xf];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexLower(BytesView b) { return Hex(b, "0123456789abcdef"); }
std::string HexUpper(BytesView b) { return Hex(b, "0123456789ABCDEF"); }

OptBytes HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "aB" gives 10 and 11, so 10 << 4 | 11 = 0xab.
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace framework::core
