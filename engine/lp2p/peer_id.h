// Libp2p peer identities: a peer ID is the multihash of the peer's public key
// in libp2p's protobuf key form (the identity hash while that form is at most
// 42 bytes, as for every ed25519 and secp256k1 key, else SHA-256); its text
// is the base58 (Bitcoin alphabet) of those bytes, so an ed25519 peer's ID
// begins "12D3KooW".
#ifndef ENGINE_LP2P_PEER_ID_H_
#define ENGINE_LP2P_PEER_ID_H_

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "framework/errors/result.h"

namespace engine::lp2p {

// Key types of libp2p's protobuf key form.
enum class KeyType : int { kRSA = 0, kEd25519 = 1, kSecp256k1 = 2, kECDSA = 3 };

// The libp2p type of an engine key type name; only "ed25519" and
// "secp256k1" have one.
std::optional<KeyType> KeyTypeFromEngineName(std::string_view type);

class PeerID {
 public:
  PeerID() = default;  // empty: no peer
  // The multihash bytes, unchecked.
  static PeerID FromBytes(std::string bytes) { return PeerID(std::move(bytes)); }

  const std::string& Bytes() const { return bytes_; }
  bool Empty() const { return bytes_.empty(); }
  // The base58 text.
  std::string String() const;

  auto operator<=>(const PeerID&) const = default;

 private:
  explicit PeerID(std::string b) : bytes_(std::move(b)) {}
  std::string bytes_;
};

// The protobuf key form: field 1 the key type (varint), field 2 the key bytes.
std::string MarshalPublicKey(KeyType type, std::string_view key);

// The ID of a public key in the protobuf key form.
PeerID PeerIDFromMarshaledKey(std::string_view marshaledKey);

// The protobuf key form of an engine public key: ed25519 (32 bytes) or
// secp256k1 (33-byte compressed point); any other type fails with
// "unsupported public key type %q".
framework::errors::Result<std::string> MarshalEnginePublicKey(const engine::crypto::PubKey& key);

// The peer ID of a node key. Error: "failed to convert private key to
// libp2p: %w" around "unsupported private key type %q".
framework::errors::Result<PeerID> IDFromPrivateKey(const engine::crypto::PrivKey& key);

// A peer ID from its base58 text. Errors: "peer id text too long" (past 64
// characters, longer than any ID: decoding is quadratic), the base58 error,
// and those of PeerIDFromBytes.
framework::errors::Result<PeerID> DecodePeerID(std::string_view text);
// The bytes must be an identity multihash of at most 42 bytes or a SHA-256
// one. Errors: "empty peer ID", "multihash too short", "multihash length
// mismatch", "identity multihash longer than 42 bytes", "sha2-256 multihash
// of the wrong length", "unsupported multihash code %d".
framework::errors::Result<PeerID> PeerIDFromBytes(std::string_view bytes);

}  // namespace engine::lp2p

#endif  // ENGINE_LP2P_PEER_ID_H_
