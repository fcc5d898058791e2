/*
 * Implements the ed25519 key types and the batch verifier on top of libsodium and the project's
 * own verification. Key generation and signing go through libsodium, while single and batch
 * verification go to VerifyZip215 and VerifyBatchZip215 so that both follow the same accepting
 * rules. Private key bytes are wiped on destruction, and seeds as soon as a key has been made from
 * them. Wrong lengths in outside input come back as errors, whereas a key object of the wrong size
 * panics when it is used to sign or to derive an address.
 */
#include "engine/crypto/ed25519/ed25519.h"

#include <cstring>
#include <mutex>

#include <sodium.h>

#include "engine/crypto/key_json.h"
#include "framework/errors/panic.h"

namespace engine::crypto::ed25519 {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::errors::Fail;
using framework::errors::Panic;
using framework::errors::Result;

namespace {

// sodium_init returns 1 when the library is already initialised, so any value from 0 up is
// success. The static makes the outcome permanent: after a failure each later call panics too.
void EnsureSodium() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw Panic("ed25519: libsodium failed to initialise");
}

const unsigned char* U8(BytesView b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// A 64-byte key from a 32-byte seed; the seed's working copies are wiped.
PrivKey FromSeed(const unsigned char seed[SeedSize]) {
  EnsureSodium();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // libsodium lays the secret key out as the 32-byte seed followed by the 32-byte public key;
  // PrivKey::PubKey relies on this when it reads from offset SeedSize.
  Bytes sk(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_seed_keypair(pk, reinterpret_cast<unsigned char*>(sk.data()), seed);
  PrivKey key(std::move(sk));  // sk is moved, not copied: no stray secret
  return key;
}

}  // namespace

crypto::Address PubKey::Address() const {
  if (key_.size() != PubKeySize) throw Panic("pubkey is incorrect size");
  return AddressHash(key_);
}

bool PubKey::Equals(const crypto::PubKey& other) const {
  // The cast gives null for another key type, so equal bytes under a different type still compare
  // unequal.
  const auto* o = dynamic_cast<const PubKey*>(&other);
  return o != nullptr && o->key_ == key_;
}

bool PubKey::VerifySignature(BytesView msg, BytesView sig) const noexcept {
  if (sig.size() != SignatureSize) return false;
  return VerifyZip215(key_, msg, sig);
}

std::string PubKey::String() const { return "PubKeyEd25519{" + framework::core::HexUpper(key_) + "}"; }

PrivKey::~PrivKey() {
  if (!key_.empty()) sodium_memzero(key_.data(), key_.size());
}

bool PrivKey::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKey*>(&other);
  if (o == nullptr || o->key_.size() != key_.size()) return false;
  unsigned char diff = 0;
  // Differences are collected over the full length with no early exit, so the running time does
  // not tell where two keys first differ.
  for (size_t i = 0; i < key_.size(); ++i) diff |= static_cast<unsigned char>(key_[i] ^ o->key_[i]);
  return diff == 0;
}

std::shared_ptr<const crypto::PubKey> PrivKey::PubKey() const {
  // A key that is too short yields an empty string and so ends in the same panic, rather than in
  // an exception from substr.
  std::string pub = key_.size() >= PrivateKeySize ? key_.substr(SeedSize, PubKeySize) : std::string();
  if (pub.size() != PubKeySize || pub == std::string(PubKeySize, '\0'))
    throw Panic("Expected ed25519 PrivKey to include concatenated pubkey bytes");
  return std::make_shared<ed25519::PubKey>(std::move(pub));
}

Result<Bytes> PrivKey::Sign(BytesView msg) const {
  // libsodium takes the key as a bare pointer and reads 64 bytes from it, so the length has to be
  // checked first.
  if (key_.size() != PrivateKeySize) throw Panic("ed25519: private key is not 64 bytes");
  EnsureSodium();
  std::string sig(SignatureSize, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, U8(msg), msg.size(), U8(key_));
  return sig;
}

PrivKey GenPrivKey() {
  unsigned char seed[SeedSize];
  try {
    CRandFill(seed, sizeof seed);
    PrivKey key = FromSeed(seed);
    sodium_memzero(seed, sizeof seed);
    return key;
  } catch (...) {
    // The seed is wiped on both ways out. sodium_memzero is used because a plain memset on a
    // buffer about to go out of scope may be optimised away.
    sodium_memzero(seed, sizeof seed);
    throw;
  }
}

// The seed is the SHA-256 of the secret, so any length is accepted and the same secret gives the
// same key. The key is no harder to guess than the secret.
PrivKey GenPrivKeyFromSecret(BytesView secret) {
  Bytes seed = Sha256(secret);
  try {
    PrivKey key = FromSeed(U8(seed));
    sodium_memzero(seed.data(), seed.size());
    return key;
  } catch (...) {
    sodium_memzero(seed.data(), seed.size());
    throw;
  }
}

Result<std::shared_ptr<const PubKey>> PubKeyFromBytes(BytesView b) {
  if (b.size() != PubKeySize)
    return Fail(framework::errors::Newf("invalid size for PubKeyEd25519. Got {}, expected {}", b.size(), PubKeySize));
  return std::make_shared<const PubKey>(Bytes(b));
}

Result<std::shared_ptr<const PrivKey>> PrivKeyFromBytes(BytesView b) {
  if (b.size() != PrivateKeySize)
    return Fail(
        framework::errors::Newf("invalid size for PrivKeyEd25519. Got {}, expected {}", b.size(), PrivateKeySize));
  return std::make_shared<const PrivKey>(Bytes(b));
}

// All refusals come before push_back, so a refused entry leaves the batch unchanged. The size
// checks also guard the fixed-length memcpy calls below.
framework::errors::Error BatchVerifier::Add(const crypto::PubKey& key, BytesView msg, BytesView sig) {
  const auto* k = dynamic_cast<const PubKey*>(&key);
  if (k == nullptr) return framework::errors::New("pubkey is not Ed25519");
  const std::string& raw = k->Raw();
  if (raw.size() != PubKeySize)
    return framework::errors::Newf("pubkey size is incorrect; expected: {}, got {}", PubKeySize, raw.size());
  if (sig.size() != SignatureSize) return framework::errors::New("invalid signature");
  BatchEntry e;
  // The outcome of decoding is not checked here: a key that is no curve point still takes its
  // place in the batch, which keeps the flags aligned with the accepted Add calls.
  e.key = DecodedKey(raw);
  std::memcpy(e.pub.data(), raw.data(), PubKeySize);
  e.msg = Bytes(msg);
  std::memcpy(e.sig.data(), sig.data(), SignatureSize);
  entries_.push_back(std::move(e));
  return {};
}

std::pair<bool, std::vector<bool>> BatchVerifier::Verify() { return VerifyBatchZip215(entries_); }

std::unique_ptr<crypto::BatchVerifier> NewBatchVerifier() { return std::make_unique<BatchVerifier>(); }

framework::errors::Error PubKey::UnmarshalJSON(std::string_view raw) {
  // PubKeyFromBytes is handed over as the constructor, so its length check applies to JSON input
  // as well.
  return internal::AssignFromJSON(raw, *this, PubKeyFromBytes);
}

framework::errors::Error PrivKey::UnmarshalJSON(std::string_view raw) {
  return internal::AssignFromJSON(raw, *this, PrivKeyFromBytes);
}

void RegisterJSONTypes() {
  static std::once_flag once;
  // Repeated or concurrent calls register the two types once.
  std::call_once(once, [] {
    internal::RegisterKeyType<PubKey>(PubKeyName);
    internal::RegisterKeyType<PrivKey>(PrivKeyName);
  });
}

}  // namespace engine::crypto::ed25519
