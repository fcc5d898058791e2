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
// height and round not negative, a step code of 0 to 3, a signature
// exactly when there are sign bytes, and those as the signing rules below
// leave them.
//
// A new validator writes its state file first, so that a crash between its
// two files never leaves a key without its state: the home then holds
// neither file, the state alone (which LoadOrGenFilePV completes with a new
// key) or both.
//
// Signing (the engine's PrivValidator) keeps the double-sign rule: a
// signature is made only at a height, round and step after the recorded
// one, or handed out again at the recorded one for the same message (the
// same sign bytes, or bytes that differ only in the timestamp, which then
// becomes the one signed before). A new signature is in the state file,
// synced with its directory, before it leaves; a write that fails throws a
// framework::errors::Panic and hands out nothing. Because the state file
// is what stands between a restarted validator and a double sign, loading
// checks its record whole: sign bytes that decode as the canonical
// proposal (step 1) or vote (steps 2, 3) of the recorded height and round,
// and a signature over them that verifies under the key.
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
#include "engine/types/vote.h"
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
  // Where Save writes; null is the real file system. Not written.
  engine::libs::tempfile::FileLayer* fileLayer = nullptr;

  // The double-sign check of a request at (height, round, step): whether it
  // is the recorded step itself (then the stored sign bytes decide), or the
  // error of a regression ("height regression. Got <h>, last height <h>",
  // "round regression at height <h>. Got <r>, last round <r>", "step
  // regression at height <h> round <r>. Got <s>, last step <s>"), or "no
  // SignBytes found" at the recorded step without sign bytes.
  std::pair<bool, Error> CheckHRS(int64_t height, int32_t round, int8_t step) const;

  // Writes the state file. Errors: "cannot save FilePVLastSignState:
  // filePath not set", or the encoding's or the write's.
  Error Save() const;
};

class FilePV final : public engine::types::PrivValidator {
 public:
  FilePVKey Key;
  FilePVLastSignState LastSignState;

  const engine::crypto::Address& GetAddress() const { return Key.Address; }
  // Never an error.
  Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return Key.PubKey; }
  // Fills the vote's signature and, for a precommit for a block, the
  // extension signature (made afresh on every call, never recorded). A
  // prevote or nil precommit carrying an extension is refused before
  // anything is signed. Errors read "error signing vote: <cause>": the
  // regressions of CheckHRS, "conflicting data" (the recorded step, another
  // message), "unexpected vote extension - extensions are only allowed in
  // non-nil precommits", the key's signing error. A vote type other than
  // prevote or precommit throws a Panic ("Unknown vote type: <name>", the
  // number where the type has no name), as does
  // a failed state write.
  Error SignVote(std::string_view chain_id, olvenar::types::Vote& vote) override;
  // The same at step 1 without extensions; errors read "error signing
  // proposal: <cause>".
  Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& proposal) override;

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
// to 3)", "the sign state is null, not an object", "\"signbytes\" are not
// the canonical vote of height 7 round 2 step 3", "\"signature\" does not
// verify under the key", ...).
Result<FilePV> LoadFilePV(const std::string& key_path, const std::string& state_path);
// Reads only the key file; the state is empty and bound to `state_path`.
Result<FilePV> LoadFilePVEmptyState(const std::string& key_path, const std::string& state_path);
// LoadFilePV when the key file exists (anything but "does not exist" counts
// as existing). Otherwise a fresh ed25519 key: beside the state file's
// record when there is a state file (read and checked as LoadFilePV does,
// so a recorded signature, which no new key made, is refused), writing
// only the key file; else with an empty state, both files written by
// SaveNew.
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
