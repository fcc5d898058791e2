/*
 * Signs Keccak-256 digests with libsecp256k1's recoverable ECDSA and verifies by recovering a
 * public key from the signature and comparing its compressed bytes with the stored ones. The curve
 * context, the scalar checks and the point parser are shared with the plain secp256k1 type.
 * Constructors keep whatever bytes they are given, so signing, key derivation and address
 * computation check the key again. The checked constructors refuse bad bytes up front and also
 * serve as the JSON decoders.
 */
#include "engine/crypto/secp256k1eth/secp256k1eth.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>
#include <mutex>

#include <openssl/crypto.h>

#include "engine/crypto/keccak/keccak.h"
#include "engine/crypto/key_json.h"
#include "engine/crypto/secp256k1/curve.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "framework/errors/panic.h"

namespace engine::crypto::secp256k1eth {

using framework::core::BytesView;
using framework::errors::Fail;
using framework::errors::Result;
using RawBytes = framework::core::Bytes;
namespace curve = engine::crypto::secp256k1;

namespace {

const unsigned char* u8(BytesView b) { return reinterpret_cast<const unsigned char*>(b.data()); }

constexpr char kRangeError[] = "secp256k1eth: private key scalar is not in the valid range (0, N)";

framework::errors::Error sizeError(size_t got) {
  return framework::errors::Newf("secp256k1eth: invalid private key size, expected {} bytes, got {}", PrivKeySize,
                                 got);
}

// The size and range checks shared by signing and decoding.
framework::errors::Error checkPrivKey(BytesView b) {
  // The size must be checked first: InRange takes a bare pointer and cannot see how many bytes are
  // there.
  if (b.size() != PrivKeySize) return sizeError(b.size());
  if (!curve::InRange(u8(b))) return framework::errors::New(kRangeError);
  // A default-constructed Error means success and tests as false in the callers' if statements.
  return framework::errors::Error();
}

}  // namespace

crypto::Address PubKey::Address() const {
  if (key_.size() != PubKeySize) throw framework::errors::Panic("length of pubkey is incorrect");
  // Runs before the library's own parser because that one reports only 0 or 1, while this gives an
  // error to put in the panic.
  if (auto err = curve::ParsePointError(key_, true)) throw framework::errors::Panic(err);
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_parse(curve::Context(), &pk, u8(key_), key_.size()))
    throw framework::errors::Panic("secp256k1eth: invalid public key");
  unsigned char unc[65];
  size_t len = sizeof(unc);
  secp256k1_ec_pubkey_serialize(curve::Context(), unc, &len, &pk, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed form is 1 prefix byte, 32 of x and 32 of y; unc + 1 skips the prefix.
  auto digest = keccak::Keccak256Sum(BytesView(reinterpret_cast<const char*>(unc + 1), 64));
  // Skipping 12 of the 32 digest bytes leaves the last 20.
  return crypto::Address(RawBytes(reinterpret_cast<const char*>(digest.data()) + 12, kAddressSize));
}

bool PubKey::Equals(const crypto::PubKey& other) const {
  // The cast fails for any other key type, so equal bytes of a plain secp256k1 key do not compare
  // equal.
  const auto* o = dynamic_cast<const PubKey*>(&other);
  return o != nullptr && o->key_ == key_;
}

bool PubKey::VerifySignature(BytesView msg, BytesView sig) const noexcept {
  // Must come first, since p[64] and both 32-byte halves are read without further length checks.
  if (sig.size() != SignatureSize) return false;
  const unsigned char* p = u8(sig);
  const int v = p[64];
  // The library's parser treats a recovery id outside 0..3 as a caller error, which aborts by
  // default, so v is limited before it gets there.
  if (v != 0 && v != 1) return false;
  // Besides zero and values from N up, the upper half of s is refused: (r, N - s) with v flipped
  // recovers the same key, and would be a second signature for the same message.
  if (!curve::InRange(p) || !curve::InRange(p + 32) || curve::IsHighS(p + 32)) return false;
  secp256k1_ecdsa_recoverable_signature rs;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(curve::Context(), &rs, p, v)) return false;
  auto digest = keccak::Keccak256Sum(msg);
  secp256k1_pubkey pk;
  // Recovery succeeds for nearly any well-formed signature and merely yields some key, so the
  // comparison at the end is what decides.
  if (!secp256k1_ecdsa_recover(curve::Context(), &pk, &rs, digest.data())) return false;
  unsigned char out[33];
  size_t len = sizeof(out);
  secp256k1_ec_pubkey_serialize(curve::Context(), out, &len, &pk, SECP256K1_EC_COMPRESSED);
  // The length test guards memcmp against a short or empty key_. The stored key needs no parsing,
  // as bytes that are no point can't equal a serialized point.
  return key_.size() == len && std::memcmp(key_.data(), out, len) == 0;
}

