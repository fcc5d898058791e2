// Helpers shared by this folder's tests.
#ifndef ENGINE_TYPES_TEST_UTIL_H_
#define ENGINE_TYPES_TEST_UTIL_H_

#include <string>
#include <string_view>

namespace engine::types::testing {

inline std::string Unhex(std::string_view h) {
  std::string out;
  // Bit 0x20 folds upper case to lower: 'B' becomes 'b', so 11.
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // A trailing odd digit is dropped: "abc" gives the one byte AB.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(nib(h[i]) << 4 | nib(h[i + 1]));
  return out;
}

inline std::string Hex(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte from 0x80 up does not index d negatively.
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace engine::types::testing

#endif  // ENGINE_TYPES_TEST_UTIL_H_
