// The protobuf forms of the write-ahead log's records (package
// olvenar.consensus). Kept apart from wal.h so that only converters include
// the generated header.
#ifndef ENGINE_CONSENSUS_WAL_PROTO_H_
#define ENGINE_CONSENSUS_WAL_PROTO_H_

#include <optional>
#include <string_view>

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

// One record's payload, after its checksum, decoded as WALDecoder decodes
// it. The direct path reads the log's common record, a vote in a msgInfo,
// straight into the engine types; it gives nothing for any other record and
// for any vote record it does not expect (an unknown, repeated or mistyped
// field, a value the checks refuse), which the generated parser then decides
// with its own results and errors. Both are public for the differential test
// and the fuzzer.
std::optional<TimedWALMessage> DecodeWALPayloadDirect(std::string_view payload);
// DataCorruptionError for a payload that does not parse or convert.
framework::errors::Result<TimedWALMessage> DecodeWALPayloadGeneric(std::string_view payload,
                                                                   google::protobuf::Arena* arena);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_WAL_PROTO_H_
