/*
 * Implements the secp256k1 key pair: hashing to an address, signing, verifying, key generation and
 * decoding. Signing and verifying both work on the SHA-256 digest of the message and use the
 * shared context and scalar helpers of curve.h. Constructors and decoders do not check the scalar
 * or the point, so the operations that depend on them do. Stack buffers that hold a private scalar
 * are wiped once the value has been used or copied into a key.
 */
#include "engine/crypto/secp256k1/secp256k1.h"

#include <secp256k1.h>

#include <cstring>
#include <mutex>

// The sign bytes' digest goes through the digest's own functions, which
// OpenSSL 3 marks deprecated: the EVP route allocates and initialises a
// digest context per signature, a tenth of the hashing's cost.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "engine/crypto/key_json.h"
#include "engine/crypto/secp256k1/curve.h"
#include "framework/errors/panic.h"

namespace engine::crypto::secp256k1 {

using framework::core::BytesView;
using framework::errors::Fail;
using framework::errors::Result;
using RawBytes = framework::core::Bytes;

namespace {

const unsigned char* u8(BytesView b) { return reinterpret_cast<const unsigned char*>(b.data()); }

constexpr char kRangeError[] = "secp256k1: private key scalar is not in the valid range (0, N)";

// The digests fetched once: EVP_sha256() and EVP_ripemd160() make every
// digest look its implementation up again by name, which costs more than
// hashing a key or a transaction's sign bytes.
const EVP_MD* FetchedMD(const char* name, const EVP_MD* fallback) {
  // The fetched digest is never freed: the callers keep it in a static for the life of the
  // process. The fallback serves when the fetch finds no implementation.
  const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
  return fetched != nullptr ? fetched : fallback;
}
const EVP_MD* Sha256MD() {
  static const EVP_MD* const md = FetchedMD("SHA256", EVP_sha256());
  return md;
}
const EVP_MD* Ripemd160MD() {
  static const EVP_MD* const md = FetchedMD("RIPEMD160", EVP_ripemd160());
  return md;
}

// RIPEMD-160(SHA-256(data)).
RawBytes hash160(BytesView data) {
  // n only receives the digest lengths; the buffers are sized for the fixed 32 and 20 bytes.
  unsigned char sha[32];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), sha, &n, Sha256MD(), nullptr))
    throw framework::errors::Panic("secp256k1: SHA-256 failed");
  RawBytes out(20, '\0');
  if (!EVP_Digest(sha, sizeof(sha), reinterpret_cast<unsigned char*>(out.data()), &n, Ripemd160MD(), nullptr))
    throw framework::errors::Panic("secp256k1: RIPEMD-160 failed");
  return out;
}

}  // namespace

crypto::Address PubKey::Address() const {
  // A default-made key or one held in the 65-byte form throws here, although the latter can still
  // verify signatures.
  if (key_.size() != PubKeySize) throw framework::errors::Panic("length of pubkey is incorrect");
  return crypto::Address(hash160(key_));
}

bool PubKey::Equals(const crypto::PubKey& other) const {
  // The comparison is of type and bytes, so one point held in compressed and in uncompressed form
  // makes two unequal keys.
  const auto* o = dynamic_cast<const PubKey*>(&other);
  return o != nullptr && o->key_ == key_;
}

bool PubKey::VerifySignature(BytesView msg, BytesView sig) const noexcept {
  // The fixed offsets below rely on this length: r is bytes 0 to 31 and s is bytes 32 to 63.
  if (sig.size() != SignatureSize) return false;
  secp256k1_pubkey pk;
  // The key's bytes were not checked when it was made, so an empty key or one that is no curve
  // point ends here with false.
  if (!secp256k1_ec_pubkey_parse(Context(), &pk, u8(key_), key_.size())) return false;
  unsigned char rs[64];
  // Reduction comes before the checks, so r = N + 5 is read as 5, while s = N becomes 0 and is
  // refused as zero. The compact parser below would refuse any value of N or more.
  ReduceModN(u8(sig), rs);
  ReduceModN(u8(sig) + 32, rs + 32);
  // The signature must already be in its canonical form: neither part zero,
  // s in the lower half.
  if (IsZero(rs) || IsZero(rs + 32) || IsHighS(rs + 32)) return false;
  secp256k1_ecdsa_signature s;
  if (!secp256k1_ecdsa_signature_parse_compact(Context(), &s, rs)) return false;
  unsigned char digest[32];
  SHA256_CTX sha;
  if (SHA256_Init(&sha) != 1 || SHA256_Update(&sha, msg.data(), msg.size()) != 1 || SHA256_Final(digest, &sha) != 1) {
    return false;
  }
  return secp256k1_ecdsa_verify(Context(), &s, digest, &pk) == 1;
}

