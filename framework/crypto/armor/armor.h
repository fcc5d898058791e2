// The text forms in which keys leave and enter a keyring: RFC 4880 ASCII
// armor (CRC-24 checksum, 64-character base64 lines), the armored public
// key, the passphrase-encrypted armored private key, and the older
// bcrypt/XSalsa20-Poly1305 private-key form, which is read but never
// written.
//
// Plain functions over strings; no state, safe from any thread.
#ifndef FRAMEWORK_CRYPTO_ARMOR_ARMOR_H_
#define FRAMEWORK_CRYPTO_ARMOR_ARMOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"

namespace framework::crypto::armor {

inline constexpr char kBlockTypePrivKey[] = "OLVENAR PRIVATE KEY";
inline constexpr char kBlockTypePubKey[] = "OLVENAR PUBLIC KEY";
// The algorithm reported when an armor's "type" header is missing or empty.
inline constexpr char kDefaultAlgo[] = "secp256k1";

// The bcrypt cost of the older private-key form.
inline constexpr uint32_t kBcryptSecurityParameter = 12;

using Headers = std::map<std::string, std::string>;

struct Block {
  std::string type;
  Headers headers;
  core::Bytes body;
};

// "-----BEGIN <type>-----", the headers, an empty line, the body in base64
// lines of 64, "=" and the CRC-24 in base64, "-----END <type>-----" (no
// final line feed).
std::string EncodeArmor(std::string_view block_type, const Headers& headers, core::BytesView body);
// The first block of the text. The checksum line is optional; when present
// it must match. No block: "EOF"; a malformed block or a wrong checksum:
// "openpgp: invalid data: armor invalid"; bad base64: the decoder's message.
errors::Result<Block> DecodeArmor(std::string_view text);

// Public-key armor: headers "version" = "0.0.1" and "type" (when not empty).
std::string ArmorPubKeyBytes(core::BytesView bz, std::string_view algo);
// The body and the algorithm; versions "0.0.0" (always secp256k1) and "0.0.1".
errors::Result<std::pair<core::Bytes, std::string>> UnarmorPubKeyBytes(std::string_view text);

// The work of the Argon2id key derivation (RFC 9106).
struct KDFParams {
  uint32_t passes = 1;
  uint32_t memory_kib = 65536;
  uint32_t lanes = 4;
  // The bcrypt cost of the older form.
  uint32_t bcrypt_cost = kBcryptSecurityParameter;
};

// The private key's Lodex encoding sealed with ChaCha20-Poly1305 under an
// Argon2id key of the passphrase and a fresh 16-byte salt. The nonce is 12
// zero bytes: safe because every call draws a new salt and so a new key.
std::string EncryptArmorPrivKey(const keys::PrivKey& priv, std::string_view passphrase, std::string_view algo);
// The key and the "type" header (secp256k1 when missing). A wrong
// passphrase or an altered body gives ErrWrongPassword.
errors::Result<std::pair<keys::PrivKeyPtr, std::string>> UnarmorDecryptPrivKey(std::string_view text,
                                                                               std::string_view passphrase);
// The same with other KDF work (fuzzing and tests of the older form).
errors::Result<std::pair<keys::PrivKeyPtr, std::string>> UnarmorDecryptPrivKeyWith(std::string_view text,
                                                                                   std::string_view passphrase,
                                                                                   const KDFParams& kdf);
std::string EncryptArmorPrivKeyWith(const keys::PrivKey& priv, std::string_view passphrase, std::string_view algo,
                                    const KDFParams& kdf);

// "ciphertext decryption failed".
const errors::Error& ErrCiphertextDecrypt();
// A 24-byte nonce then an XSalsa20-Poly1305 secret box. A secret that is
// not 32 bytes is a broken invariant (errors::Panic).
errors::Result<core::Bytes> DecryptSymmetric(core::BytesView ciphertext, core::BytesView secret);

}  // namespace framework::crypto::armor

#endif  // FRAMEWORK_CRYPTO_ARMOR_ARMOR_H_
