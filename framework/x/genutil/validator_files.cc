#include "framework/x/genutil/validator_files.h"

#include <filesystem>
#include <fmt/format.h>

#include "engine/crypto/bls12381/bls12381.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/libs/os/os.h"
#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "engine/types/light_block.h"
#include "framework/crypto/codec/cmt_codec.h"
#include "framework/crypto/hd/bip39.h"

namespace framework::x::genutil {

namespace {

using engine::crypto::PrivKeyPtr;
using errors::Error;
using errors::Fail;
using errors::Result;

constexpr mode_t kDirMode = 0777;  // before the process's creation mask

Error CheckMnemonic(std::string_view mnemonic) {
  if (!mnemonic.empty() && framework::crypto::hd::ValidateMnemonic(mnemonic)) return errors::New("invalid mnemonic");
  return {};
}

// The steps every key type shares before the validator key: the mnemonic
// check, the node key and the validator files' directories. Gives the node id.
Result<std::string> PrepareHome(const engine::config::Config& config, std::string_view mnemonic) {
  if (Error err = CheckMnemonic(mnemonic)) return Fail(err);
  auto node_key = engine::p2p::LoadOrGenNodeKey(config.Base.NodeKeyFile());
  if (!node_key) return Fail(node_key.error());
  for (const auto& file : {config.Base.PrivValidatorKeyFile(), config.Base.PrivValidatorStateFile()}) {
    const auto dir = std::filesystem::path(file).parent_path().string();
    if (dir.empty()) continue;
    if (Error err = engine::libs::os::EnsureDir(dir, kDirMode)) return Fail(err);
  }
  return (*node_key)->ID();
}

Result<NodeValidatorFiles> Finish(std::string node_id, const engine::privval::FilePV& pv) {
  auto pub = framework::crypto::codec::FromCmtPubKeyInterface(pv.Key.PubKey.get());
  if (!pub) return Fail(pub.error());
  return NodeValidatorFiles{std::move(node_id), std::move(*pub)};
}

Result<NodeValidatorFiles> WriteNew(std::string node_id, PrivKeyPtr key, const engine::config::Config& config) {
  auto pv = engine::privval::NewFilePV(std::move(key), config.Base.PrivValidatorKeyFile(),
                                       config.Base.PrivValidatorStateFile());
  if (Error err = pv.Save()) return Fail(err);
  return Finish(std::move(node_id), pv);
}

// The validator files for a recovered key. A key file that already holds
// that key keeps both files: its sign state records what the key signed,
// and starting it afresh would let the node sign those heights again (a
// double sign). Another key is replaced, with an empty state, only when
// asked to; otherwise neither file changes.
Result<NodeValidatorFiles> WriteRecovered(std::string node_id, PrivKeyPtr key, const engine::config::Config& config,
                                          bool overwrite) {
  const auto key_path = config.Base.PrivValidatorKeyFile();
  if (engine::libs::os::FileExists(key_path)) {
    auto pv = engine::privval::LoadFilePV(key_path, config.Base.PrivValidatorStateFile());
    if (pv && pv->Key.PrivKey->Equals(*key))
      return Finish(std::move(node_id), *pv);
    if (!overwrite) {
      if (!pv) return Fail(pv.error());
      return Fail(errors::Newf("validator key file {} holds another key; use --overwrite to replace it and its sign state",
                               key_path));
    }
  }
  return WriteNew(std::move(node_id), std::move(key), config);
}

template <typename Key>
PrivKeyPtr Share(Key&& key) {
  return std::make_shared<const std::decay_t<Key>>(std::forward<Key>(key));
}

// Generators give a key by value or already shared.
template <typename Key>
PrivKeyPtr AsPtr(std::shared_ptr<const Key> key) {
  return key;
}
template <typename Key>
PrivKeyPtr AsPtr(Key key) {
  return Share(std::move(key));
}

// A generator's key, shared, or its failure as "<type> <generator>: <cause>".
template <typename Key>
Result<PrivKeyPtr> Generated(std::string_view type, std::string_view generator, Result<Key> key) {
  if (!key)
    return Fail(errors::WithCause(fmt::format("{} {}: {}", type, generator, key.error().Message()), key.error()));
  return AsPtr(std::move(*key));
}

}  // namespace

Result<std::string> PrepareRecoverMnemonic(std::string_view line) {
  static constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto begin = line.find_first_not_of(kSpace);
  std::string text = begin == std::string_view::npos
                         ? std::string()
                         : std::string(line.substr(begin, line.find_last_not_of(kSpace) - begin + 1));
  if (framework::crypto::hd::ValidateMnemonic(text)) return Fail(errors::New("invalid mnemonic"));
  return text;
}

Result<NodeValidatorFiles> InitializeNodeValidatorFilesFromMnemonic(const engine::config::Config& config,
                                                                    std::string_view mnemonic, bool overwrite) {
  auto node_id = PrepareHome(config, mnemonic);
  if (!node_id) return Fail(node_id.error());
  if (!mnemonic.empty())
    return WriteRecovered(std::move(*node_id), Share(engine::crypto::ed25519::GenPrivKeyFromSecret(mnemonic)), config,
                          overwrite);
  auto pv = engine::privval::LoadOrGenFilePV(config.Base.PrivValidatorKeyFile(), config.Base.PrivValidatorStateFile());
  if (!pv) return Fail(pv.error());
  return Finish(std::move(*node_id), *pv);
}

Result<NodeValidatorFiles> InitializeNodeValidatorFilesFromMnemonicWithKeyType(const engine::config::Config& config,
                                                                               std::string_view mnemonic,
                                                                               std::string_view key_type,
                                                                               bool overwrite) {
  if (key_type.empty() || key_type == engine::crypto::ed25519::KeyType)
    return InitializeNodeValidatorFilesFromMnemonic(config, mnemonic, overwrite);
  auto node_id = PrepareHome(config, mnemonic);
  if (!node_id) return Fail(node_id.error());
  auto key = generateValidatorPrivKey(key_type, mnemonic);
  if (!key) return Fail(key.error());
  if (!mnemonic.empty()) return WriteRecovered(std::move(*node_id), std::move(*key), config, overwrite);
  const auto key_path = config.Base.PrivValidatorKeyFile();
  const auto state_path = config.Base.PrivValidatorStateFile();
  if (engine::libs::os::FileExists(key_path)) {
    // A validator key is replaced only on purpose (a recovery mnemonic):
    // the existing one is kept when it is of the asked type, else refused.
    auto pv = engine::privval::LoadFilePV(key_path, state_path);
    if (!pv) return Fail(pv.error());
    const auto have = pv->Key.PrivKey->Type();
    if (have != key_type)
      return Fail(errors::Newf("validator key file {} holds a {} key, not {}", key_path, have, key_type));
    return Finish(std::move(*node_id), *pv);
  }
  // A state left without its key by a cut-off init is kept.
  auto pv = engine::privval::LoadOrNewFilePV(std::move(*key), key_path, state_path);
  if (!pv) return Fail(pv.error());
  return Finish(std::move(*node_id), *pv);
}

Result<PrivKeyPtr> generateValidatorPrivKey(std::string_view key_type, std::string_view mnemonic) {
  // With a mnemonic every type derives from the same 32-byte seed.
  const bool seeded = !mnemonic.empty();
  const auto seed = seeded ? engine::crypto::Sha256(mnemonic) : std::string();
  if (key_type == engine::crypto::secp256k1::KeyType)
    return seeded ? Share(engine::crypto::secp256k1::GenPrivKeySecp256k1(seed))
                  : Share(engine::crypto::secp256k1::GenPrivKey());
  if (key_type == engine::crypto::secp256k1eth::KeyType)
    return seeded ? Share(engine::crypto::secp256k1eth::GenPrivKeySecp256k1Eth(seed))
                  : Share(engine::crypto::secp256k1eth::GenPrivKey());
  if (key_type == engine::crypto::mldsa65::KeyType)
    return Generated("ml_dsa_65", seeded ? "GenPrivKeyFromSeed" : "GenPrivKey",
                     seeded ? engine::crypto::mldsa65::GenPrivKeyFromSeed(seed) : engine::crypto::mldsa65::GenPrivKey());
  if (key_type == engine::crypto::bls12381::KeyType)
    return Generated("bls12_381", seeded ? "GenPrivKeyFromSecret" : "GenPrivKey",
                     seeded ? engine::crypto::bls12381::GenPrivKeyFromSecret(seed) : engine::crypto::bls12381::GenPrivKey());
  return Fail(errors::Newf("unsupported validator consensus key type {}", engine::types::QuoteString(key_type)));
}

}  // namespace framework::x::genutil