std::string PubKey::String() const { return "PubKeySecp256k1{" + framework::core::HexUpper(key_) + "}"; }

// Wipes this object's own buffer; what Bytes() returned is a separate copy for its holder to wipe.
PrivKey::~PrivKey() { OPENSSL_cleanse(key_.data(), key_.size()); }

bool PrivKey::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKey*>(&other);
  // The lengths must match first, because the comparison below reads key_.size() bytes from both
  // keys. Two keys that hold nothing are equal.
  if (o == nullptr || o->key_.size() != key_.size()) return false;
  return CRYPTO_memcmp(o->key_.data(), key_.data(), key_.size()) == 0;
}

std::shared_ptr<const crypto::PubKey> PrivKey::PubKey() const {
  if (key_.size() != PrivKeySize)
    throw framework::errors::Panic(
        fmt::format("secp256k1: invalid private key size, expected {} bytes, got {}", PrivKeySize, key_.size()));
  unsigned char k[32];
  // A scalar of N + 1 gives the public key of scalar 1, whereas Sign refuses the same private key,
  // as it checks the range without reducing.
  ReduceModN(u8(key_), k);
  secp256k1_pubkey pk;
  int ok = secp256k1_ec_pubkey_create(Context(), &pk, k);
  // Wiped before the result is looked at, so the throw below leaves no scalar on the stack. After
  // the reduction only a zero scalar can fail.
  OPENSSL_cleanse(k, sizeof(k));
  if (!ok) throw framework::errors::Panic(kRangeError);
  RawBytes out(PubKeySize, '\0');
  // Goes in as the room in the buffer and comes back as the length written, 33 for a compressed
  // point.
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(Context(), reinterpret_cast<unsigned char*>(out.data()), &len, &pk,
                                SECP256K1_EC_COMPRESSED);
  return std::make_shared<const secp256k1::PubKey>(std::move(out));
}

Result<RawBytes> PrivKey::Sign(BytesView msg) const {
  if (key_.size() != PrivKeySize)
    return Fail(framework::errors::Newf("secp256k1: invalid private key size, expected {} bytes, got {}", PrivKeySize,
                                        key_.size()));
  // The stored scalar is signed with as it stands, so 0, N and anything above N must be refused
  // here.
  if (!InRange(u8(key_))) return Fail(framework::errors::New(kRangeError));
  unsigned char digest[32];
  unsigned int n = 0;
  if (!EVP_Digest(msg.data(), msg.size(), digest, &n, Sha256MD(), nullptr))
    throw framework::errors::Panic("secp256k1: SHA-256 failed");
  secp256k1_ecdsa_signature s;
  // RFC 6979 nonce; the library always returns the lower-half s.
  if (!secp256k1_ecdsa_sign(Context(), &s, digest, u8(key_), secp256k1_nonce_function_rfc6979, nullptr))
    return Fail(framework::errors::New(kRangeError));
  RawBytes sig(SignatureSize, '\0');
  secp256k1_ecdsa_signature_serialize_compact(Context(), reinterpret_cast<unsigned char*>(sig.data()), &s);
  return sig;
}

PrivKey GenPrivKey() {
  unsigned char k[32];
  // Draws again instead of reducing, which keeps each scalar from 1 to N - 1 equally likely. N is
  // so close to 2^256 that a second draw is hardly ever needed.
  do {
    CRandFill(k, sizeof(k));
  } while (!InRange(k));
  PrivKey key(RawBytes(reinterpret_cast<const char*>(k), sizeof(k)));
  OPENSSL_cleanse(k, sizeof(k));
  return key;
}

