/*
 * Puts the four state-sync messages into their envelope, takes them out again and checks their
 * fields. Senders use wrapMsg; a receiver calls validateMsg first and then dispatches on what
 * unwrapMsg returns. The unwrapped pointer refers into the envelope, so the envelope must outlive
 * it.
 */
#include "engine/statesync/messages.h"

#include <fmt/format.h>

#include "olvenar/statesync/types.pb.h"

namespace engine::statesync {

namespace errors = framework::errors;
namespace ss = ::olvenar::statesync;

const Error ErrExceedsMaxSnapshotChunks =
    errors::New("amount of chunks in the snapshot exceeds the maximum allowed number of chunks");

namespace {
const Error errNilMessage = errors::New("message cannot be nil");
const Error errZeroHeight = errors::New("height cannot be 0");
}  // namespace

// Null comes back as null, and a bare inner message as itself. An envelope with nothing set is
// also returned as it is, so validateMsg ends at its unknown-type error for it.
const google::protobuf::Message* unwrapMsg(const google::protobuf::Message* msg) {
  if (const auto* env = dynamic_cast<const ss::Message*>(msg)) {
    switch (env->sum_case()) {
      case ss::Message::kSnapshotsRequest: return &env->snapshots_request();
      case ss::Message::kSnapshotsResponse: return &env->snapshots_response();
      case ss::Message::kChunkRequest: return &env->chunk_request();
      case ss::Message::kChunkResponse: return &env->chunk_response();
      default: return msg;
    }
  }
  return msg;
}

// Copies `inner`, so the caller's message need not outlive the envelope.
p2p::Envelope wrapMsg(const google::protobuf::Message& inner, uint8_t channel) {
  auto env = std::make_shared<ss::Message>();
  if (const auto* m = dynamic_cast<const ss::SnapshotsRequest*>(&inner)) *env->mutable_snapshots_request() = *m;
  else if (const auto* m = dynamic_cast<const ss::SnapshotsResponse*>(&inner)) *env->mutable_snapshots_response() = *m;
  else if (const auto* m = dynamic_cast<const ss::ChunkRequest*>(&inner)) *env->mutable_chunk_request() = *m;
  else if (const auto* m = dynamic_cast<const ss::ChunkResponse*>(&inner)) *env->mutable_chunk_response() = *m;
  return p2p::Envelope{nullptr, env, channel};
}

Error validateMsg(const google::protobuf::Message* msg, uint32_t maxChunks) {
  if (!msg) return errNilMessage;
  msg = unwrapMsg(msg);
  if (dynamic_cast<const ss::SnapshotsRequest*>(msg)) return {};
  if (const auto* m = dynamic_cast<const ss::SnapshotsResponse*>(msg)) {
    if (m->height() == 0) return errZeroHeight;
    if (m->hash().empty()) return errors::New("snapshot has no hash");
    if (m->chunks() == 0) return errors::New("snapshot has no chunks");
    // The limit is inclusive: with a maximum of 10, a count of 10 passes and 11 fails. The
    // sentinel is attached as the cause so that the reactor can recognise this case with
    // errors::Is despite the longer text.
    if (m->chunks() > maxChunks)
      return errors::WithCause(fmt::format("{}: snapshot response chunk count: {}, maximum chunks: {}",
                                           ErrExceedsMaxSnapshotChunks.Message(), m->chunks(), maxChunks),
                               ErrExceedsMaxSnapshotChunks);
    return {};
  }
  if (const auto* m = dynamic_cast<const ss::ChunkRequest*>(msg)) {
    if (m->height() == 0) return errZeroHeight;
    return {};
  }
  if (const auto* m = dynamic_cast<const ss::ChunkResponse*>(msg)) {
    if (m->height() == 0) return errZeroHeight;
    if (m->missing() && !m->chunk().empty()) return errors::New("missing chunk cannot have contents");
    // Presence decides here, not length: a chunk that is set but empty passes.
    if (!m->missing() && !m->has_chunk()) return errors::New("chunk cannot be nil");
    return {};
  }
  return errors::New("unknown message type *" + std::string(msg->GetDescriptor()->full_name()));
}

}  // namespace engine::statesync
