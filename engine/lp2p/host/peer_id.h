// Libp2p peer identities: a peer ID is the multihash of the peer's public key
// in libp2p's protobuf key form (the identity hash while that form is at most
// 42 bytes, as for ed25519 and secp256k1 keys, else SHA-256); its text is the
// base58 (Bitcoin alphabet) of those bytes.
#ifndef ENGINE_LP2P_HOST_PEER_ID_H_
#define ENGINE_LP2P_HOST_PEER_ID_H_

#include <compare>
#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

// Key types of libp2p's protobuf key form.
enum class KeyType : int { kRSA = 0, kEd25519 = 1, kSecp256k1 = 2, kECDSA = 3 };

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

// The libp2p key type and raw public-key bytes of an engine public key:
// ed25519 (32 bytes) or secp256k1 (33-byte compressed point); any other type
// fails with "unsupported public key type %q".
framework::errors::Result<std::string> MarshalEnginePublicKey(const engine::crypto::PubKey& key);

// A host identity key in libp2p's terms: its type and raw bytes (ed25519:
// the 64 bytes of seed and public key; secp256k1: the 32-byte scalar).
struct PrivateKey {
  KeyType type;
  std::string raw;
};

// The libp2p private key of a node key of type ed25519 or secp256k1; any
// other type fails with "unsupported private key type %q".
framework::errors::Result<PrivateKey> PrivateKeyFromHalvoroKey(const engine::crypto::PrivKey& key);

// The peer ID of a node key. Error: "failed to convert private key to
// libp2p: %w" around "unsupported private key type %q".
framework::errors::Result<PeerID> IDFromPrivateKey(const engine::crypto::PrivKey& key);

// A peer ID from its base58 text; the bytes must be an identity multihash of
// at most 42 bytes or a SHA-256 multihash. Errors: the base58 error, "empty
// peer ID", "invalid multihash" (also for a text longer than any ID),
// "unsupported multihash code %d".
framework::errors::Result<PeerID> DecodePeerID(std::string_view text);
// The same check on bytes.
framework::errors::Result<PeerID> PeerIDFromBytes(std::string_view bytes);

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_PEER_ID_H_
