// The Ethereum-style secp256k1 key type ("secp256k1eth").
//
//   public key   33 bytes, SEC 1 compressed point
//   private key  32 bytes, a scalar in 1..N-1
//   signature    65 bytes: r, s (lower half), then the recovery id v (0 or 1),
//                ECDSA over Keccak-256 of the message, RFC 6979 nonces
//   address      last 20 bytes of Keccak-256 of the 64-byte uncompressed
//                point without its prefix byte
//
// Verification recovers the signer's key and compares it with this key; it
// never throws. Keys are plain byte strings that never change; the private
// key's bytes, and every working copy of them, are wiped.
#ifndef ENGINE_CRYPTO_SECP256K1ETH_SECP256K1ETH_H_
#define ENGINE_CRYPTO_SECP256K1ETH_SECP256K1ETH_H_

#include <memory>
#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"

namespace engine::crypto::secp256k1eth {

inline constexpr size_t PubKeySize = 33;
inline constexpr size_t PrivKeySize = 32;
inline constexpr size_t SignatureSize = 65;
inline constexpr char KeyType[] = "secp256k1eth";
inline constexpr char PubKeyName[] = "olvenar/PubKeySecp256k1eth";
inline constexpr char PrivKeyName[] = "olvenar/PrivKeySecp256k1eth";

class PubKey final : public crypto::PubKey {
 public:
  PubKey() = default;  // holds nothing: what the JSON codec fills
  // Holds `key` as given; NewPubKeyFromBytes is the checked way in.
  explicit PubKey(framework::core::Bytes key) : key_(std::move(key)) {}

  // Throws framework::errors::Panic with "length of pubkey is incorrect"
  // unless the key is 33 bytes, and with the parser's error when it is no
  // point.
  crypto::Address Address() const override;
  framework::core::Bytes Bytes() const override { return key_; }
  bool Equals(const crypto::PubKey& other) const override;
  std::string Type() const override { return KeyType; }
  bool VerifySignature(framework::core::BytesView msg, framework::core::BytesView sig) const noexcept override;
  // "PubKeySecp256k1eth{<upper-case hex>}".
  std::string String() const override;
  // The engine JSON value form: the key bytes as a base64 string.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // A base64 string (null gives empty bytes) passed to NewPubKeyFromBytes;
  // its error is returned unchanged and the key is left as it was.
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  framework::core::Bytes key_;
};

class PrivKey final : public crypto::PrivKey {
 public:
  PrivKey() = default;  // holds nothing: what the JSON codec fills
  // Holds `key` as given; NewPrivKeyFromBytes is the checked way in.
  explicit PrivKey(framework::core::Bytes key) : key_(std::move(key)) {}
  PrivKey(const PrivKey&) = default;
  PrivKey& operator=(const PrivKey&) = default;
  ~PrivKey() override;

  // The 32 secret bytes: wipe the copy.
  framework::core::Bytes Bytes() const override { return key_; }
  bool Equals(const crypto::PrivKey& other) const override;
  // The compressed point of the scalar reduced modulo N. A key that is not
  // 32 bytes, or whose scalar is 0 modulo N, throws framework::errors::Panic.
  std::shared_ptr<const crypto::PubKey> PubKey() const override;
  // 65 bytes, deterministic. Errors: «secp256k1eth: invalid private key
  // size, expected 32 bytes, got N», «secp256k1eth: private key scalar is not
  // in the valid range (0, N)».
  framework::errors::Result<framework::core::Bytes> Sign(framework::core::BytesView msg) const override;
  std::string Type() const override { return KeyType; }
  // The engine JSON value form (the key files): the key bytes as base64.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // A base64 string (null gives empty bytes) passed to NewPrivKeyFromBytes;
  // its error is returned unchanged and the key is left as it was.
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  framework::core::Bytes key_;
};

// A new random key (1..N-1) from the secure source.
PrivKey GenPrivKey();

// WARNING: deterministic and only as strong as `secret`: a guessable secret
// gives a guessable key. The key is (SHA-256(secret) mod (N-1)) + 1. For test
// networks and tools that must recreate a key, never for a key that guards
// value.
PrivKey GenPrivKeySecp256k1Eth(framework::core::BytesView secret);

// A checked public key: «secp256k1eth: invalid public key size, expected 33
// bytes, got N», or «secp256k1eth: invalid public key: <parser error>» (the
// error unwraps to the parser's) for bytes that are no compressed point.
framework::errors::Result<std::shared_ptr<const PubKey>> NewPubKeyFromBytes(framework::core::BytesView b);
// A checked private key, with the size and range errors of Sign; what the
// JSON decoding hook calls.
framework::errors::Result<std::shared_ptr<const PrivKey>> NewPrivKeyFromBytes(framework::core::BytesView b);

// Registers both key types with the engine JSON codec under "olvenar/PubKeySecp256k1eth" and
// "olvenar/PrivKeySecp256k1eth", with decoding hooks that refuse what NewPubKeyFromBytes or
// NewPrivKeyFromBytes refuses. Start-up;
// calling it again does nothing.
void RegisterJSONTypes();

}  // namespace engine::crypto::secp256k1eth

#endif  // ENGINE_CRYPTO_SECP256K1ETH_SECP256K1ETH_H_
