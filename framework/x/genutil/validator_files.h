// The node key and private validator files of a home directory: created
// when missing, loaded when present, or derived from a recovery mnemonic.
// Used by init, gentx, collect-gentxs and the multi-node test network.
//
// Paths come from the engine configuration, resolved against its root
// (Config::SetRoot): the node key and the validator key in config/, the
// validator state in data/. Every key file has mode 0600.
#ifndef FRAMEWORK_X_GENUTIL_VALIDATOR_FILES_H_
#define FRAMEWORK_X_GENUTIL_VALIDATOR_FILES_H_

#include <string>
#include <string_view>

#include "engine/config/config.h"
#include "engine/crypto/crypto.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"

namespace framework::x::genutil {

// What the files give the commands: the node id (40 lower-case hex digits)
// and the validator's consensus public key in the framework's key form.
struct NodeValidatorFiles {
  std::string NodeID;
  framework::crypto::keys::PubKeyPtr PubKey;
};

// The recovery line as init reads it: surrounding white space trimmed, then
// checked as an English BIP-39 mnemonic ("invalid mnemonic"). The trimmed
// text is what the key derives from, so the same words typed with other
// inner spacing give another key. The text is never logged.
framework::errors::Result<std::string> PrepareRecoverMnemonic(std::string_view line);

// ed25519. In order: a non-empty mnemonic that is not a valid BIP-39
// mnemonic fails with "invalid mnemonic"; the node key is loaded or created
// (its error returned); the directories of both validator files are created
// when missing ("could not create directory \"<dir>\": <cause>"). Then with
// a mnemonic the key's seed is SHA-256 of the mnemonic's bytes: a key file
// that already holds that key is kept with its sign state (what the key
// signed stays refused); a missing one is written with an empty state; one
// that holds another key (or cannot be read) is replaced, the state
// starting empty, only with `overwrite`, and otherwise fails
//   validator key file <path> holds another key; use --overwrite to replace it and its sign state
// (or the read error) leaving both files as they were. Without one, existing files are loaded when the key file
// exists, else a random key is made and written: beside the state file's
// record when there is one (what an init cut off between the two files
// leaves), else with an empty state written first.
framework::errors::Result<NodeValidatorFiles> InitializeNodeValidatorFilesFromMnemonic(
    const engine::config::Config& config, std::string_view mnemonic, bool overwrite = false);

// An empty key type or "ed25519" goes to the function above. Any other type:
// the same mnemonic check, node key and directories, then the key from
// generateValidatorPrivKey (its error returned: "unsupported validator
// consensus key type \"<type>\"", "bls12_381 GenPrivKey: bls12_381 is
// disabled", ...). A mnemonic's key is written as above (kept when the key
// file holds it, replaced only with `overwrite`). Without one,
// a missing key file is made as the ed25519 path makes it (an existing
// state file is kept), and an existing key file is kept: loaded with its
// state when it holds a key of the asked type, refused otherwise
// ("validator key file <path> holds a <type> key, not <asked>"), so that no
// validator key is ever replaced without a mnemonic.
framework::errors::Result<NodeValidatorFiles> InitializeNodeValidatorFilesFromMnemonicWithKeyType(
    const engine::config::Config& config, std::string_view mnemonic, std::string_view key_type,
    bool overwrite = false);

// The validator key of a type other than ed25519; with a mnemonic the seed
// is SHA-256 of its bytes, without one the key is random. Names compare
// exactly:
//   "secp256k1", "secp256k1eth"  deterministic from the seed, else random
//   "ml_dsa_65"                  "ml_dsa_65 GenPrivKeyFromSeed: <cause>" /
//                                "ml_dsa_65 GenPrivKey: <cause>"
//   "bls12_381"                  always "bls12_381 GenPrivKeyFromSecret: ..."
//                                / "bls12_381 GenPrivKey: ..." around
//                                "bls12_381 is disabled"
//   anything else                "unsupported validator consensus key type
//                                \"<type>\"" (the type quoted with escapes)
framework::errors::Result<engine::crypto::PrivKeyPtr> generateValidatorPrivKey(std::string_view key_type,
                                                                               std::string_view mnemonic);

}  // namespace framework::x::genutil

#endif  // FRAMEWORK_X_GENUTIL_VALIDATOR_FILES_H_
