/*
 * Checks, converts, hashes and prints commits and their slots, in plain and extended form.
 * Decoding converts the block ID first, then lets each slot fill and validate itself, then checks
 * the commit as a whole. Encoding and hashing both go through the slots' ToProto, where a
 * timestamp that cannot be encoded becomes an error for encoding and a Panic for hashing. Commit
 * caches its hash and ExtendedCommit its bit array on first use, so slots should be final before
 * then. ToCommit and WrappedExtendedCommit convert between the two forms.
 */
#include "engine/types/commit.h"

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>

#include "engine/crypto/merkle/tree.h"
#include "engine/types/canonical.h"
#include "engine/types/header.h"
#include "engine/types/proto_time.h"
#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;
using engine::libs::bytes::Fingerprint;

namespace {

std::string FingerprintHex(std::string_view b) { return HexBytes(Fingerprint(b)).String(); }

}  // namespace

// Flag 1 with all else empty is the one form of absent slot that ValidateBasic accepts.
CommitSig NewCommitSigAbsent() { return CommitSig{BlockIDFlagAbsent, {}, {}, {}}; }

ExtendedCommitSig NewExtendedCommitSigAbsent() { return ExtendedCommitSig{NewCommitSigAbsent(), {}, {}}; }

::engine::types::BlockID CommitSig::BlockID(const ::engine::types::BlockID& commit_block_id) const {
  switch (BlockIDFlag) {
    case BlockIDFlagCommit:
      return commit_block_id;
    case BlockIDFlagAbsent:
    case BlockIDFlagNil:
      return {};
    // A slot that was never filled has flag 0 and ends here.
    default:
      throw fe::Panic(fmt::format("Unknown BlockIDFlag: {}", BlockIDFlag));
  }
}

// Checks shape only: the signature is measured, not verified against a key or message. An absent
// slot must carry nothing at all, while commit and nil slots need an address of AddressSize bytes
// and a signature of 1 to MaxSignatureSize bytes.
Error CommitSig::ValidateBasic() const {
  switch (BlockIDFlag) {
    case BlockIDFlagAbsent:
      if (!ValidatorAddress.empty()) return fe::New("validator address is present");
      if (!Timestamp.IsZero()) return fe::New("time is present");
      if (!Signature.empty()) return fe::New("signature is present");
      return {};
    case BlockIDFlagCommit:
    case BlockIDFlagNil:
      if (ValidatorAddress.size() != AddressSize) {
        return fe::Newf("expected ValidatorAddress size to be {} bytes, got {} bytes", AddressSize,
                        ValidatorAddress.size());
      }
      if (Signature.empty()) return fe::New("signature is missing");
      if (static_cast<int64_t>(Signature.size()) > MaxSignatureSize) {
        return fe::Newf("signature is too big (max: {})", MaxSignatureSize);
      }
      return {};
    default:
      return fe::Newf("unknown BlockIDFlag: {}", BlockIDFlag);
  }
}

std::string CommitSig::String() const {
  return fmt::format("CommitSig{{{} by {} on {} @ {}}}", FingerprintHex(Signature),
                     FingerprintHex(ValidatorAddress.Bytes()), BlockIDFlag, CanonicalTime(Timestamp));
}

Result<olvenar::types::CommitSig> CommitSig::ToProto() const {
  // An absent slot's zero time is year 1, which is in range, so absent slots encode like the
  // others.
  auto ts = TimeToProto(Timestamp);
  if (!ts) return fe::Fail(ts.error());
  olvenar::types::CommitSig pb;
  pb.set_block_id_flag(static_cast<olvenar::types::BlockIDFlag>(BlockIDFlag));
  pb.set_validator_address(ValidatorAddress.Bytes());
  *pb.mutable_timestamp() = *ts;  // always written
  pb.set_signature(Signature);
  return pb;
}

Error CommitSig::FromProto(const olvenar::types::CommitSig& pb) {
  // A peer's timestamp may lie outside what the hash can encode: refuse it
  // here rather than abort later.
  auto t = TimeFromProto(pb.has_timestamp() ? &pb.timestamp() : nullptr);
  if (!t) return t.error();
  // Narrowing comes before validation, so ValidateBasic judges the stored byte: 259 becomes 3
  // (nil), while 4 stays 4 and is refused.
  BlockIDFlag = static_cast<uint8_t>(static_cast<uint32_t>(pb.block_id_flag()) & 0xFF);
  ValidatorAddress = HexBytes(pb.validator_address());
  Timestamp = *t;
  Signature = pb.signature();
  // A failure here leaves the decoded values in the slot, unlike a refused timestamp.
  return ValidateBasic();
}

