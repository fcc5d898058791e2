// Byte strings shared by every layer.
//
// Keys, values, bounds and tree values distinguish *absent* bytes from
// *empty* bytes nearly everywhere, so the two are different types:
//   Bytes     owned bytes (may be empty, never absent)
//   BytesView borrowed bytes
//   OptBytes  owned bytes that may be absent (std::nullopt)
//   OptView   borrowed bytes that may be absent
// Bytes are binary-safe std::string; nothing assumes they hold text.
#ifndef FRAMEWORK_CORE_BYTES_H_
#define FRAMEWORK_CORE_BYTES_H_

#include <optional>
#include <string>
#include <string_view>

namespace framework::core {

using Bytes = std::string;
using BytesView = std::string_view;
using OptBytes = std::optional<std::string>;
using OptView = std::optional<std::string_view>;

// Views an optional owned byte string without copying.
inline OptView View(const OptBytes& b) {
  if (!b) return std::nullopt;
  return OptView(std::string_view(*b));
}

// Lower-case hexadecimal of the bytes.
std::string HexLower(BytesView b);
// Upper-case hexadecimal of the bytes.
std::string HexUpper(BytesView b);
// Decodes hexadecimal text of either case; nullopt on odd length or a non-hex digit.
OptBytes HexDecode(std::string_view hex);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_BYTES_H_