// Maps any secret, even an empty one, into 1..N-1 so that no retry is needed. A hash of 0 gives
// key 1, N - 2 gives N - 1, and N - 1 wraps to 0 and gives 1 again.
PrivKey GenPrivKeySecp256k1(BytesView secret) {
  // h < 2^256 < 2 (N - 1), so h mod (N - 1) is h or h - (N - 1): one
  // masked subtraction on the big-endian bytes, then + 1.
  unsigned char h[32];
  unsigned int n = 0;
  if (!EVP_Digest(secret.data(), secret.size(), h, &n, Sha256MD(), nullptr))
    throw framework::errors::Panic("secp256k1: SHA-256 failed");
  static constexpr unsigned char kNMinus1[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x40};
  // d = h - (N - 1); keep h when that borrows (h < N - 1).
  unsigned char d[32];
  uint32_t borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // The value wraps below zero when a borrow is needed, which sets bit 8; the low 8 bits are the
    // right byte in both cases.
    uint32_t v = static_cast<uint32_t>(h[i]) - kNMinus1[i] - borrow;
    d[i] = static_cast<uint8_t>(v);
    borrow = (v >> 8) & 1;
  }
  // A borrow of 1 becomes the mask 0xFF and keeps h; 0 becomes 0x00 and takes d. The choice
  // depends on the secret, so it is made without a branch.
  uint8_t keep = static_cast<uint8_t>(-borrow);
  unsigned char k[32];
  for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>((h[i] & keep) | (d[i] & ~keep));
  // + 1 (the result is at most N - 1, so no carry leaves the top byte).
  uint32_t carry = 1;
  // Runs over all 32 bytes even after the carry has died out, so the time does not depend on the
  // key. A byte 0xFF becomes 0x100, which leaves 0x00 and carries 1.
  for (int i = 31; i >= 0; --i) {
    uint32_t v = static_cast<uint32_t>(k[i]) + carry;
    k[i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  PrivKey key(RawBytes(reinterpret_cast<const char*>(k), sizeof(k)));
  OPENSSL_cleanse(h, sizeof(h));
  OPENSSL_cleanse(d, sizeof(d));
  OPENSSL_cleanse(k, sizeof(k));
  return key;
}

// Checks the length alone: 33 bytes that are no curve point still make a key, whose
// VerifySignature then returns false.
Result<std::shared_ptr<const PubKey>> PubKeyFromBytes(BytesView b) {
  if (b.size() != PubKeySize)
    return Fail(framework::errors::Newf("invalid size for PubKeySecp256k1. Got {}, expected {}", b.size(), PubKeySize));
  return std::make_shared<const PubKey>(RawBytes(b));
}

// The range of the scalar is not checked: 32 zero bytes make a key whose Sign returns an error and
// whose PubKey throws.
Result<std::shared_ptr<const PrivKey>> PrivKeyFromBytes(BytesView b) {
  if (b.size() != PrivKeySize)
    return Fail(
        framework::errors::Newf("invalid size for PrivKeySecp256k1. Got {}, expected {}", b.size(), PrivKeySize));
  return std::make_shared<const PrivKey>(RawBytes(b));
}

framework::errors::Error PubKey::UnmarshalJSON(std::string_view raw) {
  // Handing over PubKeyFromBytes puts JSON input under the same length rule as raw bytes.
  return internal::AssignFromJSON(raw, *this, PubKeyFromBytes);
}

framework::errors::Error PrivKey::UnmarshalJSON(std::string_view raw) {
  return internal::AssignFromJSON(raw, *this, PrivKeyFromBytes);
}

void RegisterJSONTypes() {
  // Concurrent callers wait until the first has finished, so both types are registered once and
  // are in place when any call returns.
  static std::once_flag once;
  std::call_once(once, [] {
    internal::RegisterKeyType<PubKey>(PubKeyName);
    internal::RegisterKeyType<PrivKey>(PrivKeyName);
  });
}

}  // namespace engine::crypto::secp256k1
