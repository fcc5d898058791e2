#include "engine/privval/file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>

#include "engine/crypto/checked.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/libs/json/json.h"
#include "engine/libs/os/os.h"
#include "engine/libs/protoio/io.h"
#include "engine/libs/tempfile/tempfile.h"
#include "engine/types/block_id.h"
#include "engine/types/canonical.h"
#include "framework/core/json_value.h"
#include "framework/errors/panic.h"
#include "olvenar/types/canonical.pb.h"
#include "olvenar/types/types.pb.h"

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
Error WriteRecord(const std::string& path, const Record& record, engine::libs::tempfile::FileLayer* fs) {
  auto text = json::MarshalIndent(record, "", "  ");
  if (!text) return text.error();
  auto err = engine::libs::tempfile::WriteFileAtomic(path, *text, kFileMode, fs);
  engine::crypto::Wipe(*text);
  return err;
}

constexpr char kNoKeyPath[] = "cannot save PrivValidator key: filePath not set";

Error WriteKey(const FilePVKey& key, engine::libs::tempfile::FileLayer* fs) {
  if (key.filePath.empty()) return errors::New(kNoKeyPath);
  RegisterKeyJSONTypes();
  return WriteRecord(key.filePath, KeyFile{key.Address, key.PubKey, key.PrivKey}, fs);
}

Error WriteState(const FilePVLastSignState& state, engine::libs::tempfile::FileLayer* fs) {
  if (state.filePath.empty()) return errors::New("cannot save FilePVLastSignState: filePath not set");
  return WriteRecord(state.filePath,
                     StateFile{state.Height, state.Round, state.Step, state.Signature, state.SignBytes}, fs);
}

// What the codec lets through but no sign state can be. The codec reads a
// null record, or a missing or null member, as zero: height 0 would let the
// key sign anything again.
Error CheckState(std::string_view text, const StateFile& file) {
  auto tree = framework::core::ParseJSON(text);
  if (!tree) return tree.error();
  // The codec has refused every other kind already.
  if (!tree->IsObject()) return errors::New("the sign state is null, not an object");
  for (const char* name : {"height", "round", "step"}) {
    const auto* member = tree->Find(name);
    if (member == nullptr) return errors::Newf("no \"{}\" member", name);
    if (member->kind == framework::core::JSONValue::Kind::kNull) return errors::Newf("\"{}\" is null", name);
  }
  if (file.height < 0) return errors::Newf("\"height\" {} is negative", file.height);
  if (file.round < 0) return errors::Newf("\"round\" {} is negative", file.round);
  if (file.step < kStepNone || file.step > kStepPrecommit)
    return errors::Newf("\"step\" {} is not a step code (0 to 3)", static_cast<int>(file.step));
  if (file.signature.empty() != file.signbytes.empty())
    return errors::New(file.signature.empty() ? "\"signbytes\" without \"signature\""
                                              : "\"signature\" without \"signbytes\"");
  return {};
}

// The frame of `bytes` decoded into `msg`, which must be the whole of them:
// bytes after a frame would be signed but not compared.
Error DecodeWhole(std::string_view bytes, google::protobuf::MessageLite& msg) {
  uint64_t len = 0;
  size_t i = 0;
  for (int shift = 0; i < bytes.size() && shift < 64; shift += 7) {
    const auto b = static_cast<uint8_t>(bytes[i++]);
    len |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      if (len != bytes.size() - i) return errors::New("the length prefix does not cover the bytes");
      if (!msg.ParseFromArray(bytes.data() + i, static_cast<int>(len))) return errors::New("undecodable");
      return {};
    }
  }
  return errors::New("no length prefix");
}

