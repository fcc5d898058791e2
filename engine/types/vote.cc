/*
 * Checks, verifies, converts and signs votes. Verification and signing both work on the protobuf
 * form from ToProto, from which the sign bytes are made. One rule runs through most of the code:
 * only a precommit for a block, not a prevote or a precommit for nil, may carry an extension and
 * its signature. ValidateBasic checks the shape without a key, the Verify methods need the
 * validator's key, and SignAndCheckVote copies back into the vote what the signer produced.
 */
#include "engine/types/vote.h"

#include <type_traits>

#include <fmt/format.h>

#include "engine/types/header.h"
#include "engine/types/proto_take.h"
#include "engine/types/proto_time.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;
using fe::Error;

const Error ErrVoteUnexpectedStep = fe::New("unexpected step");
const Error ErrVoteInvalidValidatorIndex = fe::New("invalid validator index");
const Error ErrVoteInvalidValidatorAddress = fe::New("invalid validator address");
const Error ErrVoteInvalidSignature = fe::New("invalid signature");
const Error ErrVoteNonDeterministicSignature = fe::New("non-deterministic signature");
const Error ErrVoteNil = fe::New("nil vote");
const Error ErrVoteExtensionAbsent = fe::New("vote extension absent");
const Error ErrInvalidVoteExtension = fe::New("invalid vote extension");

bool IsVoteTypeValid(int32_t t) { return t == PrevoteType || t == PrecommitType; }

Error Vote::ValidateBasic() const {
  if (!IsVoteTypeValid(Type)) return fe::New("invalid Type");
  if (Height <= 0) return fe::New("negative or zero Height");
  if (Round < 0) return fe::New("negative Round");
  if (auto err = BlockID.ValidateBasic()) return fe::Newf("wrong BlockID: {}", err.Message());
  // A partly filled block ID is neither a vote for a block nor one for nil. VoteCommitSig panics
  // on such a vote, so it has to be stopped here.
  if (!BlockID.IsZero() && !BlockID.IsComplete())
    return fe::Newf("blockID must be either empty or complete, got: {}", BlockID.String());
  if (ValidatorAddress.size() != engine::crypto::kAddressSize)
    return fe::Newf("expected ValidatorAddress size to be {} bytes, got {} bytes", engine::crypto::kAddressSize,
                    ValidatorAddress.size());
  if (ValidatorIndex < 0) return fe::New("negative ValidatorIndex");
  if (Signature.empty()) return fe::New("signature is missing");
  if (static_cast<int64_t>(Signature.size()) > MaxSignatureSize)
    return fe::Newf("signature is too big (max: {})", MaxSignatureSize);
  // Without a block to extend, both extension fields must be empty. For a block, an extension
  // needs a signature, but both may be absent, as may the extension alone: "x" with no signature
  // fails, a signature over an empty extension passes. Whether the signature is required at all is
  // decided by EnsureExtension and VerifyVoteAndExtension.
  bool for_block = Type == PrecommitType && !BlockID.IsZero();
  if (!for_block) {
    if (!Extension.empty())
      return fe::Newf("unexpected vote extension; vote type {}, isNil {}", Type, BlockID.IsZero());
    if (!ExtensionSignature.empty()) return fe::New("unexpected vote extension signature");
  } else {
    if (static_cast<int64_t>(ExtensionSignature.size()) > MaxSignatureSize)
      return fe::Newf("vote extension signature is too big (max: {})", MaxSignatureSize);
    if (ExtensionSignature.empty() && !Extension.empty())
      return fe::New("vote extension signature absent on vote with extension");
  }
  return Error();
}

namespace {

Error verifySig(const Vote& v, std::string_view chain_id, const engine::crypto::PubKey& key,
                const olvenar::types::Vote& pb) {
  // Comparing the address first tells a vote checked with the wrong validator's key apart from a
  // bad signature. The protobuf form is passed in so that a caller needing it again converts only
  // once.
  if (!(key.Address() == v.ValidatorAddress)) return ErrVoteInvalidValidatorAddress;
  if (!key.VerifySignature(VoteSignBytes(chain_id, pb), v.Signature)) return ErrVoteInvalidSignature;
  return Error();
}

}  // namespace

Error Vote::Verify(std::string_view chain_id, const engine::crypto::PubKey& key) const {
  return verifySig(*this, chain_id, key, ToProto());
}

Error Vote::VerifyVoteAndExtension(std::string_view chain_id, const engine::crypto::PubKey& key) const {
  auto pb = ToProto();
  if (auto err = verifySig(*this, chain_id, key, pb)) return err;
  // The vote's own signature has passed by now. A missing extension signature gets its own
  // message, and one that does not match gives the same error as a bad vote signature.
  if (Type == PrecommitType && !ProtoBlockIDIsNil(pb.block_id())) {
    if (ExtensionSignature.empty()) return fe::New("expected vote extension signature");
    if (!key.VerifySignature(VoteExtensionSignBytes(chain_id, pb), ExtensionSignature)) return ErrVoteInvalidSignature;
  }
  return Error();
}

