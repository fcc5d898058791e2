/*
 * Puts the protocol's messages into their one envelope type and feeds a frame reader from a
 * connection. The two halves share no state: MustWrapMsg builds the envelope, while StreamIn::Read
 * passes bytes up and records a connection failure in err.
 */
#include "engine/privval/msgs.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::privval {

namespace pb = olvenar::privval;

// Tries the concrete types in turn. Calling mutable_ selects the alternative, so even an empty
// PingRequest leaves sum_case() set.
olvenar::privval::Message MustWrapMsg(const google::protobuf::Message& msg) {
  pb::Message out;
  if (const auto* m = dynamic_cast<const pb::Message*>(&msg)) {
    out = *m;
  } else if (const auto* m = dynamic_cast<const pb::PubKeyRequest*>(&msg)) {
    *out.mutable_pub_key_request() = *m;
  } else if (const auto* m = dynamic_cast<const pb::PubKeyResponse*>(&msg)) {
    *out.mutable_pub_key_response() = *m;
  } else if (const auto* m = dynamic_cast<const pb::SignVoteRequest*>(&msg)) {
    *out.mutable_sign_vote_request() = *m;
  } else if (const auto* m = dynamic_cast<const pb::SignedVoteResponse*>(&msg)) {
    *out.mutable_signed_vote_response() = *m;
  } else if (const auto* m = dynamic_cast<const pb::SignProposalRequest*>(&msg)) {
    *out.mutable_sign_proposal_request() = *m;
  } else if (const auto* m = dynamic_cast<const pb::SignedProposalResponse*>(&msg)) {
    *out.mutable_signed_proposal_response() = *m;
  } else if (const auto* m = dynamic_cast<const pb::PingRequest*>(&msg)) {
    *out.mutable_ping_request() = *m;
  } else if (const auto* m = dynamic_cast<const pb::PingResponse*>(&msg)) {
    *out.mutable_ping_response() = *m;
  } else {
    throw framework::errors::Panic(
        framework::errors::New(fmt::format("unknown message type {}", msg.GetDescriptor()->full_name())));
  }
  return out;
}

framework::errors::Result<size_t> StreamIn::Read(char* buf, size_t n) {
  auto r = c_.Read(buf, n);
  // Bytes go before an error: if the connection gives both, the bytes are returned and the error
  // is not kept in err.
  if (r.n > 0) return r.n;
  // Zero bytes without an error count as the end too.
  if (!r.err || framework::errors::Is(r.err, engine::libs::protoio::ErrEOF)) return size_t{0};
  err = r.err;
  return framework::errors::Fail(r.err);
}

}  // namespace engine::privval
