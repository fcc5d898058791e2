// HexBytes: the engine's byte string for hashes, addresses and opaque data.
//
// Its only behaviour beyond holding bytes is its text: upper-case
// hexadecimal, two digits per byte, no prefix, the empty text for no bytes;
// as JSON the same text in double quotes. fmt formatting prints that text
// whatever the format options ("{:x}" included). Equality is byte equality.
#ifndef ENGINE_LIBS_BYTES_HEX_BYTES_H_
#define ENGINE_LIBS_BYTES_HEX_BYTES_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "framework/errors/errors.h"

namespace engine::libs::bytes {

class HexBytes {
 public:
  HexBytes() = default;
  explicit HexBytes(std::string b) : b_(std::move(b)) {}

  // The raw bytes.
  const std::string& Bytes() const { return b_; }
  bool empty() const { return b_.empty(); }
  size_t size() const { return b_.size(); }

  // Upper-case hexadecimal.
  std::string String() const;
  // The hex text in double quotes; never fails.
  std::string MarshalJSON() const;
  // Accepts a double-quoted hex text of either case (no escape processing)
  // and replaces the value. A bad digit or an odd count gives the decoder's
  // error; any other input "invalid hex string: <input>". On error the value
  // is unchanged.
  framework::errors::Error UnmarshalJSON(std::string_view input);

  // Protobuf hooks: the field is plain bytes. Unmarshal never fails.
  std::string Marshal() const { return b_; }
  framework::errors::Error Unmarshal(std::string_view data);

  bool operator==(const HexBytes&) const = default;

 private:
  std::string b_;
};

// A new 6-byte string: the first 6 bytes of `b`, zero-padded when shorter.
std::string Fingerprint(std::string_view b);

}  // namespace engine::libs::bytes

template <>
struct fmt::formatter<engine::libs::bytes::HexBytes> {
  // Every format option renders the same text; flags and width are ignored.
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(const engine::libs::bytes::HexBytes& h, FormatContext& ctx) const {
    const std::string s = h.String();
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};

#endif  // ENGINE_LIBS_BYTES_HEX_BYTES_H_