// A signed record must be what signing at its height, round and step
// leaves: the canonical proposal or vote of that step, signed by the key.
// Anything else would be reused or compared against at the next request of
// that step (a signature that others refuse, a panic in the middle of
// consensus), so it is refused at load.
Error CheckSigned(const StateFile& file, const engine::crypto::PubKey& pub) {
  if (file.signbytes.empty()) return {};
  const std::string_view bytes = file.signbytes.Bytes();
  bool ok = false;
  const char* what = "vote";
  if (file.step == kStepPropose) {
    what = "proposal";
    olvenar::types::CanonicalProposal p;
    ok = !DecodeWhole(bytes, p) && p.type() == olvenar::types::SIGNED_MSG_TYPE_PROPOSAL &&
         p.height() == file.height && p.round() == file.round;
  } else if (file.step == kStepPrevote || file.step == kStepPrecommit) {
    olvenar::types::CanonicalVote v;
    const auto type =
        file.step == kStepPrevote ? olvenar::types::SIGNED_MSG_TYPE_PREVOTE : olvenar::types::SIGNED_MSG_TYPE_PRECOMMIT;
    ok = !DecodeWhole(bytes, v) && v.type() == type && v.height() == file.height && v.round() == file.round;
  } else {
    return errors::New("\"signbytes\" at step 0, where nothing is signed");
  }
  if (!ok)
    return errors::Newf("\"signbytes\" are not the canonical {} of height {} round {} step {}", what, file.height,
                        file.round, static_cast<int>(file.step));
  if (!pub.VerifySignature(bytes, file.signature)) return errors::New("\"signature\" does not verify under the key");
  return {};
}

// The directories above `state`'s own, up to the nearest one that also holds
// `key`, innermost first. Losing an entry above that one loses both files.
std::vector<std::string> DirsBetween(const std::string& state, const std::string& key) {
  namespace fs = std::filesystem;
  // Absolute, so that ".." parts compare as the directories they name.
  auto dir_of = [](const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().parent_path();
  };
  const fs::path state_dir = dir_of(state);
  const fs::path key_dir = dir_of(key);
  fs::path common;
  for (auto s = state_dir.begin(), k = key_dir.begin(); s != state_dir.end() && k != key_dir.end() && *s == *k;
       ++s, ++k)
    common /= *s;
  std::vector<std::string> dirs;
  if (common == state_dir) return dirs;
  for (fs::path d = state_dir.parent_path(); !d.empty(); d = d.parent_path()) {
    dirs.push_back(d.string());
    if (d == common || d == d.root_path()) break;
  }
  return dirs;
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

Result<FilePVLastSignState> LoadState(const std::string& state_path, const engine::crypto::PubKey& pub) {
  auto text = engine::libs::os::ReadFile(state_path);
  if (!text) return errors::Fail(text.error());
  StateFile file;
  Error err = json::Unmarshal(*text, &file);
  if (!err) err = CheckState(*text, file);
  if (!err) err = CheckSigned(file, pub);
  if (err)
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
    auto state = LoadState(state_path, *pv.Key.PubKey);
    if (!state) return errors::Fail(state.error());
    pv.LastSignState = std::move(*state);
  } else {
    pv.LastSignState.filePath = state_path;
  }
  return pv;
}

engine::crypto::PrivKeyPtr GenEd25519() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
}

// LoadFilePV, or a validator over make_key(). A state file without a key
// file is what a crash between a new validator's two writes leaves: its
// record is kept and only the key is written.
template <typename MakeKey>
Result<FilePV> LoadOrMake(const std::string& key_path, const std::string& state_path, MakeKey make_key) {
  if (engine::libs::os::FileExists(key_path)) return LoadFilePV(key_path, state_path);
  FilePV pv = NewFilePV(make_key(), key_path, state_path);
  if (!engine::libs::os::FileExists(state_path)) {
    if (Error err = pv.SaveNew()) return errors::Fail(err);
    return pv;
  }
  auto state = LoadState(state_path, *pv.Key.PubKey);
  if (!state) return errors::Fail(state.error());
  pv.LastSignState = std::move(*state);
  if (Error err = pv.Key.Save()) return errors::Fail(err);
  return pv;
}

}  // namespace

void RegisterKeyJSONTypes() {
  engine::crypto::ed25519::RegisterJSONTypes();
  engine::crypto::secp256k1::RegisterJSONTypes();
  engine::crypto::secp256k1eth::RegisterJSONTypes();
  engine::crypto::mldsa65::RegisterJSONTypes();
}

