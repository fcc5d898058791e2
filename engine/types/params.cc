/*
 * Supplies the default consensus parameters and checks, updates, hashes and converts a parameter
 * value. A value comes from the defaults or from a protobuf record. ValidateBasic judges it on its
 * own, while ValidateUpdate compares a proposed vote-extension height with the current one. Update
 * then builds the changed value without checking it, so a caller who wants a valid result runs the
 * checks around it. Apart from a constant lookup table, nothing here is shared between calls.
 */
#include "engine/types/params.h"

#include <limits>

#include <fmt/format.h>
#include <google/protobuf/duration.pb.h>

#include "engine/crypto/crypto.h"
#include "engine/types/header.h"
#include "framework/errors/panic.h"
#include "olvenar/types/params.pb.h"

namespace engine::types {

namespace fe = framework::errors;

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// The sum is formed in 128 bits because int64 seconds times 1000000000 can exceed 64 bits; only
// then is it clamped to the int64 range. 3 s and 5 ns give 3000000005, while INT64_MAX seconds
// give INT64_MAX instead of wrapping to a wrong sign.
int64_t DurationNanos(const google::protobuf::Duration& d) {
  const __int128 ns = __int128{d.seconds()} * kNanosPerSecond + d.nanos();
  if (ns > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ns < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ns);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. ValidateBasic accepts exactly its keys, so a new row also admits a new validator
// key type.
const std::map<std::string, std::string, std::less<>>& ACIPubKeyTypesToNames() {
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {"ed25519", "olvenar/PubKeyEd25519"},
      {"secp256k1", "olvenar/PubKeySecp256k1"},
      {"ml_dsa_65", "zarvik/PubKeyMlDsa65"},
      {"secp256k1eth", "olvenar/PubKeySecp256k1eth"},
  };
  return kTable;
}

// The literal 22050190 is 21 * 1024 * 1024 = 22020096 plus 30094, the part of
// MaxCommitBytes(10000) that MaxCommitSigBytes * 10000 leaves out. It has to move along with the
// commit size constants.
BlockParams DefaultBlockParams() {
  // Room for 21 MiB of data and a commit of 10000 validators.
  return BlockParams{MaxCommitSigBytes * 10000 + 22050190, -1};
}

// The age limits are 100000 blocks and 48 hours, stored as 172800000000000 ns. The evidence size
// of 1048576 bytes stays below the default block size, as ValidateBasic demands.
EvidenceParams DefaultEvidenceParams() { return EvidenceParams{100000, 48 * 3600 * kNanosPerSecond, 1048576}; }

ValidatorParams DefaultValidatorParams() { return ValidatorParams{{"ed25519"}}; }

// The initialisers are matched by position, so their order must follow the members of
// ConsensusParams.
ConsensusParams DefaultConsensusParams() {
  return ConsensusParams{DefaultBlockParams(), DefaultEvidenceParams(), DefaultValidatorParams(), VersionParams{0},
                         ACIParams{0}, AuthorityParams{}};
}

// The enable height itself counts as enabled: with 5, height 4 gives false and height 5 gives
// true. The height is checked first, so h = 0 throws even where extensions are off.
bool ACIParams::VoteExtensionsEnabled(int64_t h) const {
  if (h < 1) throw fe::Panic(fmt::format("cannot check if vote extensions enabled for height {} (< 1)", h));
  // Without this case 0 would satisfy the comparison below for every valid height and turn "never"
  // into "from the start".
  if (VoteExtensionsEnableHeight == 0) return false;
  return h >= VoteExtensionsEnableHeight;
}

// An exact, case-sensitive search of the list in params; the table of known types is not
// consulted.
bool IsValidPubkeyType(const ValidatorParams& params, std::string_view key_type) {
  for (const std::string& t : params.PubKeyTypes) {
    if (t == key_type) return true;
  }
  return false;
}

// An empty Error means that the value passed. Block.MaxBytes is checked first because the evidence
// limit further down is measured against it.
Error ConsensusParams::ValidateBasic() const {
  if (Block.MaxBytes == 0) return fe::New("block.MaxBytes cannot be 0");
  if (Block.MaxBytes < -1) return fe::Newf("block.MaxBytes must be -1 or greater than 0. Got {}", Block.MaxBytes);
  if (Block.MaxBytes > MaxBlockSizeBytes) {
    return fe::Newf("block.MaxBytes is too big. {} > {}", Block.MaxBytes, MaxBlockSizeBytes);
  }
  if (Block.MaxGas < -1) return fe::Newf("block.MaxGas must be greater or equal to -1. Got {}", Block.MaxGas);
  if (Evidence.MaxAgeNumBlocks <= 0) {
    return fe::Newf("evidence.MaxAgeNumBlocks must be greater than 0. Got {}", Evidence.MaxAgeNumBlocks);
  }
  if (Evidence.MaxAgeDuration <= 0) {
    return fe::Newf("evidence.MaxAgeDuration must be greater than 0 if provided, Got {}",
                    FormatDuration(Evidence.MaxAgeDuration));
  }
  // With -1 there is no block size to compare against, so the global ceiling takes its place.
  // Evidence.MaxBytes may equal the bound, and 0 is accepted too.
  const int64_t bound = Block.MaxBytes == -1 ? MaxBlockSizeBytes : Block.MaxBytes;
  if (Evidence.MaxBytes > bound) {
    return fe::Newf("evidence.MaxBytesEvidence is greater than upper bound, {} > {}", Evidence.MaxBytes, bound);
  }
  if (Evidence.MaxBytes < 0) return fe::Newf("evidence.MaxBytes must be non negative. Got: {}", Evidence.MaxBytes);
  if (ACI.VoteExtensionsEnableHeight < 0) {
    return fe::Newf("ACI.VoteExtensionsEnableHeight cannot be negative. Got: {}", ACI.VoteExtensionsEnableHeight);
  }
  if (Validator.PubKeyTypes.empty()) return fe::New("len(Validator.PubKeyTypes) must be greater than 0");
  const auto& table = ACIPubKeyTypesToNames();
  // Duplicates pass; the index in the message points at the first unknown entry.
  for (size_t i = 0; i < Validator.PubKeyTypes.size(); ++i) {
    if (table.find(Validator.PubKeyTypes[i]) == table.end()) {
      return fe::Newf("params.Validator.PubKeyTypes[{}], {}, is an unknown pubkey type", i, Validator.PubKeyTypes[i]);
    }
  }
  if (Authority.Authority.size() > MaxAuthorityLen) {
    return fe::Newf("authority exceeds maximum length of {} characters (got {})", MaxAuthorityLen,
                    Authority.Authority.size());
  }
  return {};
}

// The current height setting comes from this object and the proposed one from the update. An
// update without an aci section leaves the setting alone and is accepted at once.
Error ConsensusParams::ValidateUpdate(const olvenar::types::ConsensusParams* updated, int64_t h) const {
  if (updated == nullptr || !updated->has_aci()) return {};
  const int64_t old_h = ACI.VoteExtensionsEnableHeight;
  const int64_t new_h = updated->aci().vote_extensions_enable_height();
  if (new_h < 0) return fe::New("VoteExtensionsEnableHeight must be positive");
  // Off before and off after: nothing changes, whatever h is.
  if (old_h <= 0 && new_h == 0) return {};
  // Must come before the comparison with h: repeating an enable height of 10 at height 50 is no
  // change, yet 10 <= 50 would refuse it below.
  if (new_h == old_h) return {};
  // Switching off is possible only while the enable height still lies ahead: with 10 it passes at
  // h = 9 and fails at h = 10.
  if (old_h > 0 && new_h == 0) {
    if (h < old_h) return {};
    return fe::Newf("vote extensions cannot be disabled once enabledold enable height: {}, current height {}", old_h,
                    h);
  }
  // A new height must lie strictly in the future: 10 is accepted at h = 9 and refused at h = 10.
  if (new_h <= h) {
    return fe::Newf("vote extensions cannot be updated to a past or current height, enable height: {}, current height {}",
                    new_h, h);
  }
  // Moving 10 to 20 works at h = 5, but not at h = 10, where extensions are already in force.
  if (old_h > 0 && h >= old_h) {
    return fe::Newf("vote extensions cannot be modified once enabledenable height: {}, current height {}", old_h, h);
  }
  return {};
}

// A present section replaces the old one as a whole: a field left unset in it becomes zero instead
// of keeping its former value. Absent sections are carried over from this object.
ConsensusParams ConsensusParams::Update(const olvenar::types::ConsensusParams* update) const {
  ConsensusParams res = *this;
  if (update == nullptr) return res;
  if (update->has_block()) {
    res.Block.MaxBytes = update->block().max_bytes();
    res.Block.MaxGas = update->block().max_gas();
  }
  if (update->has_evidence()) {
    res.Evidence.MaxAgeNumBlocks = update->evidence().max_age_num_blocks();
    res.Evidence.MaxAgeDuration = DurationNanos(update->evidence().max_age_duration());
    res.Evidence.MaxBytes = update->evidence().max_bytes();
  }
  if (update->has_validator()) {
    res.Validator.PubKeyTypes.assign(update->validator().pub_key_types().begin(),
                                     update->validator().pub_key_types().end());
  }
  if (update->has_version()) res.Version.App = update->version().app();
  if (update->has_aci()) res.ACI.VoteExtensionsEnableHeight = update->aci().vote_extensions_enable_height();
  if (update->has_authority()) res.Authority.Authority = update->authority().authority();
  return res;
}

// Changing what is encoded here changes the hash, and with it the ConsensusHash in headers. The
// other parameters can change without affecting it.
engine::libs::bytes::HexBytes ConsensusParams::Hash() const {
  olvenar::types::HashedParams hp;
  hp.set_block_max_bytes(Block.MaxBytes);
  hp.set_block_max_gas(Block.MaxGas);
  std::string bytes;
  if (!hp.SerializeToString(&bytes)) throw fe::Panic("cannot encode the hashed consensus parameters");
  return engine::libs::bytes::HexBytes(engine::crypto::Sha256(bytes));
}

// The mutable_ calls create a section even for zero values. Update relies on that presence to tell
// "set to zero" from "leave alone".
olvenar::types::ConsensusParams ConsensusParams::ToProto() const {
  olvenar::types::ConsensusParams pb;
  pb.mutable_block()->set_max_bytes(Block.MaxBytes);
  pb.mutable_block()->set_max_gas(Block.MaxGas);
  auto* ev = pb.mutable_evidence();
  ev->set_max_age_num_blocks(Evidence.MaxAgeNumBlocks);
  // Division and remainder both round toward zero, so the two fields carry the same sign:
  // -1500000000 becomes -1 s and -500000000 ns. The remainder is below one second in size and fits
  // int32. DurationNanos reverses the split.
  ev->mutable_max_age_duration()->set_seconds(Evidence.MaxAgeDuration / kNanosPerSecond);
  ev->mutable_max_age_duration()->set_nanos(static_cast<int32_t>(Evidence.MaxAgeDuration % kNanosPerSecond));
  ev->set_max_bytes(Evidence.MaxBytes);
  auto* vp = pb.mutable_validator();  // written even without key types, like every group
  for (const std::string& t : Validator.PubKeyTypes) vp->add_pub_key_types(t);
  pb.mutable_version()->set_app(Version.App);
  pb.mutable_aci()->set_vote_extensions_enable_height(ACI.VoteExtensionsEnableHeight);
  pb.mutable_authority()->set_authority(Authority.Authority);
  return pb;
}

// Reading an absent section yields protobuf's default instance, so no presence tests are needed.
// Nothing is validated here.
ConsensusParams ConsensusParamsFromProto(const olvenar::types::ConsensusParams& pb) {
  ConsensusParams c;
  c.Block.MaxBytes = pb.block().max_bytes();
  c.Block.MaxGas = pb.block().max_gas();
  c.Evidence.MaxAgeNumBlocks = pb.evidence().max_age_num_blocks();
  c.Evidence.MaxAgeDuration = DurationNanos(pb.evidence().max_age_duration());
  c.Evidence.MaxBytes = pb.evidence().max_bytes();
  c.Validator.PubKeyTypes.assign(pb.validator().pub_key_types().begin(), pb.validator().pub_key_types().end());
  c.Version.App = pb.version().app();
  c.ACI.VoteExtensionsEnableHeight = pb.aci().vote_extensions_enable_height();
  c.Authority.Authority = pb.authority().authority();
  return c;
}

}  // namespace engine::types