Error ExtendedCommitSig::ValidateBasic() const {
  if (Error err = Sig.ValidateBasic()) return err;
  // A commit slot without an extension signature passes here, since whether one is needed depends
  // on the height; EnsureExtension decides that.
  if (Sig.BlockIDFlag == BlockIDFlagCommit) {
    if (static_cast<int64_t>(Extension.size()) > MaxVoteExtensionSize) {
      return fe::Newf("vote extension is too big (max: {})", MaxVoteExtensionSize);
    }
    if (static_cast<int64_t>(ExtensionSignature.size()) > MaxSignatureSize) {
      return fe::Newf("vote extension signature is too big (max: {})", MaxSignatureSize);
    }
    return {};
  }
  // Reached by absent and nil slots. An extension together with its signature gets through this
  // check, but EnsureExtension refuses it in either mode.
  if (ExtensionSignature.empty() && !Extension.empty()) {
    return fe::New("vote extension signature absent on vote with extension");
  }
  return {};
}

// With extensions on, a commit slot needs an extension signature even if the extension itself is
// empty, and other slots may have neither. With extensions off, no slot may have either.
Error ExtendedCommitSig::EnsureExtension(bool ext_enabled) const {
  const std::string addr = Sig.ValidatorAddress.String();
  const std::string ts = Sig.Timestamp.String();
  if (ext_enabled) {
    if (Sig.BlockIDFlag == BlockIDFlagCommit && ExtensionSignature.empty()) {
      return fe::Newf("vote extension signature is missing; validator addr {}, timestamp {}", addr, ts);
    }
    if (Sig.BlockIDFlag != BlockIDFlagCommit && !Extension.empty()) {
      return fe::Newf("non-commit vote extension present; validator addr {}, timestamp {}", addr, ts);
    }
    if (Sig.BlockIDFlag != BlockIDFlagCommit && !ExtensionSignature.empty()) {
      return fe::Newf("non-commit vote extension signature present; validator addr {}, timestamp {}", addr, ts);
    }
    return {};
  }
  if (!Extension.empty()) {
    return fe::Newf("vote extension present but extensions disabled; validator addr {}, timestamp {}", addr, ts);
  }
  if (!ExtensionSignature.empty()) {
    return fe::Newf("vote extension signature present but extensions disabled; validator addr {}, timestamp {}", addr,
                    ts);
  }
  return {};
}

std::string ExtendedCommitSig::String() const {
  return fmt::format("ExtendedCommitSig{{{} with {} {}}}", Sig.String(), FingerprintHex(Extension),
                     FingerprintHex(ExtensionSignature));
}

Result<olvenar::types::ExtendedCommitSig> ExtendedCommitSig::ToProto() const {
  auto ts = TimeToProto(Sig.Timestamp);
  if (!ts) return fe::Fail(ts.error());
  olvenar::types::ExtendedCommitSig pb;
  // The protobuf record is flat: the fields of Sig sit beside the extension fields, so they are
  // written out again here, and a field added to CommitSig::ToProto has to be added here too.
  pb.set_block_id_flag(static_cast<olvenar::types::BlockIDFlag>(Sig.BlockIDFlag));
  pb.set_validator_address(Sig.ValidatorAddress.Bytes());
  *pb.mutable_timestamp() = *ts;
  pb.set_signature(Sig.Signature);
  pb.set_extension(Extension);
  pb.set_extension_signature(ExtensionSignature);
  return pb;
}

Error ExtendedCommitSig::FromProto(const olvenar::types::ExtendedCommitSig& pb) {
  auto t = TimeFromProto(pb.has_timestamp() ? &pb.timestamp() : nullptr);
  if (!t) return t.error();
  Sig.BlockIDFlag = static_cast<uint8_t>(static_cast<uint32_t>(pb.block_id_flag()) & 0xFF);
  Sig.ValidatorAddress = HexBytes(pb.validator_address());
  Sig.Timestamp = *t;
  Sig.Signature = pb.signature();
  Extension = pb.extension();
  ExtensionSignature = pb.extension_signature();
  return ValidateBasic();
}

// The copy includes the cached hash, so call ClearCaches after changing the clone's slots.
std::shared_ptr<Commit> Commit::Clone() const { return std::make_shared<Commit>(*this); }

