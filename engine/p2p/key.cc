/*
 * Loads, creates and saves a node key and derives its node ID. LoadOrGenNodeKey either hands over
 * to LoadNodeKey or generates a key and passes it through SaveAs. Both directions go through
 * NodeKeyFile, and each registers the ed25519 JSON types before calling the codec. The encoded
 * text is wiped once it has been written or decoded.
 */
#include "engine/p2p/key.h"

#include "engine/crypto/checked.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/json/json.h"
#include "engine/libs/os/os.h"
#include "engine/libs/tempfile/tempfile.h"

namespace engine::p2p {

namespace {

namespace json = engine::libs::json;

// The file's one member; NodeKey itself stays free of the codec.
struct NodeKeyFile {
  engine::crypto::PrivKeyPtr priv_key;
  static auto JSONFields() { return std::tuple{json::Field("priv_key", &NodeKeyFile::priv_key)}; }
};

}  // namespace

p2p::ID PubKeyToID(const engine::crypto::PubKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto addr = key.Address();
  std::string id;
  id.reserve(addr.size() * 2);
  for (unsigned char b : addr.Bytes()) {
    // The high half goes first, so byte 0x65 gives '6' then '5', and 20 bytes give 40 characters.
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 0xF]);
  }
  return id;
}

engine::crypto::PubKeyPtr NodeKey::PubKey() const { return PrivKey->PubKey(); }

p2p::ID NodeKey::ID() const { return PubKeyToID(*PubKey()); }

Error NodeKey::SaveAs(const std::string& path) const {
  engine::crypto::ed25519::RegisterJSONTypes();
  auto text = json::Marshal(NodeKeyFile{PrivKey});
  if (!text) return text.error();
  // The result is kept rather than returned here, so the wipe runs whether or not the write
  // succeeds.
  auto err = engine::libs::tempfile::WriteFileAtomic(path, *text, 0600);
  // The encoded secret is wiped before the buffer is freed.
  engine::crypto::Wipe(*text);
  return err;
}

framework::errors::Result<std::shared_ptr<const NodeKey>> LoadNodeKey(const std::string& path) {
  engine::crypto::ed25519::RegisterJSONTypes();
  auto text = engine::libs::os::ReadFile(path);
  if (!text) return framework::errors::Fail(text.error());
  NodeKeyFile file;
  auto err = json::Unmarshal(*text, &file);
  // Wiping before the error check covers a failed decode too.
  engine::crypto::Wipe(*text);
  if (err) return framework::errors::Fail(err);
  // Both {} and a null priv_key decode without error and leave the pointer empty.
  if (!file.priv_key) return framework::errors::Fail(framework::errors::Newf("node key file {} holds no key", path));
  // A key whose public half is unusable would throw at the first ID().
  if (auto pub = engine::crypto::CheckedPubKey(*file.priv_key); !pub) return framework::errors::Fail(pub.error());
  auto key = std::make_shared<NodeKey>();
  key->PrivKey = std::move(file.priv_key);
  return std::shared_ptr<const NodeKey>(std::move(key));
}

framework::errors::Result<std::shared_ptr<const NodeKey>> LoadOrGenNodeKey(const std::string& path) {
  if (engine::libs::os::FileExists(path)) return LoadNodeKey(path);
  auto key = std::make_shared<NodeKey>();
  key->PrivKey = std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
  // A key that could not be saved is not handed out, since the next start would generate a
  // different ID.
  if (auto err = key->SaveAs(path)) return framework::errors::Fail(err);
  return std::shared_ptr<const NodeKey>(std::move(key));
}

}  // namespace engine::p2p
