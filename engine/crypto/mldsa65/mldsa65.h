// The ML-DSA-65 key type ("ml_dsa_65"), a post-quantum validator key over
// the FIPS 204 primitive of mldsa.h.
//
//   public key   1952 bytes (rho, then the packed t1)
//   private key  4032 bytes (the FIPS 204 encoding)
//   signature    3309 bytes, deterministic, empty context
//   address      first 20 bytes of SHA-256 of the public key
//
// Unlike the byte-string key types a key holds a checked key or nothing (a
// default-made key); one that holds nothing encodes as empty bytes, verifies
// nothing and refuses to sign. Keys never change once made; the private key's
// bytes are wiped when it is destroyed.
#ifndef ENGINE_CRYPTO_MLDSA65_MLDSA65_H_
#define ENGINE_CRYPTO_MLDSA65_MLDSA65_H_

#include <memory>
#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "engine/crypto/mldsa65/mldsa.h"

namespace engine::crypto::mldsa65 {

inline constexpr char KeyType[] = "ml_dsa_65";
inline constexpr char PubKeyName[] = "zarvik/PubKeyMlDsa65";
inline constexpr char PrivKeyName[] = "zarvik/PrivKeyMlDsa65";

// «mldsa65: invalid private key size, expected 4032 bytes»
extern const framework::errors::Error ErrInvalidPrivKeySize;
// «mldsa65: invalid public key size, expected 1952 bytes»
extern const framework::errors::Error ErrInvalidPubKeySize;
// "mldsa65: deserialization error"
extern const framework::errors::Error ErrDeserialization;

class PubKey final : public crypto::PubKey {
 public:
  PubKey() = default;  // holds nothing

  // First 20 bytes of SHA-256 of Bytes() (of the empty string when empty).
  crypto::Address Address() const override;
  framework::core::Bytes Bytes() const override { return key_; }
  bool Equals(const crypto::PubKey& other) const override;
  std::string Type() const override { return KeyType; }
  // False for a signature that is not 3309 bytes or a key that holds nothing.
  bool VerifySignature(framework::core::BytesView msg, framework::core::BytesView sig) const noexcept override;
  // "PubKeyMlDsa65{<upper-case hex>}".
  std::string String() const override;
  // The engine JSON value form: the encoding as base64, null when empty.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // A base64 string (null gives empty bytes) passed to NewPubKeyFromBytes;
  // its error is returned unchanged and the key is left as it was.
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  friend framework::errors::Result<std::shared_ptr<const PubKey>> NewPubKeyFromBytes(framework::core::BytesView);
  friend class PrivKey;
  explicit PubKey(framework::core::Bytes key) : key_(std::move(key)) {}

  framework::core::Bytes key_;  // 1952 bytes or empty
};

class PrivKey final : public crypto::PrivKey {
 public:
  PrivKey() = default;  // holds nothing
  PrivKey(const PrivKey&) = default;
  PrivKey& operator=(const PrivKey&) = default;
  ~PrivKey() override;

  // The 4032-byte encoding (empty when nothing is held). Secret: wipe it.
  framework::core::Bytes Bytes() const override { return key_; }
  // Same type and equal encodings (compared in constant time).
  bool Equals(const crypto::PrivKey& other) const override;
  std::shared_ptr<const crypto::PubKey> PubKey() const override;
  // A 3309-byte deterministic signature with the empty context. Errors: a key
  // that holds nothing ("mldsa65: no private key"), and the primitive's
  // failure ("mldsa65: signing failed").
  framework::errors::Result<framework::core::Bytes> Sign(framework::core::BytesView msg) const override;
  std::string Type() const override { return KeyType; }
  // The engine JSON value form (the key files): the encoding as base64.
  std::string MarshalJSON() const { return KeyBytesToJSON(key_); }
  // A base64 string (null gives empty bytes) passed to NewPrivKeyFromBytes;
  // its error is returned unchanged and the key is left as it was.
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  friend framework::errors::Result<std::shared_ptr<const PrivKey>> NewPrivKeyFromBytes(framework::core::BytesView);
  friend framework::errors::Result<std::shared_ptr<const PrivKey>> GenPrivKeyFromSeed(framework::core::BytesView);
  PrivKey(framework::core::Bytes key, framework::core::Bytes pub) : key_(std::move(key)), pub_(std::move(pub)) {}

  framework::core::Bytes key_;  // 4032 bytes or empty
  framework::core::Bytes pub_;  // its public key, derived once
};

// A new key from a seed of the secure random source.
framework::errors::Result<std::shared_ptr<const PrivKey>> GenPrivKey();
// The FIPS 204 key pair of a 32-byte seed; any other length gives
// «mldsa65: seed must be 32 bytes, got N».
framework::errors::Result<std::shared_ptr<const PrivKey>> GenPrivKeyFromSeed(framework::core::BytesView seed);
// Checked decoding (also what the JSON decoding hooks call): a wrong length
// gives ErrInvalidPrivKeySize; bytes whose secret coefficients are out of
// range, or whose stored t0 and tr do not belong to the key, give
// ErrDeserialization.
framework::errors::Result<std::shared_ptr<const PrivKey>> NewPrivKeyFromBytes(framework::core::BytesView b);
// A wrong length gives ErrInvalidPubKeySize (every 1952-byte string decodes).
framework::errors::Result<std::shared_ptr<const PubKey>> NewPubKeyFromBytes(framework::core::BytesView b);

// Registers both key types with the engine JSON codec under "zarvik/PubKeyMlDsa65" and
// "zarvik/PrivKeyMlDsa65", with decoding hooks that refuse what NewPubKeyFromBytes or
// NewPrivKeyFromBytes refuses. Start-up;
// calling it again does nothing.
void RegisterJSONTypes();

}  // namespace engine::crypto::mldsa65

#endif  // ENGINE_CRYPTO_MLDSA65_MLDSA65_H_