std::string PubKey::String() const { return "PubKeySecp256k1eth{" + framework::core::HexUpper(key_) + "}"; }

// OPENSSL_cleanse is not optimised away as a plain memset before destruction could be.
PrivKey::~PrivKey() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool PrivKey::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKey*>(&other);
  if (o == nullptr || o->key_.size() != key_.size()) return false;
  // Takes the same time wherever the bytes differ; the equal sizes it needs were checked above.
  return CRYPTO_memcmp(o->key_.data(), key_.data(), key_.size()) == 0;
}

std::shared_ptr<const crypto::PubKey> PrivKey::PubKey() const {
  if (key_.size() != PrivKeySize) throw framework::errors::Panic(sizeError(key_.size()));
  unsigned char k[32];
  // Unlike Sign, this accepts scalars above N: N + 5 gives the public key of 5. Only 0 modulo N
  // fails, in the create call below.
  curve::ReduceModN(u8(key_), k);
  secp256k1_pubkey pk;
  int ok = secp256k1_ec_pubkey_create(curve::Context(), &pk, k);
  // Wiped before ok is tested, so the panic path leaves no copy behind either.
  OPENSSL_cleanse(k, sizeof(k));
  if (!ok) throw framework::errors::Panic(kRangeError);
  RawBytes out(PubKeySize, '\0');
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(curve::Context(), reinterpret_cast<unsigned char*>(out.data()), &len, &pk,
                                SECP256K1_EC_COMPRESSED);
  // The qualified name is needed because PubKey alone means this method inside the class.
  return std::make_shared<const secp256k1eth::PubKey>(std::move(out));
}

Result<RawBytes> PrivKey::Sign(BytesView msg) const {
  if (auto err = checkPrivKey(key_)) return Fail(err);
  unsigned char k[32];
  std::memcpy(k, key_.data(), sizeof(k));
  auto digest = keccak::Keccak256Sum(msg);
  secp256k1_ecdsa_recoverable_signature rs;
  // RFC 6979 nonce; the library returns the lower-half s and the matching
  // recovery id.
  int ok = secp256k1_ecdsa_sign_recoverable(curve::Context(), &rs, digest.data(), k, secp256k1_nonce_function_rfc6979,
                                            nullptr);
  OPENSSL_cleanse(k, sizeof(k));
  if (!ok) return Fail(framework::errors::New(kRangeError));
  RawBytes sig(SignatureSize, '\0');
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(curve::Context(),
                                                          reinterpret_cast<unsigned char*>(sig.data()), &recid, &rs);
  // The library writes r and s as 64 bytes and hands back the recovery id separately; it becomes
  // the last byte.
  sig[64] = static_cast<char>(recid);
  return sig;
}

PrivKey GenPrivKey() { return PrivKey(curve::GenPrivKey().Bytes()); }

// The same secret gives the same scalar as in the plain type; only the key type differs.
PrivKey GenPrivKeySecp256k1Eth(BytesView secret) { return PrivKey(curve::GenPrivKeySecp256k1(secret).Bytes()); }

Result<std::shared_ptr<const PubKey>> NewPubKeyFromBytes(BytesView b) {
  if (b.size() != PubKeySize)
    return Fail(framework::errors::Newf("secp256k1eth: invalid public key size, expected {} bytes, got {}", PubKeySize,
                                        b.size()));
  if (auto err = curve::ParsePointError(b, true))
    return Fail(framework::errors::WithCause("secp256k1eth: invalid public key: " + err.Message(), err));
  return std::make_shared<const PubKey>(RawBytes(b));
}

Result<std::shared_ptr<const PrivKey>> NewPrivKeyFromBytes(BytesView b) {
  if (auto err = checkPrivKey(b)) return Fail(err);
  return std::make_shared<const PrivKey>(RawBytes(b));
}

framework::errors::Error PubKey::UnmarshalJSON(std::string_view raw) {
  return internal::AssignFromJSON(raw, *this, NewPubKeyFromBytes);
}

framework::errors::Error PrivKey::UnmarshalJSON(std::string_view raw) {
  return internal::AssignFromJSON(raw, *this, NewPrivKeyFromBytes);
}

void RegisterJSONTypes() {
  static std::once_flag once;
  // Repeated or concurrent calls register the types once, and later callers wait until that has
  // finished.
  std::call_once(once, [] {
    internal::RegisterKeyType<PubKey>(PubKeyName);
    internal::RegisterKeyType<PrivKey>(PrivKeyName);
  });
}

}  // namespace engine::crypto::secp256k1eth
