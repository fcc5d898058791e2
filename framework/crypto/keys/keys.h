// The framework's key types: secp256k1, secp256k1eth, ed25519, ML-DSA-65,
// BLS12-381 (a type without cryptographic operations) and secp256r1
// (decoding, addresses and verification only).
//
// Each key holds its protobuf message (one bytes field) and answers the
// PubKey / PrivKey interface; the curve work is the engine's key packages'
// (secp256r1: OpenSSL). Keys are immutable and may be shared between
// threads; the secp256r1 address is computed when the key is made.
#ifndef FRAMEWORK_CRYPTO_KEYS_KEYS_H_
#define FRAMEWORK_CRYPTO_KEYS_KEYS_H_

#include <memory>
#include <optional>
#include <string>

#include "framework/codec/lodex/lodex.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/pubkey.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::crypto::keys {

using types::PubKey;
using PubKeyPtr = std::shared_ptr<const PubKey>;

class PrivKey : public ::framework::codec::types::CachedValue {
 public:
  virtual core::Bytes Bytes() const = 0;
  virtual bool Equals(const PrivKey& other) const = 0;
  virtual PubKeyPtr PubKey() const = 0;
  virtual errors::Result<core::Bytes> Sign(core::BytesView msg) const = 0;
  virtual std::string Type() const = 0;
  // Never shows the secret.
  virtual std::string String() const { return Type() + "{-}"; }
};
using PrivKeyPtr = std::shared_ptr<const PrivKey>;

// Type names.
inline constexpr char kSecp256k1[] = "secp256k1";
inline constexpr char kSecp256k1eth[] = "secp256k1eth";
inline constexpr char kEd25519[] = "ed25519";
inline constexpr char kMlDsa65[] = "ml_dsa_65";
inline constexpr char kBls12381[] = "bls12_381";
inline constexpr char kSecp256r1[] = "secp256r1";

// The interfaces "halvoro.crypto.PubKey" and "halvoro.crypto.PrivKey": the
// values they unpack to are the key objects of this file.
const ::framework::codec::types::InterfaceType& PubKeyInterface();
const ::framework::codec::types::InterfaceType& PrivKeyInterface();

// A public key of the named type over `key` (no size or point check: keys
// made from outside bytes refuse what their operations cannot use). An
// unknown type gives null.
PubKeyPtr NewPubKey(std::string_view type, core::Bytes key);
PrivKeyPtr NewPrivKey(std::string_view type, core::Bytes key);

// The key object for a decoded key message of this file, or null for any
// other message. secp256r1 keys with bad bytes come out as objects whose
// UnpackInterfaces refuses them (that is how the registry reports it).
std::shared_ptr<::framework::codec::types::CachedValue> KeyFromMessage(std::shared_ptr<google::protobuf::Message> msg);

// secp256r1 decoding: exactly 33 bytes forming a compressed P-256 point.
errors::Result<PubKeyPtr> Secp256r1PubKeyFromBytes(core::BytesView b);
// A 32-byte scalar, "wrong ECDSA SK bytes, expecting 32 bytes" otherwise.
errors::Result<PrivKeyPtr> Secp256r1PrivKeyFromBytes(core::BytesView b);
// The Lodex registration of a key type (an empty key of it, its dynamic
// type): the form is the raw key bytes, checked for the type's size on
// decoding; BLS12-381 public keys are written as their message. secp256r1
// has no Lodex form (nullopt).
std::optional<::framework::codec::lodex::ConcreteType> LodexPubKeyType(std::string_view type);
std::optional<::framework::codec::lodex::ConcreteType> LodexPrivKeyType(std::string_view type);

// A fresh secp256r1 key from the secure random source (tests only need it).
PrivKeyPtr GenSecp256r1PrivKey();

}  // namespace framework::crypto::keys

#endif  // FRAMEWORK_CRYPTO_KEYS_KEYS_H_
