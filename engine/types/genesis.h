// The genesis document: how a chain starts (chain ID, first block's time and
// height, first consensus parameters and validators, the application's
// expected hash and initial state), its JSON file, and the check that
// completes it with defaults.
//
// The file is engine JSON: 64-bit integers as decimal strings (a bare JSON
// number is refused), "genesis_time" in UTC ending in Z, keys in their
// registered wrapper ({"type","value"}), hashes and addresses in hex,
// "app_state" kept as raw JSON. Members the file lacks stay zero; unknown
// members are ignored. A document is built and completed by one thread,
// then only read.
#ifndef ENGINE_TYPES_GENESIS_H_
#define ENGINE_TYPES_GENESIS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "engine/libs/tempfile/tempfile.h"
#include "engine/types/params.h"
#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::types {

// JSON text held without interpretation; written compacted.
struct RawJSON {
  std::string text;

  bool empty() const { return text.empty(); }
  std::string MarshalJSON() const { return text; }
  framework::errors::Error UnmarshalJSON(std::string_view raw) {
    text.assign(raw);
    return {};
  }
  // Equal when both would be written alike (white space aside).
  bool operator==(const RawJSON& other) const;
};

struct GenesisValidator {
  engine::libs::bytes::HexBytes Address;  // 20 bytes, or empty to take the key's
  engine::crypto::PubKeyPtr PubKey;
  int64_t Power = 0;
  std::string Name;  // for people only

  // "{<address hex> <key> <power> <name>}".
  std::string String() const;
  bool operator==(const GenesisValidator& other) const;

  static auto JSONFields() {
    namespace j = engine::libs::json;
    return std::tuple{j::Field("address", &GenesisValidator::Address), j::Field("pub_key", &GenesisValidator::PubKey),
                      j::Field("power", &GenesisValidator::Power), j::Field("name", &GenesisValidator::Name)};
  }
};

// Checks each validator in order and gives an empty address its key's:
// "the genesis file cannot contain validators with no voting power: <v>",
// "the genesis file cannot contain validators without a public key: <v>",
// "incorrect address for validator <v> in the genesis file, should be
// <address>". The first failure is returned, earlier completions kept.
framework::errors::Error ValidateGenesisValidators(std::vector<GenesisValidator>& validators);

struct GenesisDoc {
  framework::core::Time GenesisTime;
  std::string ChainID;
  int64_t InitialHeight = 0;
  std::optional<engine::types::ConsensusParams> ConsensusParams;
  std::vector<GenesisValidator> Validators;
  engine::libs::bytes::HexBytes AppHash;
  RawJSON AppState;

  // Writes the document, indented by two blanks and without a final line
  // break, with permissions 0644. The file is replaced atomically (a
  // temporary file, synced, renamed over it, the directory synced): a save
  // that fails or is cut short leaves the old file whole. The document is
  // not checked first. `fs` is for tests.
  framework::errors::Error SaveAs(const std::string& path,
                                  engine::libs::tempfile::FileLayer* fs = engine::libs::tempfile::PosixFileLayer()) const;

  // Checks the document and fills its defaults in place; the first failure
  // is returned, possibly after earlier defaults were filled (discard a
  // document that failed):
  //   "genesis doc must include non-empty chain_id",
  //   "chain_id in genesis doc is too long (max: 50)",
  //   "initial_height cannot be negative (got <h>)" (0 becomes 1),
  //   the consensus parameters' own error (absent ones become the defaults),
  //   per validator: "the genesis file cannot contain validators with no
  //   voting power: <validator>", "the genesis file cannot contain
  //   validators without a public key: <validator>", "incorrect address
  //   for validator <validator> in the genesis file, should be <address>"
  //   (an empty address takes the key's),
  //   and the zero genesis time becomes the current time.
  // Negative powers and duplicate keys are left to the validator set.
  framework::errors::Error ValidateAndComplete();

  // The hash of the validator set made of the genesis validators (each
  // with its key's address and proposer priority 0); empty when the list
  // makes no valid set.
  framework::core::Bytes ValidatorHash() const;

  bool operator==(const GenesisDoc& other) const;

  static auto JSONFields() {
    namespace j = engine::libs::json;
    return std::tuple{j::Field("genesis_time", &GenesisDoc::GenesisTime), j::Field("chain_id", &GenesisDoc::ChainID),
                      j::Field("initial_height", &GenesisDoc::InitialHeight),
                      j::Field("consensus_params", &GenesisDoc::ConsensusParams, j::kOmitEmpty),
                      j::Field("validators", &GenesisDoc::Validators, j::kOmitEmpty),
                      j::Field("app_hash", &GenesisDoc::AppHash),
                      j::Field("app_state", &GenesisDoc::AppState, j::kOmitEmpty)};
  }
};

// Decodes (the decoder's error as is) and completes the document
// (ValidateAndComplete's error as is).
framework::errors::Result<GenesisDoc> GenesisDocFromJSON(std::string_view json);

// "couldn't read GenesisDoc file: <cause>" when the file cannot be read;
// "error reading GenesisDoc at <path>: <cause>" when GenesisDocFromJSON
// fails.
framework::errors::Result<GenesisDoc> GenesisDocFromFile(const std::string& path);

}  // namespace engine::types

#endif  // ENGINE_TYPES_GENESIS_H_
