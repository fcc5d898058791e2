// libp2p identities: public keys in libp2p's protobuf form, peer IDs and
// their base58 text, and the node's keys as libp2p signing identities.
//
// A peer ID is the multihash of the protobuf-encoded public key: the key
// itself under the identity code (0x00) when the encoding has at most 42
// bytes (every ed25519 and secp256k1 key), its SHA-256 (0x12) otherwise.
// Its text is the base58 of those bytes in the Bitcoin alphabet, so an
// ed25519 peer's ID begins "12D3KooW".
#ifndef ENGINE_LP2P_KEYS_H_
#define ENGINE_LP2P_KEYS_H_

#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "framework/errors/result.h"

namespace engine::lp2p {

using framework::errors::Error;
template <typename T>
using Result = framework::errors::Result<T>;

// The key types of libp2p's PublicKey record.
enum class KeyType : int { kRSA = 0, kEd25519 = 1, kSecp256k1 = 2, kECDSA = 3 };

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

class PeerID {
 public:
  PeerID() = default;
  static PeerID FromPublicKey(const PublicKey& key);
  // Base58 text of a multihash: identity (at most 42 bytes of digest) or
  // SHA-256. Errors: "invalid base58 character", "multihash too short",
  // "multihash length mismatch", "unsupported multihash code <n>".
  static Result<PeerID> Decode(std::string_view text);
  const std::string& Bytes() const { return bytes_; }
  std::string String() const;
  bool empty() const { return bytes_.empty(); }
  bool operator==(const PeerID&) const = default;

 private:
  std::string bytes_;
};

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
// The peer ID of the key; "failed to convert private key to libp2p: <cause>".
Result<PeerID> IDFromPrivateKey(engine::crypto::PrivKeyPtr key);

std::string Base58Encode(std::string_view bytes);
Result<std::string> Base58Decode(std::string_view text);

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_KEYS_H_
