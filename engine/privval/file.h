// The file private validator: the consensus signing key in
// priv_validator_key.json and the last-sign record in
// priv_validator_state.json.
//
// Both files are engine JSON indented by two spaces, written by replacement
// (a temporary file in the same directory renamed over the target) with
// permission bits 0600, so a reader sees either the old or the whole new
// content:
//
//   key file    {"address": "<upper hex>", "pub_key": {"type", "value"},
//                "priv_key": {"type", "value"}}
//   state file  {"height": "<decimal>", "round": <n>, "step": <n>
//                [, "signature": "<base64>", "signbytes": "<upper hex>"]}
//
// Any key type registered with the engine JSON codec may stand in the key
// file; new keys are ed25519. On loading, the stored address and public key
// are not trusted: both are derived again from the private key. A state
// file must be an object holding "height", "round" and "step" (a missing
// record or member would read as zero and drop every protection), with a
// height and round not negative, a step code of 0 to 3, and a signature
// exactly when there are sign bytes.
//
// A new validator writes its state file first, so that a crash between its
// two files never leaves a key without its state: the home then holds
// neither file, the state alone (which LoadOrGenFilePV completes with a new
// key) or both.
//
// A FilePV has no lock: its callers serialise all calls, and the commands
// that create or reset it run while no node uses the files.
#ifndef ENGINE_PRIVVAL_FILE_H_
#define ENGINE_PRIVVAL_FILE_H_

#include <cstdint>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/tempfile/tempfile.h"
#include "framework/errors/result.h"

namespace engine::privval {

using framework::errors::Error;
template <typename T>
using Result = framework::errors::Result<T>;

// Step codes of the last-sign record.
inline constexpr int8_t kStepNone = 0;
inline constexpr int8_t kStepPropose = 1;
inline constexpr int8_t kStepPrevote = 2;
inline constexpr int8_t kStepPrecommit = 3;

struct FilePVKey {
  engine::crypto::Address Address;  // of PubKey
  engine::crypto::PubKeyPtr PubKey;
  engine::crypto::PrivKeyPtr PrivKey;
  std::string filePath;  // not written

  // Writes the key file. Errors: "cannot save PrivValidator key: filePath
  // not set", or the encoding's or the write's.
  Error Save() const;
};

struct FilePVLastSignState {
  int64_t Height = 0;
  int32_t Round = 0;
  int8_t Step = kStepNone;
  std::string Signature;                    // raw bytes; left out when empty
  engine::libs::bytes::HexBytes SignBytes;  // left out when empty
  std::string filePath;                     // not written

  // Writes the state file. Errors: "cannot save FilePVLastSignState:
  // filePath not set", or the encoding's or the write's.
  Error Save() const;
};

class FilePV {
 public:
  FilePVKey Key;
  FilePVLastSignState LastSignState;

  const engine::crypto::Address& GetAddress() const { return Key.Address; }
  engine::crypto::PubKeyPtr GetPubKey() const { return Key.PubKey; }

  // Both files; the first failure is returned. Over an existing key file the
  // key goes first, so that a crash between the two leaves the new key
  // beside the old state (which refuses more than it must) rather than the
  // old key beside a reset state. Without a key file: SaveNew.
  Error Save() const;
  // The files of a validator whose key file does not exist yet: the state
  // file, then its directories up to the one it shares with the key file
  // synced (a directory created just before might not survive a power loss
  // otherwise), then the key file.
  Error SaveNew(engine::libs::tempfile::FileLayer* fs = engine::libs::tempfile::PosixFileLayer()) const;
  // Height, round and step back to 0, signature and sign bytes cleared,
  // then both files rewritten.
  Error Reset();
  // "PrivValidator{<address hex> LH:<height>, LR:<round>, LS:<step>}".
  std::string String() const;
};

// A validator over `key` (address and public key derived, empty sign state)
// bound to the two paths; nothing is written.
FilePV NewFilePV(engine::crypto::PrivKeyPtr key, const std::string& key_path, const std::string& state_path);
// NewFilePV over a fresh random ed25519 key; nothing is written.
FilePV GenFilePV(const std::string& key_path, const std::string& state_path);

// Reads both files. Errors: the read failure of either file (a missing
// state file included), "Error reading PrivValidator key from <path>:
// <cause>", "Error reading PrivValidator state from <path>: <cause>". A key
// file without "priv_key" and a state file outside the rules above are
// refused as decoding failures, the cause naming the member ("no \"height\"
// member", "\"round\" -1 is negative", "\"step\" 9 is not a step code (0
// to 3)", "the sign state is null, not an object", ...).
Result<FilePV> LoadFilePV(const std::string& key_path, const std::string& state_path);
// Reads only the key file; the state is empty and bound to `state_path`.
Result<FilePV> LoadFilePVEmptyState(const std::string& key_path, const std::string& state_path);
// LoadFilePV when the key file exists (anything but "does not exist" counts
// as existing). Otherwise a fresh ed25519 key: beside the state file's
// record when there is a state file (read and checked as LoadFilePV does),
// writing only the key file; else with an empty state, both files written
// by SaveNew.
Result<FilePV> LoadOrGenFilePV(const std::string& key_path, const std::string& state_path);
// LoadOrGenFilePV with `key` instead of a fresh ed25519 key (unused when the
// key file exists).
Result<FilePV> LoadOrNewFilePV(engine::crypto::PrivKeyPtr key, const std::string& key_path,
                               const std::string& state_path);

// Registers every engine key type that a key file may hold with the engine
// JSON codec (ed25519, secp256k1, secp256k1eth, ML-DSA-65). Done by the
// loaders themselves; calling it again does nothing.
void RegisterKeyJSONTypes();

}  // namespace engine::privval

#endif  // ENGINE_PRIVVAL_FILE_H_
