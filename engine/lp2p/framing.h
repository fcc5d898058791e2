// One message a stream: the protocol ID of a reactor channel, the
// length-prefixed frame on the stream, and the codec between a reactor's
// message and the frame's payload.
//
// A frame is an unsigned varint of the payload length followed by the
// payload (the protobuf encoding of the channel's outer message). The
// opener writes one frame and closes its side; the handler reads one frame
// and closes its side. No type byte, checksum or deadline.
#ifndef ENGINE_LP2P_FRAMING_H_
#define ENGINE_LP2P_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/lp2p/host/stream.h"
#include "engine/p2p/p2p.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace engine::lp2p {

inline constexpr std::string_view kProtocolPrefix = "/p2p/zarvik/1.0.0";
// A reader's maximum of 0 stands for this.
inline constexpr size_t kDefaultMaxPayload = 4194304;

// "/p2p/zarvik/1.0.0/channel/0x%02x".
std::string ProtocolID(uint8_t channel);

// The end of a stream's bytes where more were expected.
const framework::errors::Error& ErrEOF();

// Writes the frame of `data` in one write; empty data writes nothing.
// Errors: "stream is closed", "failed to write payload (%d/%d sent): %w".
framework::errors::Result<size_t> StreamWrite(host::Stream& s, std::string_view data);
// StreamWrite ("send failed: %w"), then the close ("closeStream: %w"); the
// stream is reset when either fails.
framework::errors::Error StreamWriteClose(host::Stream& s, std::string_view data);

// Reads one frame's payload of at most `maxSize` bytes (0: 4194304).
// Errors: "stream is closed", "failed to read payload size: %w", "payload
// is too large (got %d, max %d)", "eof partial read (%d/%d bytes): EOF",
// "failed to read payload (read %d/%d bytes): %w". The buffer grows with
// the bytes that arrive, so a peer announcing a large frame and sending
// little makes us hold only what it sent.
framework::errors::Result<std::string> StreamReadSized(host::Stream& s, size_t maxSize);
// StreamReadSized ("failed to read payload: %w"), then the close
// ("closeStream: %w"); the stream is reset when either fails.
framework::errors::Result<std::string> StreamReadSizedClose(host::Stream& s, size_t maxSize);

// Closes our side; "failed to close stream: %w" (a close of a cancelled
// stream counts as done).
framework::errors::Error closeStream(host::Stream& s);

// The payload of a reactor's message: its channel's outer message (the
// message's own Wrap, or its envelope) encoded. Errors: "failed to marshal
// proto: %s", "payload is empty".
framework::errors::Result<std::string> marshalProto(const google::protobuf::Message& msg);
// The reactor's message in a payload of the channel: decoded into a fresh
// copy of the channel's message type and unwrapped. Errors: "failed to
// unmarshal message: %s", "failed to unwrap message: %w".
framework::errors::Result<std::shared_ptr<const google::protobuf::Message>> unmarshalProto(
    const engine::p2p::ChannelDescriptor& ch, std::string_view payload);
// The message's record name without its package ("Txs").
std::string protoTypeName(const google::protobuf::Message& msg);

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_FRAMING_H_
