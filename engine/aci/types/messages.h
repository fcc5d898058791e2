// Framing of application-interface messages on a byte stream: each frame is
// the message's protobuf encoding preceded by its length as an unsigned
// varint; nothing else (no type tag, no checksum). An empty message is the
// single byte 0x00.
#ifndef ENGINE_ACI_TYPES_MESSAGES_H_
#define ENGINE_ACI_TYPES_MESSAGES_H_

#include <cstdint>
#include <string>

#include "engine/libs/protoio/io.h"
#include "framework/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace engine::aci::types {

// The largest body a frame may announce (2^31 - 1 bytes).
inline constexpr int64_t kMaxMessageSize = 2147483647;

// Writes one frame with a single write to the stream; the stream's error is
// returned unchanged. A writer of many frames may lend a buffer that is kept
// from one frame to the next.
framework::errors::Error WriteMessage(const google::protobuf::Message& msg, engine::libs::protoio::OutStream& out,
                                      std::string* scratch = nullptr);

// Reads one frame into `msg` (replacing its content). Errors:
//   protoio::ErrEOF             the stream ended before the frame: a clean close
//   protoio::ErrUnexpectedEOF   it ended inside the frame
//   protoio::ErrVarintOverflow  the prefix runs past 64 bits
//   "invalid out-of-range message length <n>"
//   "message exceeds max size (<n> > 2147483647)"
//   a decoding error (below)
// The body buffer grows with the bytes that arrive, so a large prefix
// reserves nothing by itself. The prefix is read one byte at a time: the
// stream should be buffered. After an error the stream is no longer on a
// frame boundary and should be closed.
//
// Decoding errors name what is wrong: "proto: integer overflow" (a varint
// past 64 bits), "proto: negative length found during unmarshaling" (a
// length running past its message), "proto: unexpected end of group",
// "unexpected EOF" (a field cut short), else "proto: cannot parse invalid
// wire-format data". Unknown fields are skipped.
framework::errors::Error ReadMessage(engine::libs::protoio::InStream& in, google::protobuf::Message& msg);

}  // namespace engine::aci::types

#endif  // ENGINE_ACI_TYPES_MESSAGES_H_
