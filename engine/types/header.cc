/*
 * Fills, checks, hashes, prints and converts block headers, and works out how many bytes of a
 * block are left for data. The hash is a Merkle root over the encoded fields in a fixed order, and
 * the small encoders at the top produce the bytes of its leaves. HeaderFromProto decodes and then
 * runs ValidateBasic, whereas ToProto and Hash do not validate. The size functions share one fixed
 * overhead and add the parts that grow with validators and evidence.
 */
#include "engine/types/header.h"

#include <array>

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>

#include "engine/crypto/merkle/tree.h"
#include "engine/types/proto_time.h"
#include "olvenar/types/types.pb.h"
#include "olvenar/version/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;

namespace {

// Protobuf varint: seven bits per byte, lowest first, the high bit set on each byte but the last.
// 300 becomes AC 02: the low bits 2C with the high bit set, then 300 >> 7 = 2.
void AppendUvarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Field 1, length-delimited.
std::string WrapBytes(std::string_view b) {
  // Empty input gives no bytes at all, as proto3 leaves out a field with its default value.
  if (b.empty()) return {};
  // The tag is field number 1 shifted left by 3, plus wire type 2. "abc" becomes 0A 03 61 62 63.
  std::string out = "\x0A";
  AppendUvarint(out, b.size());
  out.append(b);
  return out;
}

// Used by both Hash and ToProto, so the hashed version and the transmitted one are built alike.
olvenar::version::Consensus VersionToProto(const Consensus& v) {
  olvenar::version::Consensus pb;
  pb.set_block(v.Block);
  pb.set_app(v.App);
  return pb;
}

}  // namespace

std::string cdcEncode(std::string_view s) { return WrapBytes(s); }

// Tag 08 is field 1 with wire type 0, so 5 becomes 08 05 and 0 becomes nothing. A negative value
// is cast to its 64-bit two's complement and takes ten varint bytes.
std::string cdcEncode(int64_t v) {
  if (v == 0) return {};
  std::string out = "\x08";
  AppendUvarint(out, static_cast<uint64_t>(v));
  return out;
}

std::string cdcEncode(const HexBytes& b) { return WrapBytes(b.Bytes()); }

// Leaves Height, LastCommitHash, DataHash and EvidenceHash as they were; the caller has to set
// those separately. Nothing is checked here.
void Header::Populate(Consensus version, std::string chain_id, framework::core::Time timestamp,
                      BlockID last_block_id, HexBytes validators_hash, HexBytes next_validators_hash,
                      HexBytes consensus_hash, HexBytes app_hash, HexBytes last_results_hash,
                      HexBytes proposer_address) {
  Version = version;
  ChainID = std::move(chain_id);
  Time = timestamp;
  LastBlockID = std::move(last_block_id);
  ValidatorsHash = std::move(validators_hash);
  NextValidatorsHash = std::move(next_validators_hash);
  ConsensusHash = std::move(consensus_hash);
  AppHash = std::move(app_hash);
  LastResultsHash = std::move(last_results_hash);
  ProposerAddress = std::move(proposer_address);
}

// Returns the first failure, so the order of the checks decides which message a header with
// several faults gets. AppHash, Time and Version.App are not examined, and an empty chain ID
// passes.
Error Header::ValidateBasic() const {
  if (Version.Block != BlockProtocol) {
    return fe::Newf("block protocol is incorrect: got: {}, want: {} ", Version.Block, BlockProtocol);
  }
  if (ChainID.size() > MaxChainIDLen) {
    return fe::Newf("chainID is too long; got: {}, max: {}", ChainID.size(), MaxChainIDLen);
  }
  if (Height < 0) return fe::New("negative Height");
  if (Height == 0) return fe::New("zero Height");
  // The original error stays attached as the cause here, while the hash checks below carry over
  // only its text.
  if (Error err = LastBlockID.ValidateBasic()) return fe::WithCause("wrong LastBlockID: " + err.Message(), err);
  const auto hash_rule = [](std::string_view name, const HexBytes& h) -> Error {
    if (Error err = ValidateHash(h.Bytes())) return fe::Newf("wrong {}: {}", name, err.Message());
    return {};
  };
  if (Error err = hash_rule("LastCommitHash", LastCommitHash)) return err;
  if (Error err = hash_rule("DataHash", DataHash)) return err;
  if (Error err = hash_rule("EvidenceHash", EvidenceHash)) return err;
  // The length must match exactly, so an empty proposer address is refused as well.
  if (ProposerAddress.size() != AddressSize) {
    return fe::Newf("invalid ProposerAddress length; got: {}, expected: {}", ProposerAddress.size(), AddressSize);
  }
  if (Error err = hash_rule("ValidatorsHash", ValidatorsHash)) return err;
  if (Error err = hash_rule("NextValidatorsHash", NextValidatorsHash)) return err;
  if (Error err = hash_rule("ConsensusHash", ConsensusHash)) return err;
  if (Error err = hash_rule("LastResultsHash", LastResultsHash)) return err;
  return {};
}

