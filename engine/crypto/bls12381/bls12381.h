// The BLS12-381 key type, disabled: the type exists so that its name and its
// protobuf member are known, but no key of it can be made or used. Type() and
// the private key's Bytes() answer; every other operation throws
// framework::errors::Panic("bls12_381 is disabled"), except VerifySignature,
// which like every verifier only ever answers false.
#ifndef ENGINE_CRYPTO_BLS12381_BLS12381_H_
#define ENGINE_CRYPTO_BLS12381_BLS12381_H_

#include <memory>
#include <string>

#include "engine/crypto/crypto.h"

namespace engine::crypto::bls12381 {

inline constexpr char KeyType[] = "bls12_381";

// "bls12_381 is disabled".
extern const framework::errors::Error ErrDisabled;

class PubKey final : public crypto::PubKey {
 public:
  PubKey() = default;
  explicit PubKey(framework::core::Bytes key) : key_(std::move(key)) {}

  crypto::Address Address() const override;
  framework::core::Bytes Bytes() const override;
  bool Equals(const crypto::PubKey& other) const override;
  std::string Type() const override { return KeyType; }
  bool VerifySignature(framework::core::BytesView, framework::core::BytesView) const noexcept override {
    return false;
  }
  // The type has no text form; an empty text.
  std::string String() const override { return {}; }

 private:
  framework::core::Bytes key_;
};

class PrivKey final : public crypto::PrivKey {
 public:
  PrivKey() = default;
  explicit PrivKey(framework::core::Bytes key) : key_(std::move(key)) {}

  framework::core::Bytes Bytes() const override { return key_; }
  bool Equals(const crypto::PrivKey& other) const override;
  std::shared_ptr<const crypto::PubKey> PubKey() const override;
  framework::errors::Result<framework::core::Bytes> Sign(framework::core::BytesView msg) const override;
  std::string Type() const override { return KeyType; }
  void Zeroize();

 private:
  framework::core::Bytes key_;
};

// Both give ErrDisabled and no key.
framework::errors::Result<PrivKey> GenPrivKey();
framework::errors::Result<PrivKey> GenPrivKeyFromSecret(framework::core::BytesView secret);

}  // namespace engine::crypto::bls12381

#endif  // ENGINE_CRYPTO_BLS12381_BLS12381_H_
