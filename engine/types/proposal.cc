/*
 * Builds, checks and converts the proposer's announcement of a block. NewProposal leaves the
 * signature empty, so ValidateBasic fails until the caller has set one. Decoding from protobuf has
 * two kinds of failure: a block ID or timestamp that does not convert gives no proposal, while a
 * broken field rule gives the proposal together with its error.
 */
#include "engine/types/proposal.h"

#include <fmt/format.h>

#include "engine/types/header.h"
#include "engine/types/part_set.h"
#include "engine/types/proto_time.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;
using fe::Error;

ProposalPtr NewProposal(int64_t height, int32_t round, int32_t pol_round, ::engine::types::BlockID block_id,
                        framework::core::Time ts) {
  auto p = std::make_shared<Proposal>();
  p->Height = height;
  p->Round = round;
  p->POLRound = pol_round;
  p->BlockID = std::move(block_id);
  p->Timestamp = ts;
  return p;
}

// Returns the first failure in the order below. The signature is checked for presence and size
// only, not against a key.
Error Proposal::ValidateBasic() const {
  if (Type != ProposalType) return fe::New("invalid Type");
  if (Height < 0) return fe::New("negative Height");
  if (Round < 0) return fe::New("negative Round");
  if (POLRound < -1) return fe::New("negative POLRound (exception: -1)");
  if (auto err = BlockID.ValidateBasic()) return fe::Newf("wrong BlockID: {}", err.Message());
  if (!BlockID.IsComplete()) return fe::Newf("expected a complete, non-empty BlockID, got: {}", BlockID.String());
  if (Signature.empty()) return fe::New("signature is missing");
  if (static_cast<int64_t>(Signature.size()) > MaxSignatureSize)
    return fe::Newf("signature is too big (max: {})", MaxSignatureSize);
  return Error();
}

Error Proposal::ValidateBlockSize(int64_t max_block_size) const {
  if (max_block_size == -1) max_block_size = MaxBlockSizeBytes;
  // Division rounded up: 65536 bytes give 65535 / 65536 + 1 = 1 part, 65537 give 2, and the
  // default of 104857600 gives 1600.
  int64_t max_parts = (max_block_size - 1) / static_cast<int64_t>(BlockPartSizeBytes) + 1;
  int64_t total = BlockID.PartSetHeader.Total;
  if (total > max_parts) return fe::Newf("proposal has too many parts {} (max: {})", total, max_parts);
  return Error();
}

std::string Proposal::String() const {
  using engine::libs::bytes::Fingerprint;
  return fmt::format("Proposal{{{}/{} ({}, {}) {} @ {}}}", Height, Round, BlockID.String(), POLRound,
                     framework::core::HexUpper(Fingerprint(Signature)), CanonicalTime(Timestamp));
}

olvenar::types::Proposal Proposal::ToProto() const {
  olvenar::types::Proposal pb;
  pb.set_type(static_cast<olvenar::types::SignedMsgType>(Type));
  pb.set_height(Height);
  pb.set_round(Round);
  pb.set_pol_round(POLRound);
  *pb.mutable_block_id() = BlockID.ToProto();
  auto ts = TimeToProto(Timestamp);
  if (!ts) throw fe::Panic(ts.error());
  *pb.mutable_timestamp() = *ts;
  pb.set_signature(Signature);
  return pb;
}

olvenar::types::Proposal ProposalToProto(const Proposal* p) {
  if (p == nullptr) return olvenar::types::Proposal();
  return p->ToProto();
}

Error Proposal::CheckDecodedJSON() const {
  if (Error err = BlockID.ValidateBasic()) return err;
  // The converted value is dropped; the call serves as a range check, since ToProto would throw on
  // such a timestamp later.
  if (auto ts = TimeToProto(Timestamp); !ts) return ts.error();
  return {};
}

std::pair<ProposalPtr, Error> ProposalFromProto(const olvenar::types::Proposal* pb) {
  if (pb == nullptr) return {nullptr, fe::New("nil proposal")};
  auto [bid, err] = BlockIDFromProto(&pb->block_id());
  if (!bid || err) return {nullptr, err};
  // An unset message field reads as a default record, which would look like a time of 0 seconds,
  // so absence is passed on as null.
  auto ts = TimeFromProto(pb->has_timestamp() ? &pb->timestamp() : nullptr);
  if (!ts) return {nullptr, ts.error()};
  auto p = std::make_shared<Proposal>();
  p->Type = static_cast<int32_t>(pb->type());
  p->Height = pb->height();
  p->Round = pb->round();
  p->POLRound = pb->pol_round();
  p->BlockID = std::move(*bid);
  p->Timestamp = *ts;
  p->Signature = pb->signature();
  // p is copied, not moved: the braces evaluate from left to right, and the second value still
  // uses it.
  return {p, p->ValidateBasic()};
}

}  // namespace engine::types
