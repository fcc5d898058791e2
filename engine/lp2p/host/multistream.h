// Multistream-select 1.0 messages: each is a line (a protocol ID, "na" or
// "ls") ended by "\n", prefixed by the length of line and newline as an
// unsigned varint. Both sides first send "/multistream/1.0.0".
#ifndef ENGINE_LP2P_HOST_MULTISTREAM_H_
#define ENGINE_LP2P_HOST_MULTISTREAM_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace engine::lp2p::host {

inline constexpr std::string_view kMultistreamProtocol = "/multistream/1.0.0";
inline constexpr std::string_view kNotAvailable = "na";
// The longest message a peer may send, newline included: protocol IDs are
// short, and a peer must not make us hold more.
inline constexpr size_t kMaxMultistreamMessage = 1024;

// The framed message of one line. A line may not contain "\n".
std::string EncodeMultistreamLine(std::string_view line);

// Reads one message from the front of `in`. Nothing (and `in` unchanged)
// when more bytes are needed; otherwise the line without its newline, and
// its bytes dropped from `in`. Errors: "message too large" (the announced
// length above kMaxMultistreamMessage), "message is empty", "message did
// not end with a newline", "invalid length prefix".
framework::errors::Result<std::optional<std::string>> ReadMultistreamLine(std::string_view& in);

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_MULTISTREAM_H_