Error FilePVKey::Save() const { return WriteKey(*this, engine::libs::tempfile::PosixFileLayer()); }

Error FilePVLastSignState::Save() const {
  return WriteState(*this, fileLayer != nullptr ? fileLayer : engine::libs::tempfile::PosixFileLayer());
}

std::pair<bool, Error> FilePVLastSignState::CheckHRS(int64_t height, int32_t round, int8_t step) const {
  if (height < Height) return {false, errors::Newf("height regression. Got {}, last height {}", height, Height)};
  if (height > Height) return {false, {}};
  if (round < Round)
    return {false, errors::Newf("round regression at height {}. Got {}, last round {}", height, round, Round)};
  if (round > Round) return {false, {}};
  if (step < Step)
    return {false, errors::Newf("step regression at height {} round {}. Got {}, last step {}", height, round,
                                static_cast<int>(step), static_cast<int>(Step))};
  if (step > Step) return {false, {}};
  if (SignBytes.empty()) return {false, errors::New("no SignBytes found")};
  if (Signature.empty()) throw errors::Panic(std::string("pv: Signature is nil but SignBytes is not!"));
  return {true, {}};
}

namespace {

// Whether the stored and the new sign bytes differ in the timestamp alone;
// the stored timestamp comes back in `stored_time`. Both were checked or
// made here, so a decoding failure is a broken invariant.
template <typename Canonical>
bool OnlyDifferByTimestamp(std::string_view stored, std::string_view fresh, const char* kind,
                           google::protobuf::Timestamp* stored_time) {
  Canonical last, now;
  if (Error e = engine::libs::protoio::UnmarshalDelimited(stored, last))
    throw errors::Panic(fmt::format("LastSignBytes cannot be unmarshalled into {}: {}", kind, e.Message()));
  if (Error e = engine::libs::protoio::UnmarshalDelimited(fresh, now))
    throw errors::Panic(fmt::format("signBytes cannot be unmarshalled into {}: {}", kind, e.Message()));
  *stored_time = last.timestamp();
  *now.mutable_timestamp() = last.timestamp();
  return google::protobuf::util::MessageDifferencer::Equals(last, now);
}

// Records a new signature: in memory, then the state file. A write that
// fails throws, so that the signature is never handed out unrecorded, and
// puts the record in memory back: a caller that catches the panic and asks
// again at that step must not get the unrecorded signature as the stored
// one.
void SaveSigned(FilePVLastSignState& st, int64_t height, int32_t round, int8_t step, std::string sign_bytes,
                std::string signature) {
  FilePVLastSignState before = st;
  st.Height = height;
  st.Round = round;
  st.Step = step;
  st.Signature = std::move(signature);
  st.SignBytes = engine::libs::bytes::HexBytes(std::move(sign_bytes));
  if (Error err = st.Save()) {
    st = std::move(before);
    throw errors::Panic(err);
  }
}

bool ProtoBlockIDIsNil(const olvenar::types::Vote& vote) {
  return !vote.has_block_id() || engine::types::ProtoBlockIDIsNil(vote.block_id());
}

}  // namespace

