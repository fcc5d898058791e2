// Consensus parameters: the chain-wide rules every validator applies
// identically. A plain value, copied freely. Its hash (over the two block
// limits only) is every header's ConsensusHash.
#ifndef ENGINE_TYPES_PARAMS_H_
#define ENGINE_TYPES_PARAMS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "engine/types/duration/duration.h"
#include "framework/errors/errors.h"

namespace olvenar::types {
class ConsensusParams;
}  // namespace olvenar::types

namespace engine::types {

using framework::errors::Error;

inline constexpr size_t MaxAuthorityLen = 256;

struct BlockParams {
  int64_t MaxBytes = 0;  // -1: no limit of its own (MaxBlockSizeBytes bounds it)
  int64_t MaxGas = 0;    // -1: unlimited
  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("max_bytes", &BlockParams::MaxBytes),
                      engine::libs::json::Field("max_gas", &BlockParams::MaxGas)};
  }
  bool operator==(const BlockParams&) const = default;
};

struct EvidenceParams {
  int64_t MaxAgeNumBlocks = 0;
  int64_t MaxAgeDuration = 0;  // nanoseconds
  int64_t MaxBytes = 0;
  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("max_age_num_blocks", &EvidenceParams::MaxAgeNumBlocks),
                      engine::libs::json::Field("max_age_duration", &EvidenceParams::MaxAgeDuration),
                      engine::libs::json::Field("max_bytes", &EvidenceParams::MaxBytes)};
  }
  bool operator==(const EvidenceParams&) const = default;
};

struct ValidatorParams {
  std::vector<std::string> PubKeyTypes;
  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("pub_key_types", &ValidatorParams::PubKeyTypes)};
  }
  bool operator==(const ValidatorParams&) const = default;
};

struct VersionParams {
  uint64_t App = 0;
  static auto JSONFields() { return std::tuple{engine::libs::json::Field("app", &VersionParams::App)}; }
  bool operator==(const VersionParams&) const = default;
};

struct ACIParams {
  int64_t VoteExtensionsEnableHeight = 0;  // 0: never
  // Aborts for h < 1.
  bool VoteExtensionsEnabled(int64_t h) const;
  static auto JSONFields() {
    return std::tuple{
        engine::libs::json::Field("vote_extensions_enable_height", &ACIParams::VoteExtensionsEnableHeight)};
  }
  bool operator==(const ACIParams&) const = default;
};

struct AuthorityParams {
  std::string Authority;
  static auto JSONFields() { return std::tuple{engine::libs::json::Field("authority", &AuthorityParams::Authority)}; }
  bool operator==(const AuthorityParams&) const = default;
};

struct ConsensusParams {
  BlockParams Block;
  EvidenceParams Evidence;
  ValidatorParams Validator;
  VersionParams Version;
  ACIParams ACI;
  AuthorityParams Authority;

  // The first failing rule.
  Error ValidateBasic() const;
  // Whether the application's update at height h may be applied; only the
  // vote-extension enable height is judged here.
  Error ValidateUpdate(const olvenar::types::ConsensusParams* updated, int64_t h) const;
  // A new value with the update's present sections applied; no checks.
  ConsensusParams Update(const olvenar::types::ConsensusParams* update) const;
  // SHA-256 of HashedParams{Block.MaxBytes, Block.MaxGas}.
  engine::libs::bytes::HexBytes Hash() const;
  // All six sections present.
  olvenar::types::ConsensusParams ToProto() const;

  static auto JSONFields() {
    namespace j = engine::libs::json;
    return std::tuple{j::Field("block", &ConsensusParams::Block), j::Field("evidence", &ConsensusParams::Evidence),
                      j::Field("validator", &ConsensusParams::Validator),
                      j::Field("version", &ConsensusParams::Version), j::Field("aci", &ConsensusParams::ACI),
                      j::Field("authority", &ConsensusParams::Authority)};
  }
  bool operator==(const ConsensusParams&) const = default;
};

ConsensusParams DefaultConsensusParams();
BlockParams DefaultBlockParams();
EvidenceParams DefaultEvidenceParams();
ValidatorParams DefaultValidatorParams();

// Key type names a validator may be restricted to, and the JSON names of
// their public keys.
const std::map<std::string, std::string, std::less<>>& ACIPubKeyTypesToNames();

bool IsValidPubkeyType(const ValidatorParams& params, std::string_view key_type);

// Sections the record lacks read as zero values (which fail ValidateBasic);
// a duration beyond the int64 nanosecond range saturates.
ConsensusParams ConsensusParamsFromProto(const olvenar::types::ConsensusParams& pb);

}  // namespace engine::types

#endif  // ENGINE_TYPES_PARAMS_H_
