#include "framework/crypto/armor/armor.h"

#include <argon2.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "framework/codec/legacy/legacy.h"
#include "framework/core/base64.h"
#include "framework/core/hex.h"
#include "framework/core/json.h"
#include "framework/crypto/bcrypt/bcrypt.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"

namespace framework::crypto::armor {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr size_t kLineLen = 64;
// A longer body line is refused, as the RFC 4880 reader refuses it.
constexpr size_t kMaxBodyLine = 96;
constexpr size_t kSaltSize = 16;

uint32_t Crc24(core::BytesView b) {
  uint32_t crc = 0xB704CE;
  for (unsigned char c : b) {
    crc ^= static_cast<uint32_t>(c) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

errors::Error Corrupt() { return errors::New("openpgp: invalid data: armor invalid"); }

std::string_view Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits at line feeds; a carriage return before one is dropped.
class Lines {
 public:
  explicit Lines(std::string_view t) : t_(t) {}
  bool Next(std::string_view& line) {
    if (pos_ >= t_.size()) return false;
    size_t nl = t_.find('\n', pos_);
    if (nl == std::string_view::npos) nl = t_.size();
    line = t_.substr(pos_, nl - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl + 1;
    return true;
  }

 private:
  std::string_view t_;
  size_t pos_ = 0;
};

// An armor block's body: base64 lines up to the checksum or the END line.
errors::Result<core::Bytes> ReadBody(Lines& lines) {
  std::string b64;
  std::string_view line;
  std::optional<uint32_t> want_crc;
  for (;;) {
    // Input that ends inside the body has lost its END line: a truncated
    // armor is refused rather than read as a shorter key.
    if (!lines.Next(line)) return errors::Fail(Corrupt());
    if (StartsWith(line, kEnd)) break;
    if (line.size() == 5 && line[0] == '=') {
      auto crc = core::Base64Decode(line.substr(1));
      if (!crc) return errors::Fail(crc.error());
      if (crc->size() != 3) return errors::Fail(Corrupt());
      want_crc = static_cast<uint32_t>(static_cast<unsigned char>((*crc)[0])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>((*crc)[1])) << 8 |
                 static_cast<unsigned char>((*crc)[2]);
      if (!lines.Next(line) || !StartsWith(line, kEnd)) return errors::Fail(Corrupt());
      break;
    }
    if (line.size() > kMaxBodyLine) return errors::Fail(Corrupt());
    b64.append(line);
  }
  auto body = core::Base64Decode(b64);
  if (!body) return errors::Fail(body.error());
  if (want_crc && *want_crc != Crc24(*body)) return errors::Fail(Corrupt());
  return core::Bytes(std::move(*body));
}

core::Bytes Argon2Key(std::string_view passphrase, core::BytesView salt, const KDFParams& kdf, bool* ok) {
  core::Bytes key(32, '\0');
  int rc = argon2id_hash_raw(kdf.passes, kdf.memory_kib, kdf.lanes, passphrase.data(), passphrase.size(), salt.data(),
                             salt.size(), key.data(), key.size());
  *ok = rc == ARGON2_OK;
  return key;
}

void Wipe(core::Bytes& b) { sodium_memzero(b.data(), b.size()); }

errors::Result<keys::PrivKeyPtr> DecodePrivKey(core::BytesView plain) {
  auto v = ::framework::codec::legacy::Cdc().Lodex->UnmarshalBinaryBareInterface(plain);
  if (!v) return errors::Fail(v.error());
  auto k = std::dynamic_pointer_cast<const keys::PrivKey>(std::shared_ptr<const ::framework::codec::lodex::Object>(*v));
  if (!k) return errors::Fail(errors::New("decoded value is not a private key"));
  return k;
}

errors::Result<keys::PrivKeyPtr> DecryptPrivKey(core::BytesView salt, core::BytesView sealed, std::string_view passphrase,
                                               std::string_view kdf_name, const KDFParams& kdf) {
  core::Bytes plain;
  if (kdf_name == "argon2") {
    bool ok = false;
    core::Bytes key = Argon2Key(passphrase, salt, kdf, &ok);
    // libargon2 refuses salts under 8 bytes; no passphrase opens such a
    // body, so it reads as a wrong one.
    if (!ok) {
      Wipe(key);
      return errors::Fail(types::ErrWrongPassword);
    }
    constexpr size_t kNonce = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
    if (sealed.size() < kNonce) {
      Wipe(key);
      return errors::Fail(errors::New("Encrypted bytes length is smaller than aead nonce size."));
    }
    if (sealed.size() < crypto_aead_chacha20poly1305_ietf_ABYTES) {
      Wipe(key);
      return errors::Fail(types::ErrWrongPassword);
    }
    const unsigned char nonce[kNonce] = {};
    plain.resize(sealed.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned long long n = 0;
    int rc = crypto_aead_chacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain.data()), &n, nullptr,
        reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), nullptr, 0, nonce,
        reinterpret_cast<const unsigned char*>(key.data()));
    Wipe(key);
    if (rc != 0) return errors::Fail(types::ErrWrongPassword);
    plain.resize(n);
  } else if (kdf_name == "bcrypt") {
    auto hash = bcrypt::GenerateFromPassword(salt, passphrase, kdf.bcrypt_cost);
    if (!hash) {
      return errors::Fail(
          errors::WithCause("Error generating bcrypt cypher for key.: " + hash.error().Message(), hash.error()));
    }
    core::Bytes key(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(hash->data()), hash->size(), reinterpret_cast<unsigned char*>(key.data()));
    sodium_memzero(hash->data(), hash->size());
    auto opened = DecryptSymmetric(sealed, key);
    Wipe(key);
    if (!opened) {
      if (errors::Is(opened.error(), ErrCiphertextDecrypt())) return errors::Fail(types::ErrWrongPassword);
      return errors::Fail(opened.error());
    }
    plain = std::move(*opened);
  } else {
    return errors::Fail(errors::Newf("Unrecognized key derivation function (kdf) header: {}.", kdf_name));
  }
  auto k = DecodePrivKey(plain);
  Wipe(plain);
  return k;
}

}  // namespace

std::string EncodeArmor(std::string_view block_type, const Headers& headers, core::BytesView body) {
  std::string out;
  out.append(kBegin).append(block_type).append(kDashes).push_back('\n');
  for (const auto& [k, v] : headers) out.append(k).append(": ").append(v).push_back('\n');
  out.push_back('\n');
  std::string b64 = core::Base64Encode(body);
  for (size_t i = 0; i < b64.size(); i += kLineLen) out.append(b64, i, kLineLen).push_back('\n');
  uint32_t crc = Crc24(body);
  const char c[3] = {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
  out.push_back('=');
  out.append(core::Base64Encode(std::string_view(c, 3))).push_back('\n');
  out.append(kEnd).append(block_type).append(kDashes);
  return out;
}

errors::Result<Block> DecodeArmor(std::string_view text) {
  Lines lines(text);
  std::string_view line;
  for (;;) {
    // The BEGIN line.
    for (;;) {
      if (!lines.Next(line)) return errors::Fail(errors::New("EOF"));
      line = Trim(line);
      if (line.size() > kBegin.size() + kDashes.size() && StartsWith(line, kBegin)) break;
    }
    Block b;
    b.type = std::string(line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size()));
    bool headers_done = false, next_block = false;
    while (!headers_done && !next_block) {
      if (!lines.Next(line)) return errors::Fail(errors::New("EOF"));
      line = Trim(line);
      if (line.empty()) {
        headers_done = true;
        break;
      }
      size_t sep = line.find(": ");
      // Not a header: this was no block; look for the next BEGIN line.
      if (sep == std::string_view::npos) {
        next_block = true;
        break;
      }
      b.headers[std::string(line.substr(0, sep))] = std::string(line.substr(sep + 2));
    }
    if (next_block) continue;
    auto body = ReadBody(lines);
    if (!body) return errors::Fail(body.error());
    b.body = std::move(*body);
    return b;
  }
}

std::string ArmorPubKeyBytes(core::BytesView bz, std::string_view algo) {
  Headers h{{"version", "0.0.1"}};
  if (!algo.empty()) h["type"] = std::string(algo);
  return EncodeArmor(kBlockTypePubKey, h, bz);
}

errors::Result<std::pair<core::Bytes, std::string>> UnarmorPubKeyBytes(std::string_view text) {
  auto b = DecodeArmor(text);
  if (!b) return errors::Fail(errors::WithCause("couldn't unarmor bytes: " + b.error().Message(), b.error()));
  if (b->type != kBlockTypePubKey) {
    return errors::Fail(errors::Newf("couldn't unarmor bytes: unrecognized armor type {}, expected: {}",
                                     core::QuoteJSONString(b->type), core::QuoteJSONString(kBlockTypePubKey)));
  }
  auto header = [&](const char* k) -> std::string {
    auto it = b->headers.find(k);
    return it == b->headers.end() ? std::string() : it->second;
  };
  std::string version = header("version");
  if (version.empty()) return errors::Fail(errors::New("header's version field is empty"));
  if (version == "0.0.0") return std::pair<core::Bytes, std::string>(std::move(b->body), kDefaultAlgo);
  if (version != "0.0.1") return errors::Fail(errors::Newf("unrecognized version: {}", version));
  std::string algo = header("type");
  if (algo.empty()) algo = kDefaultAlgo;
  return std::pair<core::Bytes, std::string>(std::move(b->body), std::move(algo));
}

std::string EncryptArmorPrivKey(const keys::PrivKey& priv, std::string_view passphrase, std::string_view algo) {
  return EncryptArmorPrivKeyWith(priv, passphrase, algo, KDFParams{});
}

std::string EncryptArmorPrivKeyWith(const keys::PrivKey& priv, std::string_view passphrase, std::string_view algo,
                                    const KDFParams& kdf) {
  static const int sodium_ready = sodium_init();
  if (sodium_ready < 0) throw errors::Panic(errors::New("libsodium could not be initialised"));
  core::Bytes salt(kSaltSize, '\0');
  randombytes_buf(salt.data(), salt.size());
  bool ok = false;
  core::Bytes key = Argon2Key(passphrase, salt, kdf, &ok);
  if (!ok) throw errors::Panic(errors::New("error generating cypher from key"));
  auto* obj = dynamic_cast<const ::framework::codec::lodex::Object*>(&priv);
  if (obj == nullptr) throw errors::Panic(errors::Newf("private key of type {} has no Lodex form", priv.Type()));
  core::Bytes plain = ::framework::codec::legacy::Cdc().MustMarshal(*obj);
  core::Bytes sealed(plain.size() + crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
  const unsigned char nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
  unsigned long long n = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()), &n,
                                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr,
                                            0, nullptr, nonce, reinterpret_cast<const unsigned char*>(key.data()));
  Wipe(plain);
  Wipe(key);
  sealed.resize(n);
  Headers h{{"kdf", "argon2"}, {"salt", core::HexUpper(salt)}};
  if (!algo.empty()) h["type"] = std::string(algo);
  return EncodeArmor(kBlockTypePrivKey, h, sealed);
}

