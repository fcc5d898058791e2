/*
 * Converts byte strings to and from quoted hexadecimal text, checking the whole input before the
 * stored value is replaced.
 */
#include "engine/libs/bytes/hex_bytes.h"

#include <algorithm>

#include "framework/core/bytes.h"

namespace engine::libs::bytes {
namespace errors = framework::errors;

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string HexBytes::String() const { return framework::core::HexUpper(b_); }

std::string HexBytes::MarshalJSON() const { return "\"" + String() + "\""; }

errors::Error HexBytes::UnmarshalJSON(std::string_view input) {
  if (input.size() < 2 || input.front() != '"' || input.back() != '"') {
    return errors::Newf("invalid hex string: {}", input);
  }
  const std::string_view hex = input.substr(1, input.size() - 2);
  // Report the first bad digit before an odd length, as a decoder reading
  // pairs from the front would.
  for (size_t i = 0; i < hex.size(); ++i) {
    if (!IsHexDigit(hex[i])) {
      // Positions count from after the opening quote: "0g" reports byte 0x67 at position 1. The
      // cast keeps bytes above 0x7F from turning negative.
      return errors::Newf("invalid hex byte 0x{:02X} at position {}", static_cast<unsigned char>(hex[i]), i);
    }
  }
  if (hex.size() % 2 != 0) return errors::New("odd length hex string");
  // Dereferenced without a test because the digits and the even length were checked above.
  b_ = *framework::core::HexDecode(hex);
  return errors::Error();
}

errors::Error HexBytes::Unmarshal(std::string_view data) {
  b_.assign(data);
  return errors::Error();
}

std::string Fingerprint(std::string_view b) {
  std::string out(6, '\0');
  // Copying at most b.size() bytes leaves the remaining zeros as padding.
  b.copy(out.data(), std::min<size_t>(6, b.size()));
  return out;
}

}  // namespace engine::libs::bytes