Error Vote::VerifyExtension(std::string_view chain_id, const engine::crypto::PubKey& key) const {
  // Prevotes and nil precommits pass without a look at their extension fields, which ValidateBasic
  // covers. For the rest only the extension signature is checked, not the address or the vote's
  // signature.
  if (Type != PrecommitType || BlockID.IsZero()) return Error();
  auto pb = ToProto();
  if (!key.VerifySignature(VoteExtensionSignBytes(chain_id, pb), ExtensionSignature)) return ErrVoteInvalidSignature;
  return Error();
}

Error Vote::EnsureExtension() const {
  // Tests presence only and needs no key; the signature is not verified.
  if (Type == PrecommitType && !BlockID.IsZero() && ExtensionSignature.empty()) return ErrVoteExtensionAbsent;
  return Error();
}

std::string Vote::String() const {
  const char* kind;
  switch (Type) {
    case PrevoteType: kind = "Prevote"; break;
    case PrecommitType: kind = "Precommit"; break;
    // Votes from peers are printed in errors and logs before (or because)
    // they fail their checks: an unknown type prints, it does not abort.
    default: kind = "Unknown"; break;
  }
  using framework::core::HexUpper;
  using engine::libs::bytes::Fingerprint;
  // Doubled braces print as single ones. The round is padded to two digits, so height 5, round 3
  // appears as 5/03.
  return fmt::format("Vote{{{}:{} {}/{:02}/{}({}) {} {} {} @ {}}}", ValidatorIndex,
                     HexUpper(Fingerprint(ValidatorAddress.Bytes())), Height, Round, SignedMsgTypeString(Type), kind,
                     HexUpper(Fingerprint(BlockID.Hash.Bytes())), HexUpper(Fingerprint(Signature)),
                     HexUpper(Fingerprint(Extension)), CanonicalTime(Timestamp));
}

std::string String(const Vote* v) { return v == nullptr ? "nil-Vote" : v->String(); }

olvenar::types::Vote Vote::ToProto() const {
  olvenar::types::Vote pb;
  // The cast keeps an unknown type as it is, so converting a vote does not validate it.
  pb.set_type(static_cast<olvenar::types::SignedMsgType>(Type));
  pb.set_height(Height);
  pb.set_round(Round);
  *pb.mutable_block_id() = BlockID.ToProto();
  auto ts = TimeToProto(Timestamp);
  // ToProto has no way to return an error, so a time without a protobuf form panics.
  // CheckDecodedJSON tries the same conversion in advance.
  if (!ts) throw fe::Panic(ts.error());
  *pb.mutable_timestamp() = *ts;
  pb.set_validator_address(ValidatorAddress.Bytes());
  pb.set_validator_index(ValidatorIndex);
  pb.set_signature(Signature);
  pb.set_extension(Extension);
  pb.set_extension_signature(ExtensionSignature);
  return pb;
}

// Run on a vote decoded from JSON, this turns a time that would make ToProto panic into an
// ordinary error.
fe::Error Vote::CheckDecodedJSON() const {
  if (fe::Error err = BlockID.ValidateBasic()) return err;
  if (auto ts = TimeToProto(Timestamp); !ts) return ts.error();
  return {};
}

namespace {

// Strings copied from a record, or moved out of one the caller gives up.
template <typename Pb>
fe::Result<VotePtr> voteFromProto(Pb& pb) {
  auto [bid, err] = [&] {
    // Fields a record lacks are read, not made: each made on an arena costs
    // an allocation that is given up at once.
    if constexpr (std::is_const_v<Pb>) {
      return BlockIDFromProto(&pb.block_id());
    } else {
      if (!pb.has_block_id()) return BlockIDFromProto(&pb.block_id());
      return BlockIDFromProto(std::move(*pb.mutable_block_id()));
    }
  }();
  if (!bid) return fe::Fail(err);
  // An error refuses the vote even when a block ID came back beside it.
  if (err) return fe::Fail(err);
  auto ts = TimeFromProto(pb.has_timestamp() ? &pb.timestamp() : nullptr);
  if (!ts) return fe::Fail(ts.error());
  auto v = std::make_shared<Vote>();
  // Type, height, round and index are taken over as they stand. A vote that decodes can still fail
  // ValidateBasic.
  v->Type = static_cast<int32_t>(pb.type());
  v->Height = pb.height();
  v->Round = pb.round();
  v->BlockID = std::move(*bid);
  v->Timestamp = *ts;
  v->ValidatorIndex = pb.validator_index();
  // A non-const record gives up its strings, so its fields must not be relied on afterwards. A
  // const record is copied and stays unchanged.
  if constexpr (!std::is_const_v<Pb>) {
    v->ValidatorAddress = HexBytes(TakeString(pb.validator_address(), [&] { return pb.mutable_validator_address(); }));
    v->Signature = TakeString(pb.signature(), [&] { return pb.mutable_signature(); });
    v->Extension = TakeString(pb.extension(), [&] { return pb.mutable_extension(); });
    v->ExtensionSignature = TakeString(pb.extension_signature(), [&] { return pb.mutable_extension_signature(); });
  } else {
    v->ValidatorAddress = HexBytes(pb.validator_address());
    v->Signature = pb.signature();
    v->Extension = pb.extension();
    v->ExtensionSignature = pb.extension_signature();
  }
  return v;
}

}  // namespace

