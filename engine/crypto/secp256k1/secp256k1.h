// The plain secp256k1 key type ("secp256k1").
//
//   public key   33 bytes, SEC 1 compressed point
//   private key  32 bytes, a scalar in 1..N-1
//   signature    64 bytes, r then s, ECDSA over SHA-256 of the message,
//                RFC 6979 nonces, s in the lower half
//   address      RIPEMD-160(SHA-256(public key))
//
// Verification reads r and s modulo N before anything else (a value at or
// above N counts as its residue), refuses a zero r or s and an s in the upper
// half, and never throws. Keys are plain byte strings that never change; the
// private key's bytes are wiped when it is destroyed.
#ifndef ENGINE_CRYPTO_SECP256K1_SECP256K1_H_
#define ENGINE_CRYPTO_SECP256K1_SECP256K1_H_

#include <memory>
#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"

namespace engine::crypto::secp256k1 {

inline constexpr size_t PubKeySize = 33;
inline constexpr size_t PrivKeySize = 32;
inline constexpr size_t SignatureSize = 64;
inline constexpr char KeyType[] = "secp256k1";
inline constexpr char PubKeyName[] = "olvenar/PubKeySecp256k1";
inline constexpr char PrivKeyName[] = "olvenar/PrivKeySecp256k1";

class PubKey final : public crypto::PubKey {
 public:
  PubKey() = default;  // holds nothing: what the JSON codec fills
  // Holds `key` as given; operations check it where they need to.
  explicit PubKey(framework::core::Bytes key) : key_(std::move(key)) {}

  // Throws framework::errors::Panic("length of pubkey is incorrect") unless
  // the key is 33 bytes.
  crypto::Address Address() const override;
  framework::core::Bytes Bytes() const override { return key_; }
  bool Equals(const crypto::PubKey& other) const override;
  std::string Type() const override { return KeyType; }
  // Also accepts a key held in the 65-byte uncompressed or hybrid form.
  bool VerifySignature(framework::core::BytesView msg, framework::core::BytesView sig) const noexcept override;
  // "PubKeySecp256k1{<upper-case hex>}".
  std::string String() const override;
  // The engine JSON value form: the key bytes as a base64 string.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // Takes a base64 string of exactly 33 bytes; any other length (null
  // included) is refused with the error of PubKeyFromBytes and leaves the key as it
  // was, so no key read from a file or an RPC answer breaks Address.
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  framework::core::Bytes key_;
};

class PrivKey final : public crypto::PrivKey {
 public:
  PrivKey() = default;  // holds nothing: what the JSON codec fills
  explicit PrivKey(framework::core::Bytes key) : key_(std::move(key)) {}
  PrivKey(const PrivKey&) = default;
  PrivKey& operator=(const PrivKey&) = default;
  ~PrivKey() override;

  // The 32 secret bytes: wipe the copy.
  framework::core::Bytes Bytes() const override { return key_; }
  // Same type and length, then every byte compared (constant time).
  bool Equals(const crypto::PrivKey& other) const override;
  // The compressed point of the scalar reduced modulo N. A key that is not
  // 32 bytes, or whose scalar is 0 modulo N, breaks the contract of this
  // type and throws framework::errors::Panic.
  std::shared_ptr<const crypto::PubKey> PubKey() const override;
  // 64 bytes, deterministic. A key that is not 32 bytes gives
  // «secp256k1: invalid private key size, expected 32 bytes, got N»; a scalar
  // of 0 or at least N gives «secp256k1: private key scalar is not in the
  // valid range (0, N)» (no such key is ever made here, but one can arrive
  // from a file).
  framework::errors::Result<framework::core::Bytes> Sign(framework::core::BytesView msg) const override;
  std::string Type() const override { return KeyType; }
  // The engine JSON value form (the key files): the key bytes as base64.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // Takes a base64 string of exactly 32 bytes; anything else is refused with
  // the error of PrivKeyFromBytes and leaves the key as it was.
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  framework::core::Bytes key_;
};

// A new random key (1..N-1) from the secure source; a failure of the source
// throws framework::errors::Panic.
PrivKey GenPrivKey();

// WARNING: deterministic and only as strong as `secret`: a guessable secret
// gives a guessable key. The key is (SHA-256(secret) mod (N-1)) + 1. For test
// networks and tools that must recreate a key, never for a key that guards
// value.
PrivKey GenPrivKeySecp256k1(framework::core::BytesView secret);

// Keys from raw bytes with the length checked, as the decoding hooks of the
// JSON codec and the protobuf conversion need: «invalid size for
// PubKeySecp256k1. Got N, expected 33» and «invalid size for
// PrivKeySecp256k1. Got N, expected 32». The public key's point is not
// checked here.
framework::errors::Result<std::shared_ptr<const PubKey>> PubKeyFromBytes(framework::core::BytesView b);
framework::errors::Result<std::shared_ptr<const PrivKey>> PrivKeyFromBytes(framework::core::BytesView b);

// Registers both key types with the engine JSON codec under "olvenar/PubKeySecp256k1" and
// "olvenar/PrivKeySecp256k1", with decoding hooks that refuse a wrongly sized key. Start-up;
// calling it again does nothing.
void RegisterJSONTypes();

}  // namespace engine::crypto::secp256k1

#endif  // ENGINE_CRYPTO_SECP256K1_SECP256K1_H_
