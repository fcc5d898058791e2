// Unsigned varints (7 bits a byte, least significant group first), as
// multiaddrs, multihashes and multistream-select frame their fields.
#ifndef ENGINE_LP2P_HOST_VARINT_H_
#define ENGINE_LP2P_HOST_VARINT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::lp2p::host {

inline void AppendUvarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads one varint from the front of `in` and drops its bytes; nothing when
// the bytes end inside it or it runs past 64 bits (10 bytes).
inline std::optional<uint64_t> ReadUvarint(std::string_view& in) {
  uint64_t v = 0;
  for (size_t i = 0; i < in.size() && i < 10; ++i) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (i == 9 && b > 1) return std::nullopt;
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) {
      in.remove_prefix(i + 1);
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_VARINT_H_