fe::Result<VotePtr> VoteFromProto(const olvenar::types::Vote* pb) {
  if (pb == nullptr) return fe::Fail(ErrVoteNil);
  return voteFromProto(*pb);
}

// The named parameter is an lvalue of non-const type, so the template picks its moving branch. The
// pointer overload passes a const record and gets the copying one.
fe::Result<VotePtr> VoteFromProto(olvenar::types::Vote&& pb) { return voteFromProto(pb); }

CommitSig VoteCommitSig(const Vote* v) {
  // A null vote stands for a validator that did not vote. Otherwise a complete block ID gives the
  // commit flag and a zero one the nil flag; the vote's type is not looked at.
  if (v == nullptr) return NewCommitSigAbsent();
  CommitSig cs;
  if (v->BlockID.IsComplete()) {
    cs.BlockIDFlag = BlockIDFlagCommit;
  } else if (v->BlockID.IsZero()) {
    cs.BlockIDFlag = BlockIDFlagNil;
  } else {
    throw fe::Panic(fmt::format("Invalid vote {} - expected BlockID to be either empty or complete", v->String()));
  }
  cs.ValidatorAddress = v->ValidatorAddress;
  cs.Timestamp = v->Timestamp;
  cs.Signature = v->Signature;
  return cs;
}

ExtendedCommitSig VoteExtendedCommitSig(const Vote* v) {
  if (v == nullptr) return NewExtendedCommitSigAbsent();
  ExtendedCommitSig e;
  // Shares the handling of block IDs, including the panic on a partly filled one. The extension
  // fields are then copied without a check.
  e.Sig = VoteCommitSig(v);
  e.Extension = v->Extension;
  e.ExtensionSignature = v->ExtensionSignature;
  return e;
}

std::string ErrVoteConflictingVotes::Message() const {
  return fmt::format("conflicting votes from validator {}", VoteA->ValidatorAddress.String());
}

Error NewConflictingVoteError(VotePtr a, VotePtr b) {
  return Error(std::make_shared<ErrVoteConflictingVotes>(std::move(a), std::move(b)));
}

std::string ErrVoteExtensionInvalid::Message() const {
  return fmt::format("extensions must be present IFF vote is a non-nil Precommit; extension signature: {}",
                     framework::core::HexUpper(ExtSignature));
}

// The bool is false only when the extension rule is broken. A failed signing or an unreadable
// timestamp returns true with an error, so a caller must look at both values.
std::pair<bool, Error> SignAndCheckVote(Vote& vote, PrivValidator& pv, std::string_view chain_id,
                                        bool extensions_enabled) {
  auto pb = vote.ToProto();
  if (auto err = pv.SignVote(chain_id, pb)) return {true, err};
  // Stored before the extension checks, so a vote that comes back with false already carries the
  // new signature.
  vote.Signature = pb.signature();
  auto invalid = [&] { return Error(std::make_shared<ErrVoteExtensionInvalid>(pb.extension_signature())); };
  bool is_precommit = vote.Type == PrecommitType;
  // With extensions enabled only precommits are accepted here. The next line refuses an extension
  // signature on a prevote or nil precommit even when they are disabled.
  if (!is_precommit && extensions_enabled) return {false, invalid()};
  if (!pb.extension_signature().empty() && (!is_precommit || vote.BlockID.IsZero())) return {false, invalid()};
  // Removes any signature left from earlier. With extensions disabled, one that the signer
  // returned for a block precommit is dropped and the call still succeeds.
  vote.ExtensionSignature.clear();
  if (extensions_enabled) {
    if (!vote.BlockID.IsZero() && pb.extension_signature().empty()) return {false, invalid()};
    vote.ExtensionSignature = pb.extension_signature();
  }
  // The signer may have changed the timestamp in pb. The vote has to take it over, because Verify
  // later rebuilds the message from the vote's own fields.
  auto ts = TimeFromProto(pb.has_timestamp() ? &pb.timestamp() : nullptr);
  if (!ts) return {true, ts.error()};
  vote.Timestamp = *ts;
  return {true, Error()};
}

}  // namespace engine::types
