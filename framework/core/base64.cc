#include "framework/core/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace framework::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// A character's six bits already at their place in a quartet's 24, one
// table per position; a character outside the alphabet sets bit 24 in all
// four, so one test of the combined word refuses a quartet.
constexpr uint32_t kBadBit = 1u << 24;
constexpr std::array<uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<uint32_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) t[c] = kDecode[c] == kInvalid ? kBadBit : uint32_t{kDecode[c]} << shift;
  return t;
}
constexpr std::array<uint32_t, 256> kAt0 = MakeShiftedTable(18), kAt1 = MakeShiftedTable(12),
                                     kAt2 = MakeShiftedTable(6), kAt3 = MakeShiftedTable(0);

// The two characters of every 12-bit group: three bytes take two lookups.
constexpr std::array<std::array<char, 2>, 4096> MakePairTable() {
  std::array<std::array<char, 2>, 4096> t{};
  for (size_t i = 0; i < 4096; ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}
constexpr std::array<std::array<char, 2>, 4096> kPairs = MakePairTable();

errors::Error IllegalAt(size_t at) { return errors::Newf("illegal base64 data at input byte {}", at); }

// The offset of the first character of a quartet outside the alphabet.
size_t FirstInvalid(const unsigned char* q, size_t base) {
  size_t k = 0;
  while (kDecode[q[k]] != kInvalid) ++k;
  return base + k;
}

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const size_t n = bytes.size();
  const size_t start = out.size();
  out.resize(start + Base64EncodedLen(n));
  char* o = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
  }
  if (const size_t rest = n - i; rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

errors::Result<std::string> Base64Decode(std::string_view text, Base64DecodeOptions options) {
  std::string stripped;
  if (options.skip_line_breaks &&
      (std::memchr(text.data(), '\n', text.size()) != nullptr || std::memchr(text.data(), '\r', text.size()) != nullptr)) {
    stripped.reserve(text.size());
    for (char c : text) {
      if (c != '\r' && c != '\n') stripped += c;
    }
    text = stripped;
  }
  if (text.size() % 4 != 0) return errors::Fail(errors::New("illegal base64 data: bad length"));
  std::string out;
  if (text.empty()) return out;
  out.resize(text.size() / 4 * 3);
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t last = text.size() - 4;
  // Every quartet but the last: four alphabet characters. Each writes four
  // bytes, the fourth of which the next quartet (at the latest the last
  // one, which always writes its first byte) overwrites.
  for (size_t i = 0; i < last; i += 4, o += 3) {
    const uint32_t v = kAt0[in[i]] | kAt1[in[i + 1]] | kAt2[in[i + 2]] | kAt3[in[i + 3]];
    if ((v & kBadBit) != 0) return errors::Fail(IllegalAt(FirstInvalid(in + i, i)));
    const uint32_t be = __builtin_bswap32(v << 8);
    std::memcpy(o, &be, 4);
  }
  // The last one may end in "=" or "==".
  const unsigned char* q = in + last;
  const int pad = q[3] != '=' ? 0 : q[2] != '=' ? 1 : 2;
  for (int k = 0; k < 4 - pad; ++k) {
    // A "=" before the padding is misplaced ("AB=C" fails at the "=").
    if (kDecode[q[k]] == kInvalid) return errors::Fail(IllegalAt(last + static_cast<size_t>(k)));
  }
  const uint32_t a = kDecode[q[0]], b = kDecode[q[1]];
  const uint32_t c = pad < 2 ? kDecode[q[2]] : 0, d = pad < 1 ? kDecode[q[3]] : 0;
  const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
  if (options.canonical && ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0))) {
    return errors::Fail(IllegalAt(last + 3 - static_cast<size_t>(pad)));
  }
  o[0] = static_cast<char>(v >> 16);
  if (pad < 2) o[1] = static_cast<char>(v >> 8);
  if (pad < 1) o[2] = static_cast<char>(v);
  out.resize(out.size() - static_cast<size_t>(pad));
  return out;
}

}  // namespace framework::core