Error Commit::ValidateBasic() const {
  if (Height < 0) return fe::New("negative Height");
  if (Round < 0) return fe::New("negative Round");
  // Height 0 needs neither a block ID nor signatures, so a default-constructed commit is valid.
  if (Height == 0) return {};
  if (BlockID.IsZero()) return fe::New("commit cannot be for nil block");
  if (Signatures.empty()) return fe::New("no signatures in commit");
  for (size_t i = 0; i < Signatures.size(); ++i) {
    if (Error err = Signatures[i].ValidateBasic()) return fe::Newf("wrong CommitSig #{}: {}", i, err.Message());
  }
  return {};
}

HexBytes Commit::Hash() const {
  // An empty hash_ means not computed yet. Once it is filled, edits to Signatures go unnoticed
  // until ClearCaches runs.
  if (hash_.empty()) {
    std::vector<std::string> leaves;
    leaves.reserve(Signatures.size());
    // Leaves follow slot order, absent slots included, so swapping two different slots changes the
    // root.
    for (const CommitSig& s : Signatures) {
      auto pb = s.ToProto();
      if (!pb) throw fe::Panic(pb.error());
      leaves.push_back(pb->SerializeAsString());
    }
    hash_ = HexBytes(crypto::merkle::HashFromByteSlices(std::span<const std::string>(leaves)));
  }
  return hash_;
}

std::shared_ptr<ExtendedCommit> Commit::WrappedExtendedCommit() const {
  auto ec = std::make_shared<ExtendedCommit>();
  ec->Height = Height;
  ec->Round = Round;
  ec->BlockID = BlockID;
  ec->ExtendedSignatures.reserve(Signatures.size());
  // The extension fields stay empty, so EnsureExtensions(true) fails on the result if any slot has
  // the commit flag.
  for (const CommitSig& s : Signatures) ec->ExtendedSignatures.push_back(ExtendedCommitSig{s, {}, {}});
  return ec;
}

std::string Commit::StringIndented(std::string_view indent) const {
  std::vector<std::string> sigs;
  sigs.reserve(Signatures.size());
  for (const CommitSig& s : Signatures) sigs.push_back(s.String());
  const std::string sep = "\n" + std::string(indent) + "    ";
  // Prints the cached hash as it stands: nothing follows the # until Hash has run.
  return fmt::format("Commit{{\n{}  Height:     {}\n{}  Round:      {}\n{}  BlockID:    {}\n{}  Signatures:\n{}    {}\n{}}}#{}",
                     indent, Height, indent, Round, indent, BlockID.String(), indent, indent, fmt::join(sigs, sep),
                     indent, hash_);
}

Result<olvenar::types::Commit> Commit::ToProto() const {
  olvenar::types::Commit pb;
  pb.set_height(Height);
  pb.set_round(Round);
  *pb.mutable_block_id() = BlockID.ToProto();
  for (const CommitSig& s : Signatures) {
    auto sp = s.ToProto();
    // One bad slot fails the whole commit; no partial record is returned.
    if (!sp) return fe::Fail(sp.error());
    *pb.add_signatures() = std::move(*sp);
  }
  return pb;
}

std::shared_ptr<ExtendedCommit> ExtendedCommit::Clone() const {
  // Built field by field because a default copy would share the bit array, and a bit changed
  // through one commit would show in the other.
  auto c = std::make_shared<ExtendedCommit>();
  c->Height = Height;
  c->Round = Round;
  c->BlockID = BlockID;
  c->ExtendedSignatures = ExtendedSignatures;
  c->bit_array_ = engine::libs::bits::Copy(bit_array_.get());  // its own, not shared
  return c;
}

std::shared_ptr<Commit> ExtendedCommit::ToCommit() const {
  // The new commit starts without a cached hash and drops the extensions and their signatures.
  auto c = std::make_shared<Commit>();
  c->Height = Height;
  c->Round = Round;
  c->BlockID = BlockID;
  c->Signatures.reserve(ExtendedSignatures.size());
  for (const ExtendedCommitSig& s : ExtendedSignatures) c->Signatures.push_back(s.Sig);
  return c;
}

Error ExtendedCommit::EnsureExtensions(bool ext_enabled) const {
  // Stops at the first slot that does not fit; a commit without slots passes.
  for (const ExtendedCommitSig& s : ExtendedSignatures) {
    if (Error err = s.EnsureExtension(ext_enabled)) return err;
  }
  return {};
}