errors::Result<std::pair<keys::PrivKeyPtr, std::string>> UnarmorDecryptPrivKey(std::string_view text,
                                                                               std::string_view passphrase) {
  return UnarmorDecryptPrivKeyWith(text, passphrase, KDFParams{});
}

errors::Result<std::pair<keys::PrivKeyPtr, std::string>> UnarmorDecryptPrivKeyWith(std::string_view text,
                                                                                   std::string_view passphrase,
                                                                                   const KDFParams& kdf) {
  auto b = DecodeArmor(text);
  if (!b) return errors::Fail(b.error());
  if (b->type != kBlockTypePrivKey) return errors::Fail(errors::Newf("unrecognized armor type: {}", b->type));
  auto header = [&](const char* k) -> std::string {
    auto it = b->headers.find(k);
    return it == b->headers.end() ? std::string() : it->second;
  };
  std::string kdf_name = header("kdf");
  if (kdf_name != "bcrypt" && kdf_name != "argon2") return errors::Fail(errors::Newf("unrecognized KDF type: {}", kdf_name));
  std::string salt_hex = header("salt");
  if (salt_hex.empty()) return errors::Fail(errors::New("missing salt bytes"));
  auto salt = core::DecodeHex(salt_hex);
  if (!salt) return errors::Fail(errors::Newf("error decoding salt: {}", salt.error().Message()));
  auto key = DecryptPrivKey(*salt, b->body, passphrase, kdf_name, kdf);
  if (!key) return errors::Fail(key.error());
  std::string algo = header("type");
  if (algo.empty()) algo = kDefaultAlgo;
  return std::pair<keys::PrivKeyPtr, std::string>(std::move(*key), std::move(algo));
}

const errors::Error& ErrCiphertextDecrypt() {
  static const errors::Error e = errors::New("ciphertext decryption failed");
  return e;
}

errors::Result<core::Bytes> DecryptSymmetric(core::BytesView ciphertext, core::BytesView secret) {
  if (secret.size() != crypto_secretbox_KEYBYTES)
    throw errors::Panic(errors::Newf("Secret must be 32 bytes long, got len {}", secret.size()));
  constexpr size_t kNonce = crypto_secretbox_NONCEBYTES;
  if (ciphertext.size() <= kNonce + crypto_secretbox_MACBYTES) return errors::Fail(errors::New("ciphertext is too short"));
  core::Bytes plain(ciphertext.size() - kNonce - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 reinterpret_cast<const unsigned char*>(ciphertext.data()) + kNonce,
                                 ciphertext.size() - kNonce, reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                 reinterpret_cast<const unsigned char*>(secret.data())) != 0) {
    return errors::Fail(ErrCiphertextDecrypt());
  }
  return plain;
}

}  // namespace framework::crypto::armor
