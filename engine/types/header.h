// The block header, the exact bytes of its hash (the block's identity), the
// engine's size constants and the space left for transactions in a block.
#ifndef ENGINE_TYPES_HEADER_H_
#define ENGINE_TYPES_HEADER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/types/block_id.h"
#include "framework/core/time.h"

namespace olvenar::types {
class Header;
}  // namespace olvenar::types

namespace engine::types {

using framework::core::Time;

inline constexpr int64_t MaxSignatureSize = 3309;  // an ML-DSA-65 signature, the largest key type's
inline constexpr int64_t MaxCommitSigBytes = 3355;
inline constexpr int64_t MaxOverheadForBlock = 11;
inline constexpr int64_t MaxHeaderBytes = 626;
inline constexpr int64_t MaxCommitOverheadBytes = 94;
inline constexpr size_t MaxChainIDLen = 50;
inline constexpr uint64_t BlockProtocol = 11;
inline constexpr size_t AddressSize = 20;

// Protocol versions of a header.
struct Consensus {
  uint64_t Block = 0;
  uint64_t App = 0;
  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("block", &Consensus::Block, engine::libs::json::kOmitEmpty),
                      engine::libs::json::Field("app", &Consensus::App, engine::libs::json::kOmitEmpty)};
  }
  bool operator==(const Consensus&) const = default;
};

struct Header {
  Consensus Version;
  std::string ChainID;
  int64_t Height = 0;
  framework::core::Time Time;
  BlockID LastBlockID;
  HexBytes LastCommitHash;
  HexBytes DataHash;
  HexBytes ValidatorsHash;
  HexBytes NextValidatorsHash;
  HexBytes ConsensusHash;
  HexBytes AppHash;
  HexBytes LastResultsHash;
  HexBytes EvidenceHash;
  HexBytes ProposerAddress;

  // Sets every field but Height, LastCommitHash, DataHash and EvidenceHash.
  void Populate(Consensus version, std::string chain_id, framework::core::Time timestamp, BlockID last_block_id,
                HexBytes validators_hash, HexBytes next_validators_hash, HexBytes consensus_hash, HexBytes app_hash,
                HexBytes last_results_hash, HexBytes proposer_address);
  // The first failing rule, in field order.
  Error ValidateBasic() const;
  // The merkle root over the 14 field leaves. Empty when ValidatorsHash is
  // empty, and when the time lies outside years 1 to 9999 (which no decoded
  // header carries).
  HexBytes Hash() const;
  std::string StringIndented(std::string_view indent) const;

  // Fails only for a time outside years 1 to 9999.
  Result<olvenar::types::Header> ToProto() const;

  static auto JSONFields() {
    namespace j = engine::libs::json;
    return std::tuple{j::Field("version", &Header::Version), j::Field("chain_id", &Header::ChainID),
                      j::Field("height", &Header::Height), j::Field("time", &Header::Time),
                      j::Field("last_block_id", &Header::LastBlockID),
                      j::Field("last_commit_hash", &Header::LastCommitHash), j::Field("data_hash", &Header::DataHash),
                      j::Field("validators_hash", &Header::ValidatorsHash),
                      j::Field("next_validators_hash", &Header::NextValidatorsHash),
                      j::Field("consensus_hash", &Header::ConsensusHash), j::Field("app_hash", &Header::AppHash),
                      j::Field("last_results_hash", &Header::LastResultsHash),
                      j::Field("evidence_hash", &Header::EvidenceHash),
                      j::Field("proposer_address", &Header::ProposerAddress)};
  }
  bool operator==(const Header&) const = default;
};

// "nil Header" for an absent record; a last block ID or a time that does
// not convert gives its error and no header; otherwise the header with the
// result of its ValidateBasic.
std::pair<std::optional<Header>, Error> HeaderFromProto(const olvenar::types::Header* pb);

// The header-hash leaf encodings: each value in its standard wrapper
// message (StringValue, Int64Value, BytesValue); empty for an empty string,
// a zero integer or empty bytes.
std::string cdcEncode(std::string_view s);
std::string cdcEncode(int64_t v);
std::string cdcEncode(const HexBytes& b);

// 94 + 3358 * vals_count: room for a commit of that many validators.
int64_t MaxCommitBytes(int64_t vals_count);
// max_bytes - 731 - evidence_bytes - 3358 * vals_count; an error instead of a
// negative result.
Result<int64_t> MaxDataBytes(int64_t max_bytes, int64_t evidence_bytes, int64_t vals_count);
Result<int64_t> MaxDataBytesNoEvidence(int64_t max_bytes, int64_t vals_count);

}  // namespace engine::types

#endif  // ENGINE_TYPES_HEADER_H_
