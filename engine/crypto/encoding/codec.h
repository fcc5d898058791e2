// Conversions between the PubKey interface and the protobuf one-of form
// olvenar.crypto.PublicKey (olvenar/crypto/keys.pb.h, which callers include;
// this header only names the message).
//
// PubKeyToProto checks no length. PubKeyFromProto checks each member's
// length and returns a key holding a fresh copy of the bytes. Both report
// every refusal as an error value and never throw.
#ifndef ENGINE_CRYPTO_ENCODING_CODEC_H_
#define ENGINE_CRYPTO_ENCODING_CODEC_H_

#include <cstdint>
#include <string>

#include "engine/crypto/crypto.h"

namespace olvenar::crypto {
class PublicKey;
}

namespace engine::crypto::encoding {

// "encoding: unsupported key %v": a key type or member the form refuses
// (BLS12-381). `key` is the refused key's or member's text.
class ErrUnsupportedKey final : public framework::errors::ErrorValue {
 public:
  explicit ErrUnsupportedKey(std::string key) : key_(std::move(key)) {}
  std::string Message() const override { return "encoding: unsupported key " + key_; }
  const std::string& Key() const { return key_; }

 private:
  std::string key_;
};

// "encoding: invalid key length for %v, got %d, want %d".
class ErrInvalidKeyLen final : public framework::errors::ErrorValue {
 public:
  ErrInvalidKeyLen(std::string key, int64_t got, int64_t want) : key_(std::move(key)), got_(got), want_(want) {}
  std::string Message() const override;
  const std::string& Key() const { return key_; }
  int64_t Got() const { return got_; }
  int64_t Want() const { return want_; }

 private:
  std::string key_;
  int64_t got_, want_;
};

// `key` may be null ("toproto: key type <nil> is not supported").
framework::errors::Result<olvenar::crypto::PublicKey> PubKeyToProto(const PubKey* key);
framework::errors::Result<PubKeyPtr> PubKeyFromProto(const olvenar::crypto::PublicKey& pk);

}  // namespace engine::crypto::encoding

#endif  // ENGINE_CRYPTO_ENCODING_CODEC_H_
