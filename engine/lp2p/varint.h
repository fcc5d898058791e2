// Unsigned varints (7 bits a byte, least significant group first), as
// libp2p's key records, multiaddrs, multihashes, multistream-select and
// stream frames write their lengths and codes.
#ifndef ENGINE_LP2P_VARINT_H_
#define ENGINE_LP2P_VARINT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::lp2p {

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

// The same read at `pos` of `b`; `pos` advances past the varint.
inline bool GetUvarint(std::string_view b, size_t& pos, uint64_t& v) {
  if (pos > b.size()) return false;
  std::string_view rest = b.substr(pos);
  const size_t before = rest.size();
  auto got = ReadUvarint(rest);
  if (!got) return false;
  pos += before - rest.size();
  v = *got;
  return true;
}

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_VARINT_H_
