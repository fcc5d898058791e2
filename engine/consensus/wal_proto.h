// The protobuf forms of the write-ahead log's records (package
// olvenar.consensus). Kept apart from wal.h so that only converters include
// the generated header.
#ifndef ENGINE_CONSENSUS_WAL_PROTO_H_
#define ENGINE_CONSENSUS_WAL_PROTO_H_

#include "engine/consensus/wal.h"
#include "framework/errors/result.h"
#include "olvenar/consensus/wal.pb.h"

namespace engine::consensus {

// A round-state event, msgInfo (its message through MsgToProto, in the
// envelope), timeoutInfo or end-height marker.
framework::errors::Result<::olvenar::consensus::WALMessage> WALToProto(const WALMessage& msg);
// The reverse: "message is nil" for none; a timeout step above 255 is
// ErrDenyMessageOverflow; an envelope that does not unwrap is "unwrap
// message: %w"; a message MsgFromProto refuses is ErrMsgFromProto named
// "MsgInfo"; a record of no known case is "from proto: wal message not
// recognized: <nil>".
framework::errors::Result<WALMessage> WALFromProto(const ::olvenar::consensus::WALMessage* pb);
// The same, taking the byte strings out of `pb`.
framework::errors::Result<WALMessage> WALFromProto(::olvenar::consensus::WALMessage&& pb);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_WAL_PROTO_H_
