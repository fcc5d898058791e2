// The ed25519 key type: the engine's default validator key and the only type
// that verifies in batches.
//
//   public key   32 bytes; address = first 20 bytes of SHA-256(key)
//   private key  64 bytes: the 32-byte seed, then the public key
//   signature    64 bytes, pure Ed25519 (RFC 8032), deterministic
//
// Verification follows the chain's accepting rules (see verify.h) through the
// process-wide cache of decoded keys. Signing and key generation use
// libsodium; the key's secret bytes are wiped when the key is destroyed.
#ifndef ENGINE_CRYPTO_ED25519_ED25519_H_
#define ENGINE_CRYPTO_ED25519_ED25519_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/crypto/ed25519/verify.h"

namespace engine::crypto::ed25519 {

inline constexpr size_t PubKeySize = 32;
inline constexpr size_t PrivateKeySize = 64;
inline constexpr size_t SignatureSize = 64;
inline constexpr size_t SeedSize = 32;
inline constexpr char KeyType[] = "ed25519";
inline constexpr char PubKeyName[] = "olvenar/PubKeyEd25519";
inline constexpr char PrivKeyName[] = "olvenar/PrivKeyEd25519";

class PubKey final : public crypto::PubKey {
 public:
  PubKey() = default;  // holds nothing: what the JSON codec fills
  // Holds `key` as given; operations check its length where they need it.
  explicit PubKey(framework::core::Bytes key) : key_(std::move(key)) {}

  // Throws framework::errors::Panic("pubkey is incorrect size") unless the
  // key is 32 bytes.
  crypto::Address Address() const override;
  framework::core::Bytes Bytes() const override { return key_; }
  const framework::core::Bytes& Raw() const { return key_; }
  bool Equals(const crypto::PubKey& other) const override;
  std::string Type() const override { return KeyType; }
  // False for a signature that is not 64 bytes (the cache is not touched)
  // and for an undecodable key.
  bool VerifySignature(framework::core::BytesView msg, framework::core::BytesView sig) const noexcept override;
  // "PubKeyEd25519{<upper-case hex>}".
  std::string String() const override;
  // The engine JSON value form: the key bytes as a base64 string.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // Takes a base64 string of exactly 32 bytes; any other length (null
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
  PrivKey(PrivKey&&) = default;
  PrivKey& operator=(PrivKey&&) = default;
  ~PrivKey() override;

  framework::core::Bytes Bytes() const override { return key_; }
  // False unless `other` is an ed25519 private key of the same length; then
  // every byte is compared (constant time).
  bool Equals(const crypto::PrivKey& other) const override;
  // A copy of bytes 32..63. Throws framework::errors::Panic("Expected ed25519
  // PrivKey to include concatenated pubkey bytes") when they are all zero.
  std::shared_ptr<const crypto::PubKey> PubKey() const override;
  // Never an error; a key that is not 64 bytes is a contract breach and
  // throws framework::errors::Panic.
  framework::errors::Result<framework::core::Bytes> Sign(framework::core::BytesView msg) const override;
  std::string Type() const override { return KeyType; }
  // The engine JSON value form (the key files): the key bytes as base64.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // Takes a base64 string of exactly 64 bytes; anything else is refused with
  // the error of PrivKeyFromBytes and leaves the key as it was.
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  framework::core::Bytes key_;
};

// A new random key pair from the secure source; a failure of the source
// throws framework::errors::Panic.
PrivKey GenPrivKey();

// WARNING: deterministic and only as strong as `secret`. The seed is
// SHA-256(secret), so a guessable secret gives a guessable key. For test
// networks and tools that must recreate a key, never for a key that guards
// value.
PrivKey GenPrivKeyFromSecret(framework::core::BytesView secret);

// A key from its raw bytes, refusing a wrong length with the texts
// "invalid size for PubKeyEd25519. Got %d, expected %d" and
// "invalid size for PrivKeyEd25519. Got %d, expected %d". The decoding hooks
// of the JSON codec and the protobuf conversion call these.
framework::errors::Result<std::shared_ptr<const PubKey>> PubKeyFromBytes(framework::core::BytesView b);
framework::errors::Result<std::shared_ptr<const PrivKey>> PrivKeyFromBytes(framework::core::BytesView b);

// The batch of this key type (a list of pending entries).
class BatchVerifier final : public crypto::BatchVerifier {
 public:
  // Refuses, in this order: a key that is not ed25519 ("pubkey is not
  // Ed25519"), a key that is not 32 bytes ("pubkey size is incorrect;
  // expected: 32, got N"), a signature that is not 64 bytes ("invalid
  // signature"). An undecodable key is queued and reported invalid.
  framework::errors::Error Add(const crypto::PubKey& key, framework::core::BytesView msg,
                               framework::core::BytesView sig) override;
  std::pair<bool, std::vector<bool>> Verify() override;

 private:
  std::vector<BatchEntry> entries_;
};

std::unique_ptr<crypto::BatchVerifier> NewBatchVerifier();

// Registers both key types with the engine JSON codec under "olvenar/PubKeyEd25519" and
// "olvenar/PrivKeyEd25519", with decoding hooks that refuse a wrongly sized key. Start-up;
// calling it again does nothing.
void RegisterJSONTypes();

}  // namespace engine::crypto::ed25519

#endif  // ENGINE_CRYPTO_ED25519_ED25519_H_
