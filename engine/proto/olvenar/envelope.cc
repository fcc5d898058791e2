/*
 * Moves messages in and out of the five reactor envelopes by two routes. The typed Wrap overloads,
 * stamped out by one macro, set a one-of field known at compile time, while WrapAny finds the
 * field by searching the envelopes' descriptors. Both unwrapping routes end in unwrapEnvelope.
 * Wrapping passes ownership on without copying, and unwrapping lends a pointer that the envelope
 * still owns.
 */
#include "engine/proto/olvenar/envelope.h"

#include "framework/errors/errors.h"

namespace engine::proto::olvenar {

namespace errors = framework::errors;

// set_allocated_ takes over the released pointer, so the inner message keeps its address. A null
// `m` clears the one-of and yields an empty envelope.
#define QV_WRAP(NS, INNER, FIELD)                                      \
  std::unique_ptr<NS::Message> Wrap(std::unique_ptr<NS::INNER> m) {    \
    auto env = std::make_unique<NS::Message>();                        \
    env->set_allocated_##FIELD(m.release());                           \
    return env;                                                        \
  }

// FIELD is the name in the .proto, pasted after set_allocated_. HasVote's is has_vote_msg, as a
// field called has_vote would clash with the presence accessor has_vote() generated for `vote`.
QV_WRAP(cs, NewRoundStep, new_round_step)
QV_WRAP(cs, NewValidBlock, new_valid_block)
QV_WRAP(cs, Proposal, proposal)
QV_WRAP(cs, ProposalPOL, proposal_pol)
QV_WRAP(cs, BlockPart, block_part)
QV_WRAP(cs, Vote, vote)
QV_WRAP(cs, HasVote, has_vote_msg)
QV_WRAP(cs, VoteSetMaj23, vote_set_maj23)
QV_WRAP(cs, VoteSetBits, vote_set_bits)
QV_WRAP(mp, Txs, txs)
QV_WRAP(bs, BlockRequest, block_request)
QV_WRAP(bs, NoBlockResponse, no_block_response)
QV_WRAP(bs, BlockResponse, block_response)
QV_WRAP(bs, StatusRequest, status_request)
QV_WRAP(bs, StatusResponse, status_response)
QV_WRAP(ss, SnapshotsRequest, snapshots_request)
QV_WRAP(ss, SnapshotsResponse, snapshots_response)
QV_WRAP(ss, ChunkRequest, chunk_request)
QV_WRAP(ss, ChunkResponse, chunk_response)
QV_WRAP(p2p, PexRequest, pex_request)
QV_WRAP(p2p, PexAddrs, pex_addrs)
#undef QV_WRAP

namespace {

// The one-of's set field, read through reflection: the envelopes have one
// one-of each and nothing else.
Result<const Message*> unwrapEnvelope(const Message& m, const char* unknown_text) {
  const auto* desc = m.GetDescriptor();
  // Needs a type with at least one one-of, so UnwrapAny tests IsEnvelope before coming here.
  const auto* oneof = desc->oneof_decl(0);
  const auto* refl = m.GetReflection();
  const auto* field = refl->GetOneofFieldDescriptor(m, oneof);
  // An empty one-of holds no value, whose type name prints as "<nil>".
  if (field == nullptr) return errors::Fail(errors::Newf("{}: <nil>", unknown_text));
  // Valid only while `m` lives and its one-of is left unchanged.
  return &refl->GetMessage(m, field);
}

const char* unknownText(const Message& m) {
  return m.GetDescriptor() == p2p::Message::descriptor() ? "unknown pex message" : "unknown message";
}

}  // namespace

Result<const Message*> Unwrap(const cs::Message& m) { return unwrapEnvelope(m, "unknown message"); }
Result<const Message*> Unwrap(const mp::Message& m) { return unwrapEnvelope(m, "unknown message"); }
Result<const Message*> Unwrap(const bs::Message& m) { return unwrapEnvelope(m, "unknown message"); }
Result<const Message*> Unwrap(const ss::Message& m) { return unwrapEnvelope(m, "unknown message"); }
Result<const Message*> Unwrap(const p2p::Message& m) { return unwrapEnvelope(m, "unknown pex message"); }

bool IsEnvelope(const Message& m) {
  // Generated descriptors are single objects, so comparing pointers compares types.
  const auto* d = m.GetDescriptor();
  return d == cs::Message::descriptor() || d == mp::Message::descriptor() || d == bs::Message::descriptor() ||
         d == ss::Message::descriptor() || d == p2p::Message::descriptor();
}

Result<const Message*> UnwrapAny(const Message& m) {
  // Succeeds with a pointer to the argument itself, which must therefore outlive the result.
  if (!IsEnvelope(m)) return &m;
  return unwrapEnvelope(m, unknownText(m));
}

std::unique_ptr<Message> WrapAny(std::unique_ptr<Message> m) {
  const auto* d = m->GetDescriptor();
  // The envelope whose one-of has a field of this type, if any.
  for (const auto* env : {cs::Message::descriptor(), mp::Message::descriptor(), bs::Message::descriptor(),
                          ss::Message::descriptor(), p2p::Message::descriptor()}) {
    const auto* oneof = env->oneof_decl(0);
    for (int i = 0; i < oneof->field_count(); ++i) {
      const auto* f = oneof->field(i);
      if (f->message_type() != d) continue;
      std::unique_ptr<Message> out(google::protobuf::MessageFactory::generated_factory()->GetPrototype(env)->New());
      // The new envelope owns the message from here on, hence the release().
      out->GetReflection()->SetAllocatedMessage(out.get(), m.release(), f);
      return out;
    }
  }
  // An envelope passed in also ends here, so wrapping twice adds no second layer.
  return m;
}

}  // namespace engine::proto::olvenar
