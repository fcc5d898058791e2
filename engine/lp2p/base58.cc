/*
 * Converts bytes to Base58 text and back by treating the input as one big number and changing its
 * base digit by digit. Both directions keep the digits least significant first, so growth is a
 * push_back, and reverse them at the end. Leading zero bytes add nothing to the number, so they
 * are counted first and carried across as leading '1' characters.
 */
#include "engine/lp2p/base58.h"

#include <array>
#include <cstdint>
#include <vector>

namespace engine::lp2p {

namespace fe = framework::errors;

namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Maps a character's byte value to its digit; -1 marks the bytes outside the alphabet, which
// Base58Decode refuses.
constexpr std::array<int8_t, 256> MakeIndex() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kIndex = MakeIndex();

}  // namespace

std::string Base58Encode(std::string_view bytes) {
  size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<uint8_t> digits;
  digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
  for (size_t i = zeros; i < bytes.size(); ++i) {
    uint32_t carry = static_cast<uint8_t>(bytes[i]);
    // Multiplies the number so far by 256 and adds the new byte. The single byte 58 leaves digits
    // {0, 1}, which come out reversed as "21".
    for (auto& d : digits) {
      carry += static_cast<uint32_t>(d) << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

fe::Result<std::string> Base58Decode(std::string_view text) {
  size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  std::vector<uint8_t> bytes;  // least significant first
  bytes.reserve(text.size());
  for (size_t i = ones; i < text.size(); ++i) {
    const int v = kIndex[static_cast<uint8_t>(text[i])];
    if (v < 0) return fe::Fail(fe::Newf("invalid base58 character '{}' at {}", text[i], i));
    uint32_t carry = static_cast<uint32_t>(v);
    // The inverse step: multiplies by 58 and adds the digit, so "21" gives 1 * 58 + 0 = 58.
    for (auto& b : bytes) {
      carry += static_cast<uint32_t>(b) * 58;
      b = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::string out(ones, '\0');
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) out.push_back(static_cast<char>(*it));
  return out;
}

}  // namespace engine::lp2p
