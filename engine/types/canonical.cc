/*
 * Turns protobuf votes, vote extensions and proposals into the byte strings that get signed. Each
 * SignBytes function builds a record with its Canonicalize counterpart and hands it to Delimited,
 * which puts the length in front. Block IDs and timestamps pass through checks shared by the vote
 * and proposal paths, and a failed check throws instead of yielding bytes. No state is kept
 * between calls. A few string helpers name message types and format times.
 */
#include "engine/types/canonical.h"

#include <google/protobuf/timestamp.pb.h>

#include "engine/libs/protoio/io.h"
#include "engine/types/block_id.h"
#include "engine/types/proto_time.h"
#include "framework/errors/panic.h"
#include "olvenar/types/canonical.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;

namespace {

// A timestamp the canonical record can carry, or an abort. An absent one is
// the zero time, as every decoder of the vote reads it.
google::protobuf::Timestamp CheckedTimestamp(bool present, const google::protobuf::Timestamp& ts) {
  // The round trip through Time is the check: nanos of -1, or second 253402300800 (the start of
  // year 10000), throws here instead of being signed.
  auto t = TimeFromProto(present ? &ts : nullptr);
  if (!t) throw fe::Panic(t.error());
  auto out = TimeToProto(*t);
  if (!out) throw fe::Panic(out.error());
  return *out;
}

std::string Delimited(const google::protobuf::MessageLite& msg) {
  auto b = engine::libs::protoio::MarshalDelimited(msg);
  if (!b) throw fe::Panic(b.error());
  return std::move(*b);
}

}  // namespace

std::string SignedMsgTypeString(int32_t t) {
  switch (t) {
    case UnknownType:
      return "SIGNED_MSG_TYPE_UNKNOWN";
    case PrevoteType:
      return "SIGNED_MSG_TYPE_PREVOTE";
    case PrecommitType:
      return "SIGNED_MSG_TYPE_PRECOMMIT";
    case ProposalType:
      return "SIGNED_MSG_TYPE_PROPOSAL";
    default:
      return std::to_string(t);
  }
}

std::string SignedMsgTypeToShortString(int32_t t) {
  switch (t) {
    case PrevoteType:
      return "prevote";
    case PrecommitType:
      return "precommit";
    case ProposalType:
      return "proposal";
    default:
      return "unknown";
  }
}

std::optional<olvenar::types::CanonicalBlockID> CanonicalizeBlockID(const olvenar::types::BlockID& bid) {
  auto [id, err] = BlockIDFromProto(&bid);
  if (err) throw fe::Panic(err);
  if (id->IsZero()) return std::nullopt;
  olvenar::types::CanonicalBlockID c;
  // The bytes come from `bid` itself; `id` serves only for the check and the zero test.
  c.set_hash(bid.hash());
  auto* psh = c.mutable_part_set_header();  // always written
  psh->set_total(bid.part_set_header().total());
  psh->set_hash(bid.part_set_header().hash());
  return c;
}

olvenar::types::CanonicalVote CanonicalizeVote(std::string_view chain_id, const olvenar::types::Vote& vote) {
  olvenar::types::CanonicalVote c;
  c.set_type(vote.type());
  c.set_height(vote.height());
  // A negative round keeps its sign when widened: -1 is signed as eight FF bytes.
  c.set_round(static_cast<int64_t>(vote.round()));
  // A zero block ID leaves the field out entirely, which is how a nil vote differs from a vote for
  // a block.
  if (auto bid = CanonicalizeBlockID(vote.block_id())) *c.mutable_block_id() = std::move(*bid);
  *c.mutable_timestamp() = CheckedTimestamp(vote.has_timestamp(), vote.timestamp());
  c.set_chain_id(std::string(chain_id));
  return c;
}

olvenar::types::CanonicalVoteExtension CanonicalizeVoteExtension(std::string_view chain_id,
                                                                 const olvenar::types::Vote& vote) {
  // No type, block ID or timestamp goes in, so the signature covers just the extension, height,
  // round and chain ID.
  olvenar::types::CanonicalVoteExtension c;
  c.set_extension(vote.extension());
  c.set_height(vote.height());
  c.set_round(static_cast<int64_t>(vote.round()));
  c.set_chain_id(std::string(chain_id));
  return c;
}

olvenar::types::CanonicalProposal CanonicalizeProposal(std::string_view chain_id,
                                                       const olvenar::types::Proposal& proposal) {
  olvenar::types::CanonicalProposal c;
  c.set_type(olvenar::types::SIGNED_MSG_TYPE_PROPOSAL);
  c.set_height(proposal.height());
  c.set_round(static_cast<int64_t>(proposal.round()));
  // -1 is sign-extended and takes ten varint bytes, while 0 is the default and is not written.
  c.set_pol_round(static_cast<int64_t>(proposal.pol_round()));
  if (auto bid = CanonicalizeBlockID(proposal.block_id())) *c.mutable_block_id() = std::move(*bid);
  *c.mutable_timestamp() = CheckedTimestamp(proposal.has_timestamp(), proposal.timestamp());
  c.set_chain_id(std::string(chain_id));
  return c;
}

std::string VoteSignBytes(std::string_view chain_id, const olvenar::types::Vote& vote) {
  return Delimited(CanonicalizeVote(chain_id, vote));
}

std::string VoteExtensionSignBytes(std::string_view chain_id, const olvenar::types::Vote& vote) {
  return Delimited(CanonicalizeVoteExtension(chain_id, vote));
}

std::string ProposalSignBytes(std::string_view chain_id, const olvenar::types::Proposal& proposal) {
  return Delimited(CanonicalizeProposal(chain_id, proposal));
}

// Converting to UTC first gives one instant the same text whatever its offset.
std::string CanonicalTime(framework::core::Time t) { return t.UTC().FormatRFC3339Nano(); }

}  // namespace engine::types