Error FilePV::SignVote(std::string_view chain_id, olvenar::types::Vote& vote) {
  auto fail = [](const Error& e) { return errors::WithCause("error signing vote: " + e.Message(), e); };
  int8_t step = 0;
  switch (static_cast<int32_t>(vote.type())) {
    case engine::types::PrevoteType: step = kStepPrevote; break;
    case engine::types::PrecommitType: step = kStepPrecommit; break;
    default: throw errors::Panic("Unknown vote type: " + engine::types::SignedMsgTypeString(vote.type()));
  }
  auto [same_hrs, err] = LastSignState.CheckHRS(vote.height(), vote.round(), step);
  if (err) return fail(err);
  std::string sign_bytes = engine::types::VoteSignBytes(chain_id, vote);

  std::string ext_sig;
  if (step == kStepPrecommit && !ProtoBlockIDIsNil(vote)) {
    auto sig = Key.PrivKey->Sign(engine::types::VoteExtensionSignBytes(chain_id, vote));
    if (!sig) return fail(sig.error());
    ext_sig = std::move(*sig);
  } else if (!vote.extension().empty()) {
    return fail(errors::New("unexpected vote extension - extensions are only allowed in non-nil precommits"));
  }

  if (same_hrs) {
    const std::string_view stored = LastSignState.SignBytes.Bytes();
    if (sign_bytes != stored) {
      google::protobuf::Timestamp stored_time;
      if (!OnlyDifferByTimestamp<olvenar::types::CanonicalVote>(stored, sign_bytes, "vote", &stored_time))
        return fail(errors::New("conflicting data"));
      *vote.mutable_timestamp() = stored_time;
    }
    vote.set_signature(LastSignState.Signature);
    vote.set_extension_signature(ext_sig);
    return {};
  }
  auto sig = Key.PrivKey->Sign(sign_bytes);
  if (!sig) return fail(sig.error());
  SaveSigned(LastSignState, vote.height(), vote.round(), step, std::move(sign_bytes), *sig);
  vote.set_signature(std::move(*sig));
  vote.set_extension_signature(std::move(ext_sig));
  return {};
}

Error FilePV::SignProposal(std::string_view chain_id, olvenar::types::Proposal& proposal) {
  auto fail = [](const Error& e) { return errors::WithCause("error signing proposal: " + e.Message(), e); };
  auto [same_hrs, err] = LastSignState.CheckHRS(proposal.height(), proposal.round(), kStepPropose);
  if (err) return fail(err);
  std::string sign_bytes = engine::types::ProposalSignBytes(chain_id, proposal);
  if (same_hrs) {
    const std::string_view stored = LastSignState.SignBytes.Bytes();
    if (sign_bytes != stored) {
      google::protobuf::Timestamp stored_time;
      if (!OnlyDifferByTimestamp<olvenar::types::CanonicalProposal>(stored, sign_bytes, "proposal", &stored_time))
        return fail(errors::New("conflicting data"));
      *proposal.mutable_timestamp() = stored_time;
    }
    proposal.set_signature(LastSignState.Signature);
    return {};
  }
  auto sig = Key.PrivKey->Sign(sign_bytes);
  if (!sig) return fail(sig.error());
  SaveSigned(LastSignState, proposal.height(), proposal.round(), kStepPropose, std::move(sign_bytes), *sig);
  proposal.set_signature(std::move(*sig));
  return {};
}

Error FilePV::Save() const {
  if (!engine::libs::os::FileExists(Key.filePath)) return SaveNew();
  if (Error err = Key.Save()) return err;
  return LastSignState.Save();
}

Error FilePV::SaveNew(engine::libs::tempfile::FileLayer* fs) const {
  // Nothing is written for a key that could not be saved after it.
  if (Key.filePath.empty()) return errors::New(kNoKeyPath);
  if (Error err = WriteState(LastSignState, fs)) return err;
  // The write synced the state's own directory; the ones above it must hold
  // it too before the key may appear.
  for (const auto& dir : DirsBetween(LastSignState.filePath, Key.filePath)) {
    if (fs->SyncDir(dir) != 0) return errors::Newf("sync {}: {}", dir, std::strerror(errno));
  }
  return WriteKey(Key, fs);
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
  return NewFilePV(GenEd25519(), key_path, state_path);
}

Result<FilePV> LoadFilePV(const std::string& key_path, const std::string& state_path) {
  return Load(key_path, state_path, true);
}

Result<FilePV> LoadFilePVEmptyState(const std::string& key_path, const std::string& state_path) {
  return Load(key_path, state_path, false);
}

Result<FilePV> LoadOrGenFilePV(const std::string& key_path, const std::string& state_path) {
  return LoadOrMake(key_path, state_path, GenEd25519);
}

Result<FilePV> LoadOrNewFilePV(engine::crypto::PrivKeyPtr key, const std::string& key_path,
                               const std::string& state_path) {
  return LoadOrMake(key_path, state_path, [&key] { return std::move(key); });
}

}  // namespace engine::privval
