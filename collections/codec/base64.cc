/*
 * Converts between bytes and padded base64 by packing each group of three bytes, or four
 * characters, into a 24-bit integer and slicing it again. Decoding is strict: it stops at the
 * first fault and reports an input offset, so a text that decodes is the very text Base64Encode
 * gives for those bytes.
 */
#include "collections/codec/base64.h"

#include <array>
#include <cstdint>

namespace collections::codec {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet, built at compile time: 0 to 63 for its characters, -1 for every other
// byte, '=' included.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kTable = MakeTable();

framework::errors::Error Illegal(size_t at) {
  return framework::errors::Newf("illegal base64 data at input byte {}", at);
}

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The uint8_t casts keep a negative char from sign-extending over its neighbours' bits. "Man"
    // packs to 0x4D616E, whose 6-bit slices 19, 22, 5, 46 give "TWFu".
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = in.size() - i;
  // One byte left fills two characters ("M" gives "TQ=="), two bytes fill three ("Ma" gives
  // "TWE=").
  if (rest == 1) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

framework::errors::Result<std::string> Base64Decode(std::string_view in) {
  // Points at the start of the incomplete group: length 6 reports 4. Empty input passes and
  // decodes to an empty string.
  if (in.size() % 4 != 0) return framework::errors::Fail(Illegal(in.size() / 4 * 4));
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int8_t d[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = in[i + j];
      // A '=' anywhere else falls through to the table and is refused there.
      if (c == '=' && last && j >= 2) {
        // Padding only at the end, and "x=y=" is no padding.
        if (j == 2 && in[i + 3] != '=') return framework::errors::Fail(Illegal(i + 2));
        d[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return framework::errors::Fail(Illegal(i + j));
      d[j] = kTable[static_cast<unsigned char>(c)];
      if (d[j] < 0) return framework::errors::Fail(Illegal(i + j));
    }
    uint32_t v = (uint32_t(d[0]) << 18) | (uint32_t(d[1]) << 12) | (uint32_t(d[2]) << 6) | uint32_t(d[3]);
    // Bits below the last encoded byte must be zero.
    if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0)) {
      // Names the last character before the padding: "TR==" packs to 0x4D1000, its low 16 bits
      // aren't zero, and offset 1 is reported.
      return framework::errors::Fail(Illegal(i + 3 - pad));
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    // Each padding character drops one output byte.
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace collections::codec
