// Unsigned varints (base-128, low group first) of libp2p's records.
#ifndef ENGINE_LP2P_VARINT_H_
#define ENGINE_LP2P_VARINT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::lp2p {

inline void PutUvarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// A varint of at most 9 bytes at `pos`, which advances; false when the
// bytes end inside it or it is longer.
inline bool GetUvarint(std::string_view b, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 63 && pos < b.size(); shift += 7) {
    const auto c = static_cast<uint8_t>(b[pos++]);
    v |= static_cast<uint64_t>(c & 0x7f) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_VARINT_H_
