#include "engine/privval/file.h"

#include <fmt/format.h>

#include "engine/crypto/checked.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/libs/json/json.h"
#include "engine/libs/os/os.h"
#include "engine/libs/tempfile/tempfile.h"

namespace engine::privval {

namespace {

namespace errors = framework::errors;
namespace json = engine::libs::json;

constexpr mode_t kFileMode = 0600;

// The files' records; the in-memory types keep their paths, which are never
// written, and stay free of the codec.
struct KeyFile {
  engine::crypto::Address address;
  engine::crypto::PubKeyPtr pub_key;
  engine::crypto::PrivKeyPtr priv_key;
  static auto JSONFields() {
    return std::tuple{json::Field("address", &KeyFile::address), json::Field("pub_key", &KeyFile::pub_key),
                      json::Field("priv_key", &KeyFile::priv_key)};
  }
};

struct StateFile {
  int64_t height = 0;
  int32_t round = 0;
  int8_t step = 0;
  std::string signature;
  engine::libs::bytes::HexBytes signbytes;
  static auto JSONFields() {
    return std::tuple{json::Field("height", &StateFile::height), json::Field("round", &StateFile::round),
                      json::Field("step", &StateFile::step),
                      json::BytesField("signature", &StateFile::signature, json::kOmitEmpty),
                      json::Field("signbytes", &StateFile::signbytes, json::kOmitEmpty)};
  }
};

// Two-space indented JSON, replaced in one step with mode 0600.
template <typename Record>
Error WriteRecord(const std::string& path, const Record& record) {
  auto text = json::MarshalIndent(record, "", "  ");
  if (!text) return text.error();
  auto err = engine::libs::tempfile::WriteFileAtomic(path, *text, kFileMode);
  engine::crypto::Wipe(*text);
  return err;
}

Result<FilePVKey> LoadKey(const std::string& key_path) {
  RegisterKeyJSONTypes();
  auto text = engine::libs::os::ReadFile(key_path);
  if (!text) return errors::Fail(text.error());
  KeyFile file;
  Error err = json::Unmarshal(*text, &file);
  engine::crypto::Wipe(*text);
  // A file without a private key would leave nothing to derive the rest from.
  if (!err && !file.priv_key) err = errors::New("no \"priv_key\" member");
  // The stored public key and address are not trusted: both come from the
  // private key.
  engine::crypto::PubKeyPtr pub;
  if (!err) {
    auto checked = engine::crypto::CheckedPubKey(*file.priv_key);
    if (checked) pub = std::move(*checked);
    else err = checked.error();
  }
  if (err)
    return errors::Fail(
        errors::WithCause(fmt::format("Error reading PrivValidator key from {}: {}", key_path, err.Message()), err));
  FilePVKey key;
  key.PubKey = std::move(pub);
  key.Address = key.PubKey->Address();
  key.PrivKey = std::move(file.priv_key);
  key.filePath = key_path;
  return key;
}

Result<FilePVLastSignState> LoadState(const std::string& state_path) {
  auto text = engine::libs::os::ReadFile(state_path);
  if (!text) return errors::Fail(text.error());
  StateFile file;
  if (Error err = json::Unmarshal(*text, &file))
    return errors::Fail(errors::WithCause(fmt::format("Error reading PrivValidator state from {}: {}", state_path, err.Message()), err));
  FilePVLastSignState state;
  state.Height = file.height;
  state.Round = file.round;
  state.Step = file.step;
  state.Signature = std::move(file.signature);
  state.SignBytes = std::move(file.signbytes);
  state.filePath = state_path;
  return state;
}

Result<FilePV> Load(const std::string& key_path, const std::string& state_path, bool with_state) {
  auto key = LoadKey(key_path);
  if (!key) return errors::Fail(key.error());
  FilePV pv;
  pv.Key = std::move(*key);
  if (with_state) {
    auto state = LoadState(state_path);
    if (!state) return errors::Fail(state.error());
    pv.LastSignState = std::move(*state);
  } else {
    pv.LastSignState.filePath = state_path;
  }
  return pv;
}

}  // namespace

void RegisterKeyJSONTypes() {
  engine::crypto::ed25519::RegisterJSONTypes();
  engine::crypto::secp256k1::RegisterJSONTypes();
  engine::crypto::secp256k1eth::RegisterJSONTypes();
  engine::crypto::mldsa65::RegisterJSONTypes();
}

Error FilePVKey::Save() const {
  if (filePath.empty()) return errors::New("cannot save PrivValidator key: filePath not set");
  RegisterKeyJSONTypes();
  return WriteRecord(filePath, KeyFile{Address, PubKey, PrivKey});
}

Error FilePVLastSignState::Save() const {
  if (filePath.empty()) return errors::New("cannot save FilePVLastSignState: filePath not set");
  return WriteRecord(filePath, StateFile{Height, Round, Step, Signature, SignBytes});
}

Error FilePV::Save() const {
  if (Error err = Key.Save()) return err;
  return LastSignState.Save();
}

Error FilePV::Reset() {
  LastSignState.Height = 0;
  LastSignState.Round = 0;
  LastSignState.Step = kStepNone;
  LastSignState.Signature.clear();
  LastSignState.SignBytes = {};
  return Save();
}

std::string FilePV::String() const {
  return fmt::format("PrivValidator{{{} LH:{}, LR:{}, LS:{}}}", Key.Address.String(), LastSignState.Height,
                     LastSignState.Round, static_cast<int>(LastSignState.Step));
}

FilePV NewFilePV(engine::crypto::PrivKeyPtr key, const std::string& key_path, const std::string& state_path) {
  FilePV pv;
  pv.Key.PubKey = key->PubKey();
  pv.Key.Address = pv.Key.PubKey->Address();
  pv.Key.PrivKey = std::move(key);
  pv.Key.filePath = key_path;
  pv.LastSignState.filePath = state_path;
  return pv;
}

FilePV GenFilePV(const std::string& key_path, const std::string& state_path) {
  return NewFilePV(std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey()),
                   key_path, state_path);
}

Result<FilePV> LoadFilePV(const std::string& key_path, const std::string& state_path) {
  return Load(key_path, state_path, true);
}

Result<FilePV> LoadFilePVEmptyState(const std::string& key_path, const std::string& state_path) {
  return Load(key_path, state_path, false);
}

Result<FilePV> LoadOrGenFilePV(const std::string& key_path, const std::string& state_path) {
  if (engine::libs::os::FileExists(key_path)) return LoadFilePV(key_path, state_path);
  FilePV pv = GenFilePV(key_path, state_path);
  if (Error err = pv.Save()) return errors::Fail(err);
  return pv;
}

}  // namespace engine::privval