Error ExtendedCommit::ValidateBasic() const {
  if (Height < 0) return fe::New("negative Height");
  if (Round < 0) return fe::New("negative Round");
  if (Height == 0) return {};
  if (BlockID.IsZero()) return fe::New("extended commit cannot be for nil block");
  if (ExtendedSignatures.empty()) return fe::New("no signatures in commit");
  for (size_t i = 0; i < ExtendedSignatures.size(); ++i) {
    if (Error err = ExtendedSignatures[i].ValidateBasic()) {
      return fe::Newf("wrong ExtendedCommitSig #{}: {}", i, err.Message());
    }
  }
  return {};
}

Result<olvenar::types::ExtendedCommit> ExtendedCommit::ToProto() const {
  olvenar::types::ExtendedCommit pb;
  pb.set_height(Height);
  pb.set_round(Round);
  *pb.mutable_block_id() = BlockID.ToProto();
  for (const ExtendedCommitSig& s : ExtendedSignatures) {
    auto sp = s.ToProto();
    if (!sp) return fe::Fail(sp.error());
    *pb.add_extended_signatures() = std::move(*sp);
  }
  return pb;
}

// Nil slots count as present: flags commit, absent, nil give bits 1, 0, 1. The result is the
// cached array itself, and nothing in this class resets it, so later changes to the slots do not
// show.
engine::libs::bits::BitArrayPtr ExtendedCommit::BitArray() const {
  if (!bit_array_ && !ExtendedSignatures.empty()) {
    bit_array_ = engine::libs::bits::NewBitArrayFromFn(
        Size(), [&](int64_t i) { return ExtendedSignatures[static_cast<size_t>(i)].Sig.BlockIDFlag != BlockIDFlagAbsent; });
  }
  return bit_array_;
}

int32_t ExtendedCommit::Type() const { return PrecommitType; }

int64_t Size(const Commit* c) { return c ? c->Size() : 0; }
HexBytes Hash(const Commit* c) { return c ? c->Hash() : HexBytes(); }
std::string StringIndented(const Commit* c, std::string_view indent) {
  return c ? c->StringIndented(indent) : "nil-Commit";
}
int64_t Size(const ExtendedCommit* c) { return c ? c->Size() : 0; }

std::pair<std::shared_ptr<Commit>, Error> CommitFromProto(const olvenar::types::Commit* pb) {
  if (pb == nullptr) return {nullptr, fe::New("nil Commit")};
  // An unset block ID reads as the default message, so this pointer is never null.
  auto [bid, err] = BlockIDFromProto(&pb->block_id());
  if (err) return {nullptr, err};
  auto c = std::make_shared<Commit>();
  c->Height = pb->height();
  c->Round = pb->round();
  c->BlockID = std::move(*bid);
  c->Signatures.resize(static_cast<size_t>(pb->signatures_size()));
  for (int i = 0; i < pb->signatures_size(); ++i) {
    if (Error serr = c->Signatures[static_cast<size_t>(i)].FromProto(pb->signatures(i))) return {nullptr, serr};
  }
  // Computed before `c` is moved into the result. The slots have already passed, so an error here
  // concerns the commit as a whole: height 5 with a zero block ID returns both the commit and an
  // error. Callers must test the error, not the pointer.
  Error verr = c->ValidateBasic();
  return {std::move(c), verr};
}

std::pair<std::shared_ptr<ExtendedCommit>, Error> ExtendedCommitFromProto(const olvenar::types::ExtendedCommit* pb) {
  if (pb == nullptr) return {nullptr, fe::New("nil ExtendedCommit")};
  auto [bid, err] = BlockIDFromProto(&pb->block_id());
  if (err) return {nullptr, err};
  auto c = std::make_shared<ExtendedCommit>();
  c->Height = pb->height();
  c->Round = pb->round();
  c->BlockID = std::move(*bid);
  c->ExtendedSignatures.resize(static_cast<size_t>(pb->extended_signatures_size()));
  for (int i = 0; i < pb->extended_signatures_size(); ++i) {
    // This applies the size limits to a commit slot's extension but not the rule on whether one
    // must be there; that takes a separate EnsureExtensions call.
    if (Error serr = c->ExtendedSignatures[static_cast<size_t>(i)].FromProto(pb->extended_signatures(i))) {
      return {nullptr, serr};
    }
  }
  Error verr = c->ValidateBasic();
  return {std::move(c), verr};
}

}  // namespace engine::types
