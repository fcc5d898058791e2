// The remote-signer protocol's messages: each request and response travels
// as one olvenar.privval.Message, framed as an unsigned varint length and
// that many bytes, one frame per direction per exchange.
#ifndef ENGINE_PRIVVAL_MSGS_H_
#define ENGINE_PRIVVAL_MSGS_H_

#include <cstdint>

#include "engine/libs/protoio/io.h"
#include "engine/p2p/conn/stream.h"
#include "engine/types/header.h"
#include "olvenar/privval/types.pb.h"

namespace engine::privval {

// The largest frame body read: two of the largest signatures of the engine's
// key types plus 1 MiB and 1 KiB (1,056,218 bytes). A longer announced
// length is refused before anything is allocated for it.
inline constexpr int64_t kMaxRemoteSignerMsgSize = 2 * engine::types::MaxSignatureSize + 1024 * 1024 + 1024;

// `msg` as the Message that carries it (a Message yields a copy of itself).
// Any other type is a programming error: a framework::errors::Panic
// "unknown message type <full protobuf name>".
olvenar::privval::Message MustWrapMsg(const google::protobuf::Message& msg);

// A connection as a frame reader's stream. Its end reads as no bytes; any
// other failure of the connection is returned and kept in `err`, so that a
// reader's caller can tell a broken connection from a bad frame.
class StreamIn final : public engine::libs::protoio::InStream {
 public:
  explicit StreamIn(engine::p2p::conn::Stream& c) : c_(c) {}
  framework::errors::Result<size_t> Read(char* buf, size_t n) override;
  framework::errors::Error err;

 private:
  engine::p2p::conn::Stream& c_;
};

}  // namespace engine::privval

#endif  // ENGINE_PRIVVAL_MSGS_H_
