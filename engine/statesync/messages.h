// The state-sync channels' messages: the envelope around them and the
// checks every received message passes before the reactor acts on it.
#ifndef ENGINE_STATESYNC_MESSAGES_H_
#define ENGINE_STATESYNC_MESSAGES_H_

#include <cstdint>
#include <memory>

#include "engine/p2p/p2p.h"
#include "framework/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace engine::statesync {

using framework::errors::Error;

inline constexpr uint8_t SnapshotChannel = 0x60;
inline constexpr uint8_t ChunkChannel = 0x61;
inline constexpr int kSnapshotMsgSize = 4000000;
inline constexpr int kChunkMsgSize = 16000000;

// "amount of chunks in the snapshot exceeds the maximum allowed number of chunks"
extern const Error ErrExceedsMaxSnapshotChunks;

// The inner message of an olvenar.statesync.Message, or `msg` itself.
const google::protobuf::Message* unwrapMsg(const google::protobuf::Message* msg);
// `inner` (one of the four messages) in its envelope on `channel`.
p2p::Envelope wrapMsg(const google::protobuf::Message& inner, uint8_t channel);
// The message's rules, the first failing one reported.
Error validateMsg(const google::protobuf::Message* msg, uint32_t maxChunks);

}  // namespace engine::statesync

#endif  // ENGINE_STATESYNC_MESSAGES_H_
