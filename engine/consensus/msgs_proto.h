// The consensus messages read straight from their envelope, for the
// write-ahead log's replay and the reactor, which hold the envelope itself.
// Kept apart from msgs.h so that only converters include the generated
// header.
#ifndef ENGINE_CONSENSUS_MSGS_PROTO_H_
#define ENGINE_CONSENSUS_MSGS_PROTO_H_

#include "engine/consensus/msgs.h"
#include "olvenar/consensus/types.pb.h"

namespace engine::consensus {

// MsgFromProto of the envelope's inner message, dispatched on the envelope's
// case; byte strings are taken out of `env`. "unknown message: <nil>" for an
// envelope without a case.
Result<MessagePtr> MsgFromEnvelope(::olvenar::consensus::Message&& env);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_MSGS_PROTO_H_
