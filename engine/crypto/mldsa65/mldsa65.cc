/*
 * Adapts the raw-pointer ML-DSA-65 functions to the engine's key classes, which hold keys as byte
 * strings. Lengths are checked before a pointer reaches the primitive, since it reads and writes
 * fixed sizes. A private key is stored with its public key, worked out once by the factory, so
 * handing that out later costs no lattice work. JSON decoding is given the same factories that
 * take raw bytes.
 */
#include "engine/crypto/mldsa65/mldsa65.h"

#include <mutex>

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "engine/crypto/key_json.h"
namespace engine::crypto::mldsa65 {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::errors::Fail;
using framework::errors::Result;

const framework::errors::Error ErrInvalidPrivKeySize =
    framework::errors::Newf("mldsa65: invalid private key size, expected {} bytes", kPrivateKeySize);
const framework::errors::Error ErrInvalidPubKeySize =
    framework::errors::Newf("mldsa65: invalid public key size, expected {} bytes", kPublicKeySize);
const framework::errors::Error ErrDeserialization = framework::errors::New("mldsa65: deserialization error");

namespace {
const uint8_t* u8(BytesView b) { return reinterpret_cast<const uint8_t*>(b.data()); }
// Writable form for output buffers: the string must already have its full length, as writes
// through the pointer cannot grow it.
uint8_t* u8(Bytes& b) { return reinterpret_cast<uint8_t*>(b.data()); }
}  // namespace

crypto::Address PubKey::Address() const { return AddressHash(key_); }

bool PubKey::Equals(const crypto::PubKey& other) const {
  // The pointer cast gives null for another key type, so mixed types compare unequal instead of
  // throwing.
  const auto* o = dynamic_cast<const PubKey*>(&other);
  return o != nullptr && o->key_ == key_;
}

bool PubKey::VerifySignature(BytesView msg, BytesView sig) const noexcept {
  if (sig.size() != kSignatureSize || key_.size() != kPublicKeySize) return false;
  // The context is hashed into the message representative, so it must stay empty here and in
  // PrivKey::Sign alike, or signatures stop verifying.
  return Verify(key_, msg, BytesView(), sig);
}

std::string PubKey::String() const { return "PubKeyMlDsa65{" + framework::core::HexUpper(key_) + "}"; }

PrivKey::~PrivKey() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool PrivKey::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKey*>(&other);
  // Sizes must match first, because CRYPTO_memcmp reads key_.size() bytes from both buffers.
  if (o == nullptr || o->key_.size() != key_.size()) return false;
  return CRYPTO_memcmp(o->key_.data(), key_.data(), key_.size()) == 0;
}

std::shared_ptr<const crypto::PubKey> PrivKey::PubKey() const {
  return std::shared_ptr<const mldsa65::PubKey>(new mldsa65::PubKey(pub_));
}

Result<Bytes> PrivKey::Sign(BytesView msg) const {
  if (key_.size() != kPrivateKeySize) return Fail(framework::errors::New("mldsa65: no private key"));
  framework::core::Bytes sig(kSignatureSize, '\0');
  // With an empty context, false can only mean the rejection loop ran out: kappa goes from 0 to
  // 65530 in steps of 5, so 13107 attempts.
  if (!mldsa65::Sign(u8(key_), msg, BytesView(), u8(sig))) return Fail(framework::errors::New("mldsa65: signing failed"));
  return sig;
}

Result<std::shared_ptr<const PrivKey>> GenPrivKeyFromSeed(BytesView seed) {
  if (seed.size() != kSeedSize)
    return Fail(framework::errors::Newf("mldsa65: seed must be {} bytes, got {}", kSeedSize, seed.size()));
  Bytes sk(kPrivateKeySize, '\0');
  Bytes pk(kPublicKeySize, '\0');
  KeyGenFromSeed(u8(seed), u8(pk), u8(sk));
  return std::shared_ptr<const PrivKey>(new PrivKey(std::move(sk), std::move(pk)));
}

Result<std::shared_ptr<const PrivKey>> GenPrivKey() {
  uint8_t seed[kSeedSize];
  CRandFill(seed, sizeof(seed));
  auto key = GenPrivKeyFromSeed(BytesView(reinterpret_cast<const char*>(seed), sizeof(seed)));
  // The seed alone regenerates the whole key, so it is wiped whether or not generation succeeded.
  OPENSSL_cleanse(seed, sizeof(seed));
  return key;
}

Result<std::shared_ptr<const PrivKey>> NewPrivKeyFromBytes(BytesView b) {
  if (b.size() != kPrivateKeySize) return Fail(ErrInvalidPrivKeySize);
  Bytes pk(kPublicKeySize, '\0');
  // Rebuilds t from rho, s1 and s2 and compares t0 and tr, so a key of the right length with
  // mismatched parts fails here.
  if (!DerivePublicKey(u8(b), u8(pk))) return Fail(ErrDeserialization);
  return std::shared_ptr<const PrivKey>(new PrivKey(Bytes(b), std::move(pk)));
}

Result<std::shared_ptr<const PubKey>> NewPubKeyFromBytes(BytesView b) {
  // Length is the only test needed to decode: any 10-bit t1 value is valid, as 1023 * 2^13 =
  // 8380416 is still below q.
  if (b.size() != kPublicKeySize) return Fail(ErrInvalidPubKeySize);
  return std::shared_ptr<const PubKey>(new PubKey(Bytes(b)));
}

framework::errors::Error PubKey::UnmarshalJSON(std::string_view raw) {
  return internal::AssignFromJSON(raw, *this, NewPubKeyFromBytes);
}

framework::errors::Error PrivKey::UnmarshalJSON(std::string_view raw) {
  return internal::AssignFromJSON(raw, *this, NewPrivKeyFromBytes);
}

void RegisterJSONTypes() {
  static std::once_flag once;
  // Repeated or concurrent calls register the types once; a concurrent caller waits until that is
  // done.
  std::call_once(once, [] {
    internal::RegisterKeyType<PubKey>(PubKeyName);
    internal::RegisterKeyType<PrivKey>(PrivKeyName);
  });
}

}  // namespace engine::crypto::mldsa65