// An empty result means that no hash could be made: either the validators hash is not set yet, or
// the time does not convert to protobuf. Callers must not take it for a real hash.
HexBytes Header::Hash() const {
  if (ValidatorsHash.empty()) return {};
  auto ts = TimeToProto(Time);
  if (!ts) return {};
  // The order and number of leaves are part of the hash: moving, adding or dropping one changes it
  // for every header. A field with an empty encoding still holds its place as an empty leaf.
  const std::array<std::string, 14> leaves = {
      VersionToProto(Version).SerializeAsString(),
      cdcEncode(std::string_view(ChainID)),
      cdcEncode(Height),
      ts->SerializeAsString(),
      LastBlockID.ToProto().SerializeAsString(),
      cdcEncode(LastCommitHash),
      cdcEncode(DataHash),
      cdcEncode(ValidatorsHash),
      cdcEncode(NextValidatorsHash),
      cdcEncode(ConsensusHash),
      cdcEncode(AppHash),
      cdcEncode(LastResultsHash),
      cdcEncode(EvidenceHash),
      cdcEncode(ProposerAddress),
  };
  return HexBytes(crypto::merkle::HashFromByteSlices(std::span<const std::string>(leaves)));
}

// The indent goes before each line except the first, which the caller has already positioned. The
// closing line ends with the hash, computed afresh on each call and blank if there is none.
std::string Header::StringIndented(std::string_view indent) const {
  const std::string_view i = indent;
  return fmt::format(
      "Header{{\n{}  Version:        {{{} {}}}\n{}  ChainID:        {}\n{}  Height:         {}\n{}  Time:           {}\n"
      "{}  LastBlockID:    {}\n{}  LastCommit:     {}\n{}  Data:           {}\n{}  Validators:     {}\n"
      "{}  NextValidators: {}\n{}  App:            {}\n{}  Consensus:      {}\n{}  Results:        {}\n"
      "{}  Evidence:       {}\n{}  Proposer:       {}\n{}}}#{}",
      i, Version.Block, Version.App, i, ChainID, i, Height, i, Time.String(), i, LastBlockID.String(), i,
      LastCommitHash, i, DataHash, i, ValidatorsHash, i, NextValidatorsHash, i, AppHash, i, ConsensusHash, i,
      LastResultsHash, i, EvidenceHash, i, ProposerAddress, i, Hash());
}

// The time is the only field whose conversion can fail, so it is converted before the message is
// built.
Result<olvenar::types::Header> Header::ToProto() const {
  auto ts = TimeToProto(Time);
  if (!ts) return fe::Fail(ts.error());
  olvenar::types::Header pb;
  *pb.mutable_version() = VersionToProto(Version);
  pb.set_chain_id(ChainID);
  pb.set_height(Height);
  *pb.mutable_time() = *ts;
  *pb.mutable_last_block_id() = LastBlockID.ToProto();
  pb.set_last_commit_hash(LastCommitHash.Bytes());
  pb.set_data_hash(DataHash.Bytes());
  pb.set_validators_hash(ValidatorsHash.Bytes());
  pb.set_next_validators_hash(NextValidatorsHash.Bytes());
  pb.set_consensus_hash(ConsensusHash.Bytes());
  pb.set_app_hash(AppHash.Bytes());
  pb.set_last_results_hash(LastResultsHash.Bytes());
  pb.set_evidence_hash(EvidenceHash.Bytes());
  pb.set_proposer_address(ProposerAddress.Bytes());
  return pb;
}

