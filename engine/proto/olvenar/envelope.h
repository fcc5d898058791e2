// The reactor envelopes: each channel family carries one `Message` whose
// one-of holds exactly one of the family's inner messages.
//
// Wrap hands an inner message to a new envelope (the same object, owned by
// the envelope from then on); Unwrap returns the inner message held by an
// envelope, or "unknown message: <nil>" ("unknown pex message: <nil>" for
// peer exchange) when it holds none, which a peer causes by sending an empty
// envelope. The generic forms let the peer-to-peer layer wrap and unwrap
// without knowing the family.
#ifndef ENGINE_PROTO_OLVENAR_ENVELOPE_H_
#define ENGINE_PROTO_OLVENAR_ENVELOPE_H_

#include <memory>

#include "framework/errors/result.h"
#include "olvenar/blocksync/types.pb.h"
#include "olvenar/consensus/types.pb.h"
#include "olvenar/mempool/types.pb.h"
#include "olvenar/p2p/pex.pb.h"
#include "olvenar/statesync/types.pb.h"

namespace engine::proto::olvenar {

using framework::errors::Result;
using google::protobuf::Message;

namespace cs = ::olvenar::consensus;
namespace mp = ::olvenar::mempool;
namespace bs = ::olvenar::blocksync;
namespace ss = ::olvenar::statesync;
namespace p2p = ::olvenar::p2p;

std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::NewRoundStep> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::NewValidBlock> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::Proposal> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::ProposalPOL> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::BlockPart> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::Vote> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::HasVote> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::VoteSetMaj23> m);
std::unique_ptr<cs::Message> Wrap(std::unique_ptr<cs::VoteSetBits> m);
std::unique_ptr<mp::Message> Wrap(std::unique_ptr<mp::Txs> m);
std::unique_ptr<bs::Message> Wrap(std::unique_ptr<bs::BlockRequest> m);
std::unique_ptr<bs::Message> Wrap(std::unique_ptr<bs::NoBlockResponse> m);
std::unique_ptr<bs::Message> Wrap(std::unique_ptr<bs::BlockResponse> m);
std::unique_ptr<bs::Message> Wrap(std::unique_ptr<bs::StatusRequest> m);
std::unique_ptr<bs::Message> Wrap(std::unique_ptr<bs::StatusResponse> m);
std::unique_ptr<ss::Message> Wrap(std::unique_ptr<ss::SnapshotsRequest> m);
std::unique_ptr<ss::Message> Wrap(std::unique_ptr<ss::SnapshotsResponse> m);
std::unique_ptr<ss::Message> Wrap(std::unique_ptr<ss::ChunkRequest> m);
std::unique_ptr<ss::Message> Wrap(std::unique_ptr<ss::ChunkResponse> m);
std::unique_ptr<p2p::Message> Wrap(std::unique_ptr<p2p::PexRequest> m);
std::unique_ptr<p2p::Message> Wrap(std::unique_ptr<p2p::PexAddrs> m);

// The inner message, a view into the envelope.
Result<const Message*> Unwrap(const cs::Message& m);
Result<const Message*> Unwrap(const mp::Message& m);
Result<const Message*> Unwrap(const bs::Message& m);
Result<const Message*> Unwrap(const ss::Message& m);
Result<const Message*> Unwrap(const p2p::Message& m);

// The envelope of any inner message listed above; the message itself (not
// wrapped) for any other type.
std::unique_ptr<Message> WrapAny(std::unique_ptr<Message> m);
// Whether `m` is one of the five envelopes.
bool IsEnvelope(const Message& m);
// Unwrap of any envelope; for a message that is no envelope, the message itself.
Result<const Message*> UnwrapAny(const Message& m);

}  // namespace engine::proto::olvenar

#endif  // ENGINE_PROTO_OLVENAR_ENVELOPE_H_
