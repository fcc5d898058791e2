/*
 * Seals and opens text under a passphrase in the five-part compact JWE form. A random content key
 * encrypts the payload with AES-256-GCM, and that key is itself wrapped under one derived from the
 * passphrase by PBKDF2. Decryption walks the same path backwards, taking salt and iteration count
 * from the header, so it checks every size and range before using them. The encoded header is
 * authenticated along with the payload in both directions.
 */
#include "framework/crypto/keyring/jwe.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"

namespace framework::crypto::keyring {
namespace {

constexpr int kMaxIterations = 10'000'000;  // refuse headers that would stall us

// Base64 in the URL alphabet without padding, as JWE requires. The header, its p2s value and the
// four other parts all pass through here.
std::string B64URL(std::string_view b) {
  std::string s = core::Base64Encode(b);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}
errors::Result<std::string> UnB64URL(std::string_view t) {
  std::string s(t);
  for (char& c : s) {
    // The standard alphabet and padding are refused, because the translation below would otherwise
    // accept a second spelling of the same bytes.
    if (c == '+' || c == '/' || c == '=') return errors::Fail(errors::New("illegal base64url data"));
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (s.size() % 4) s += '=';
  return core::Base64Decode(s);
}

// Derives the 16-byte key that wraps the content key. The PBKDF2 salt is the algorithm name, a
// zero byte and then p2s, so both directions must build it identically.
std::string Kek(std::string_view pass, std::string_view p2s, int count) {
  std::string salt = "PBES2-HS256+A128KW";
  // Pushed separately because appending a string literal stops at its terminator and would lose
  // the zero byte.
  salt.push_back('\0');
  salt += p2s;
  std::string kek(16, '\0');
  PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), reinterpret_cast<const uint8_t*>(salt.data()),
                    static_cast<int>(salt.size()), count, EVP_sha256(), 16, reinterpret_cast<uint8_t*>(kek.data()));
  return kek;
}

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES key wrap (RFC 3394) of `in` under `kek`, or its unwrap.
errors::Result<std::string> Wrap(std::string_view kek, std::string_view in, bool wrap) {
  CtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // EVP rejects key-wrap ciphers on a context that lacks this flag.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Wrapping adds 8 bytes (32 become 40) and unwrapping removes them; the buffer leaves room for
  // either and is cut to the real length at the end.
  std::string out(in.size() + 16, '\0');
  int n = 0, m = 0;
  auto k = reinterpret_cast<const uint8_t*>(kek.data());
  // The null IV selects the standard's default check value. Unwrapping verifies it, which is how a
  // wrong passphrase is noticed before any payload is touched.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_wrap(), nullptr, k, nullptr, wrap ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<uint8_t*>(out.data()), &n, reinterpret_cast<const uint8_t*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(out.data()) + n, &m) != 1)
    return errors::Fail(errors::New("aes key unwrap failed: wrong passphrase or damaged entry"));
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace

errors::Result<std::string> JWEEncrypt(std::string_view payload, std::string_view passphrase, std::string_view created,
                                       int iterations) {
  // Salt, content key and IV are drawn afresh for each call, so sealing the same payload twice
  // gives different text.
  std::string p2s(16, '\0'), cek(32, '\0'), iv(12, '\0');
  if (RAND_bytes(reinterpret_cast<uint8_t*>(p2s.data()), 16) != 1 ||
      RAND_bytes(reinterpret_cast<uint8_t*>(cek.data()), 32) != 1 ||
      RAND_bytes(reinterpret_cast<uint8_t*>(iv.data()), 12) != 1)
    return errors::Fail(errors::New("reading random bytes failed"));
  std::string header = "{\"alg\":\"PBES2-HS256+A128KW\",\"created\":";
  core::AppendJSONString(header, created);
  header += ",\"enc\":\"A256GCM\",\"p2c\":" + std::to_string(iterations) + ",\"p2s\":\"" + B64URL(p2s) + "\"}";
  // The encoded header serves both as the first part of the result and as GCM's additional data,
  // so the two must be the same bytes.
  std::string aad = B64URL(header);
  std::string kek = Kek(passphrase, p2s, iterations);
  auto wrapped = Wrap(kek, cek, true);
  // Wiped before the result is looked at, so that the failure path leaves no copy either.
  OPENSSL_cleanse(kek.data(), kek.size());
  if (!wrapped) return errors::Fail(wrapped.error());

  CtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string ct(payload.size(), '\0'), tag(16, '\0');
  int n = 0, m = 0;
  // The order matters: choose the cipher, set the IV length, then supply key and IV. The first
  // update has no output buffer and feeds only the header; the tag can be read only after the
  // final step.
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const uint8_t*>(cek.data()),
                               reinterpret_cast<const uint8_t*>(iv.data())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const uint8_t*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(ct.data()), &n,
                              reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int>(payload.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(ct.data()) + n, &m) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  OPENSSL_cleanse(cek.data(), cek.size());
  if (!ok) return errors::Fail(errors::New("A256GCM encryption failed"));
  return aad + "." + B64URL(*wrapped) + "." + B64URL(iv) + "." + B64URL(ct) + "." + B64URL(tag);
}

errors::Result<std::string> JWEDecrypt(std::string_view jwe, std::string_view passphrase) {
  std::vector<std::string_view> parts;
  // Empty parts are kept, so "a..b" counts as three and the check for five below is exact.
  for (size_t start = 0;;) {
    size_t p = jwe.find('.', start);
    parts.push_back(jwe.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  if (parts.size() != 5) return errors::Fail(errors::New("not a JWE compact serialization"));
  // Decoded parts by position: 0 header, 1 wrapped key, 2 IV, 3 ciphertext, 4 tag.
  std::vector<std::string> raw;
  for (auto p : parts) {
    auto d = UnB64URL(p);
    if (!d) return errors::Fail(errors::New("not a JWE compact serialization"));
    raw.push_back(std::move(*d));
  }
  auto h = core::ParseJSON(raw[0]);
  if (!h || !h->IsObject()) return errors::Fail(errors::New("JWE header is not a JSON object"));
  const core::JSONValue *alg = h->Find("alg"), *enc = h->Find("enc"), *p2c = h->Find("p2c"), *p2s = h->Find("p2s");
  if (!alg || alg->text != "PBES2-HS256+A128KW" || !enc || enc->text != "A256GCM")
    return errors::Fail(errors::New("unsupported JWE algorithms"));
  if (!p2c || p2c->kind != core::JSONValue::Kind::kNumber || !p2s || p2s->kind != core::JSONValue::Kind::kString)
    return errors::Fail(errors::New("JWE header lacks p2c or p2s"));
  int count = 0;
  for (char c : p2c->text) {
    // Checking count before it grows keeps the arithmetic within int: at most 10,000,000 * 10 + 9.
    // Signs, fractions and exponents are refused as non-digits. For "10000001" the loop finishes
    // and the check after it refuses the value.
    if (c < '0' || c > '9' || count > kMaxIterations) return errors::Fail(errors::New("invalid JWE p2c"));
    count = count * 10 + (c - '0');
  }
  if (count < 1 || count > kMaxIterations) return errors::Fail(errors::New("invalid JWE p2c"));
  auto salt = UnB64URL(p2s->text);
  if (!salt) return errors::Fail(errors::New("invalid JWE p2s"));
  // The cipher calls below read exactly 12 and 16 bytes from these buffers, whatever their real
  // length.
  if (raw[2].size() != 12 || raw[4].size() != 16) return errors::Fail(errors::New("invalid JWE iv or tag"));
  std::string kek = Kek(passphrase, *salt, count);
  auto cek = Wrap(kek, raw[1], false);
  OPENSSL_cleanse(kek.data(), kek.size());
  if (!cek) return errors::Fail(cek.error());
  // A wrap can be valid and still carry a key of another length, while AES-256 reads 32 bytes.
  if (cek->size() != 32) return errors::Fail(errors::New("invalid JWE content key"));

  CtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string pt(raw[3].size(), '\0');
  int n = 0, m = 0;
  // The additional data is the header part as received, not a re-encoding, so any change to its
  // text fails the tag. The tag has to be set before the final call, which compares it.
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const uint8_t*>(cek->data()),
                               reinterpret_cast<const uint8_t*>(raw[2].data())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const uint8_t*>(parts[0].data()),
                              static_cast<int>(parts[0].size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(pt.data()), &n,
                              reinterpret_cast<const uint8_t*>(raw[3].data()), static_cast<int>(raw[3].size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, raw[4].data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(pt.data()) + n, &m) == 1;
  OPENSSL_cleanse(cek->data(), cek->size());
  if (!ok) {
    // GCM yields plaintext before the tag is checked, so on failure this buffer holds
    // unauthenticated data and is wiped, not returned.
    OPENSSL_cleanse(pt.data(), pt.size());
    return errors::Fail(errors::New("A256GCM decryption failed: damaged entry"));
  }
  return pt;
}

}  // namespace framework::crypto::keyring