// There are three outcomes: no header and an error when decoding fails, a header together with an
// error when it decodes but breaks ValidateBasic, and a header with an empty error. A present
// header alone therefore does not mean a valid one.
std::pair<std::optional<Header>, Error> HeaderFromProto(const olvenar::types::Header* pb) {
  if (pb == nullptr) return {std::nullopt, fe::New("nil Header")};
  auto [last, err] = BlockIDFromProto(&pb->last_block_id());
  if (err) return {std::nullopt, err};
  // The getter would return a default message for an absent time; the null pointer keeps absent
  // apart from a time that was sent as zero.
  auto t = TimeFromProto(pb->has_time() ? &pb->time() : nullptr);
  if (!t) return {std::nullopt, t.error()};
  Header h;
  h.Version = Consensus{pb->version().block(), pb->version().app()};
  h.ChainID = pb->chain_id();
  h.Height = pb->height();
  h.Time = *t;
  h.LastBlockID = std::move(*last);
  h.LastCommitHash = HexBytes(pb->last_commit_hash());
  h.DataHash = HexBytes(pb->data_hash());
  h.ValidatorsHash = HexBytes(pb->validators_hash());
  h.NextValidatorsHash = HexBytes(pb->next_validators_hash());
  h.ConsensusHash = HexBytes(pb->consensus_hash());
  h.AppHash = HexBytes(pb->app_hash());
  h.LastResultsHash = HexBytes(pb->last_results_hash());
  h.EvidenceHash = HexBytes(pb->evidence_hash());
  h.ProposerAddress = HexBytes(pb->proposer_address());
  // Must run before the header is moved into the result on the next line.
  Error verr = h.ValidateBasic();
  return {std::move(h), verr};
}

// Grows by the same amount for each validator; with none, only the fixed commit overhead remains.
int64_t MaxCommitBytes(int64_t vals_count) { return MaxCommitOverheadBytes + (MaxCommitSigBytes + 3) * vals_count; }

namespace {
// Holds only the constant part of the commit; the per-validator part is added in the functions
// below.
constexpr int64_t kFixedOverhead = MaxOverheadForBlock + MaxHeaderBytes + MaxCommitOverheadBytes;  // 731
}  // namespace

// Subtracts the fixed overhead, the evidence and the per-validator commit bytes from the block
// limit. With no evidence and no validators, a limit of 1000 leaves 1000 - 731 = 269.
Result<int64_t> MaxDataBytes(int64_t max_bytes, int64_t evidence_bytes, int64_t vals_count) {
  // Wide arithmetic: no count a caller passes can wrap the result around.
  const __int128 overhead = __int128{kFixedOverhead} + evidence_bytes + __int128{MaxCommitSigBytes + 3} * vals_count;
  const __int128 left = __int128{max_bytes} - overhead;
  // Exactly zero left is a success: a limit of 731 gives 0 and 730 fails, again with no evidence
  // or validators.
  if (left < 0) {
    return fe::Fail(fe::Newf(
        "Negative MaxDataBytes. Block.MaxBytes={} is too small to accommodate header&lastCommit&evidence={}",
        max_bytes, static_cast<int64_t>(overhead)));
  }
  return static_cast<int64_t>(left);
}

// Gives the same number as MaxDataBytes with zero evidence bytes; only the name in the error
// differs.
Result<int64_t> MaxDataBytesNoEvidence(int64_t max_bytes, int64_t vals_count) {
  const __int128 overhead = __int128{kFixedOverhead} + __int128{MaxCommitSigBytes + 3} * vals_count;
  const __int128 left = __int128{max_bytes} - overhead;
  if (left < 0) {
    return fe::Fail(fe::Newf(
        "Negative MaxDataBytesNoEvidence. Block.MaxBytes={} is too small to accommodate header&lastCommit&evidence={}",
        max_bytes, static_cast<int64_t>(overhead)));
  }
  return static_cast<int64_t>(left);
}

}  // namespace engine::types
