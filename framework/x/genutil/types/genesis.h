// The application genesis file: a chain's identity, start time and first
// height, the consensus section the engine starts from, and every module's
// genesis section under "app_state".
//
// Written form (SaveAs), keys in this order, indented by two blanks, no
// final line break, mode 0600:
//   "app_name", "app_version", "genesis_time" (RFC 3339 in the time's own
//   zone, trailing fraction zeros dropped), "chain_id", "initial_height" (a
//   JSON number), "app_hash" (base64, null when empty), "app_state" (the
//   state embedded as JSON; left out when empty), "consensus" (left out when
//   absent). The consensus section is engine JSON: 64-bit integers as
//   decimal strings, addresses in hex, keys as {"type","value"}. <, > and &
//   in strings are written as \u003c, \u003e and \u0026.
//
// Read form: the above, or the engine's own genesis document (its string
// "initial_height" is what makes the first form fail and the second be
// tried). Reading does not validate. Values are plain and owned by their
// caller; nothing here is shared between threads.
#ifndef FRAMEWORK_X_GENUTIL_TYPES_GENESIS_H_
#define FRAMEWORK_X_GENUTIL_TYPES_GENESIS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libs/tempfile/tempfile.h"
#include "engine/types/genesis.h"
#include "engine/types/params.h"
#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/x/genutil/types/json_scan.h"

namespace framework::x::genutil::types {

// The largest chain id, in bytes.
inline constexpr size_t kMaxChainIDLen = 50;

// The consensus section.
struct ConsensusGenesis {
  // Empty in files the genesis tools make: their validators come from the
  // genesis transactions. An empty list is not written.
  std::vector<engine::types::GenesisValidator> Validators;
  std::optional<engine::types::ConsensusParams> Params;

  // The section in engine JSON: {"validators":[...],"params":{...}}, each
  // left out when empty or absent.
  errors::Result<std::string> MarshalJSON() const;
  // Replaces both members; the engine codec's error as it is.
  errors::Error UnmarshalJSON(std::string_view raw);

  // Absent parameters become the defaults (unchecked); present ones must
  // pass the engine's check. Then, per validator in order: power 0 fails
  // "the genesis file cannot contain validators with no voting power: %v",
  // a missing key "the genesis file cannot contain validators without a
  // public key: %v", an address other than the key's "incorrect address for
  // validator %v in the genesis file, should be %v"; an empty address takes
  // the key's. The first failure is returned, earlier completions kept.
  errors::Error ValidateAndComplete();
};

struct AppGenesis {
  std::string AppName;
  std::string AppVersion;
  framework::core::Time GenesisTime;
  std::string ChainID;
  int64_t InitialHeight = 0;
  framework::core::Bytes AppHash;
  // Raw JSON text, empty when absent.
  std::string AppState;
  std::optional<ConsensusGenesis> Consensus;

  // Checks and completes the document in place, in this order:
  //   "genesis doc must include non-empty chain_id" (empty, or nothing but
  //   white space: the node's start refuses such an id, so validation must
  //   not pass it), "chain_id in genesis doc is too long (max: 50)",
  //   "initial_height cannot be negative (got %v)" (0 becomes 1), a zero
  //   genesis time becomes the engine's current time, then "consensus
  //   genesis cannot be nil" or the consensus section's own error.
  errors::Error ValidateAndComplete();

  // The written form (see the top of this file); errors when app_state is
  // not valid JSON or the time's year is outside 0 to 9999. A large state
  // is read by a second thread as well, joined before the call returns: the
  // document must not change meanwhile.
  errors::Result<std::string> MarshalIndent() const;

  // Writes MarshalIndent's bytes with mode 0600, replacing the file
  // atomically (a temporary file, synced, renamed over it, the directory
  // synced): a crash or a failed save leaves the old file whole. `fs` is
  // for tests.
  errors::Error SaveAs(const std::string& path,
                       engine::libs::tempfile::FileLayer* fs = engine::libs::tempfile::PosixFileLayer()) const;

  // A new engine genesis document with the same time, chain id, height, app
  // hash and state; the validators and parameters come from the consensus
  // section, and without one the document has neither.
  engine::types::GenesisDoc ToGenesisDoc() const;
};

// The application name that a document read from the engine's form gets:
// the program's own, from its version information.
const std::string& DefaultAppName();

// Decodes a whole document, falling back to the engine's form:
// "error unmarshalling AppGenesis: <first>\n failed fallback to Zarvik
// GenDoc: <second>" when neither fits.
errors::Result<AppGenesis> AppGenesisFromJSON(std::string_view json);
// The whole stream, then AppGenesisFromJSON; a read error as it is.
errors::Result<AppGenesis> AppGenesisFromReader(Reader& r);
// Opens the file read-only (its open error as it is), then reads it;
// "failed to read genesis from file <path>: <cause>" for a read, decode or
// close failure.
errors::Result<AppGenesis> AppGenesisFromFile(const std::string& path);

// The top-level "chain_id" of a genesis document, read only that far: the
// members before it are checked and skipped, never kept, so the memory used
// is a fixed buffer whatever the file's size. Members nested in other values
// are never looked at. Errors: the reader's error as it is, "expected {,
// got %s", "missing chain-id in genesis file", "expected string for the key
// type, got %s", the chain id checks ("genesis doc must include non-empty
// chain_id" when empty after trimming white space, "chain_id in genesis doc
// is too long (max: 50)"), and the scanner's syntax and nesting errors.
errors::Result<std::string> ParseChainIDFromGenesis(Reader& r);

}  // namespace framework::x::genutil::types

#endif  // FRAMEWORK_X_GENUTIL_TYPES_GENESIS_H_
