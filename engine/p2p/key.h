// The node key: the node's long-term ed25519 identity, its node ID, and the
// file node_key.json that holds it.
//
// The file is one compact engine-JSON object,
//   {"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"<base64 of 64 bytes>"}}
// written with permission bits 0600. A node key is read-only once loaded and
// may be shared between threads.
#ifndef ENGINE_P2P_KEY_H_
#define ENGINE_P2P_KEY_H_

#include <memory>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/p2p/p2p.h"
#include "framework/errors/result.h"

namespace engine::p2p {

struct NodeKey {
  engine::crypto::PrivKeyPtr PrivKey;  // always ed25519 for keys made here

  // PubKeyToID of the key's public key.
  p2p::ID ID() const;
  engine::crypto::PubKeyPtr PubKey() const;

  // Writes the key file with mode 0600, replacing any previous content in
  // one step (a crash leaves the old or the new file, never a torn one).
  // The directory must exist. The write's error is returned unchanged.
  Error SaveAs(const std::string& path) const;
};

// The node ID of a key: lower-case hex of its 20-byte address, 40 characters.
p2p::ID PubKeyToID(const engine::crypto::PubKey& key);

// Reads and decodes a node key file. The read error ("open <path>: <reason>")
// or the codec's error (an empty file: "cannot decode empty bytes") is
// returned unchanged; a file without a key is refused ("node key file <path>
// holds no key").
framework::errors::Result<std::shared_ptr<const NodeKey>> LoadNodeKey(const std::string& path);

// LoadNodeKey when the file exists (anything but "does not exist" counts as
// existing, so a broken file is reported, never replaced); otherwise a new
// ed25519 key is generated and saved with SaveAs, whose error is returned in
// place of the key.
framework::errors::Result<std::shared_ptr<const NodeKey>> LoadOrGenNodeKey(const std::string& path);

}  // namespace engine::p2p

#endif  // ENGINE_P2P_KEY_H_
