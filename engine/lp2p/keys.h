// libp2p identities: public keys in libp2p's protobuf form and the node's
// keys as libp2p signing identities (peer IDs are in peer_id.h).
#ifndef ENGINE_LP2P_KEYS_H_
#define ENGINE_LP2P_KEYS_H_

#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "engine/lp2p/base58.h"
#include "engine/lp2p/peer_id.h"
#include "framework/errors/result.h"

namespace engine::lp2p {

using framework::errors::Error;
template <typename T>
using Result = framework::errors::Result<T>;

// A public key as libp2p carries it.
struct PublicKey {
  KeyType type = KeyType::kEd25519;
  std::string data;  // ed25519: 32 bytes; secp256k1: 33 (compressed)

  // The protobuf record {1: type, 2: data}.
  std::string Marshal() const;
  // Decodes and checks a record: an unknown field, a repeated one or a
  // key of the wrong size is refused. Only ed25519 and secp256k1 keys are
  // accepted ("unsupported key type <n>").
  static Result<PublicKey> Unmarshal(std::string_view record);
  // libp2p's signature rule: ed25519 over the message, secp256k1 ECDSA over
  // its SHA-256 in DER form.
  bool Verify(std::string_view msg, std::string_view sig) const;
};

// The peer ID that names this key.
PeerID PeerIDFromPublicKey(const PublicKey& key);

// A signing identity: the node's private key with its libp2p public key
// and peer ID.
class Identity {
 public:
  const PublicKey& Public() const { return public_; }
  const PeerID& ID() const { return id_; }
  // libp2p's form of a signature of `msg` (see PublicKey::Verify).
  Result<std::string> Sign(std::string_view msg) const;

 private:
  friend Result<Identity> PrivateKeyFromHalvoroKey(engine::crypto::PrivKeyPtr key);
  engine::crypto::PrivKeyPtr key_;
  PublicKey public_;
  PeerID id_;
};

// ed25519 and secp256k1 keys; any other: "unsupported private key type
// <type quoted>".
Result<Identity> PrivateKeyFromHalvoroKey(engine::crypto::PrivKeyPtr key);
}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_KEYS_H_
