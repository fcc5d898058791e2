/*
 * Implements the shared helpers on OpenSSL and the Linux getrandom call. Addresses are cut from
 * the SHA-256 digest, and both random helpers that return a value draw on CRandFill. Failures of
 * the digest or the random source throw a Panic, while bad key input comes back as a failed
 * Result.
 */
#include "engine/crypto/crypto.h"
#include "engine/crypto/checked.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "engine/libs/json/json.h"
#include "framework/core/base64.h"
#include "framework/core/json_value.h"

#include "framework/errors/panic.h"

namespace engine::crypto {

using framework::core::Bytes;
using framework::core::BytesView;

namespace {

// Fetched once: the one-shot SHA256() looks the digest up by name on every
// call, which costs more than hashing a small message.
const EVP_MD* Sha256MD() {
  // A function-local static is initialised once even when threads race here. If the fetch fails,
  // the built-in EVP_sha256() serves instead.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

Bytes Sha256(BytesView data) {
  Bytes out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, Sha256MD(), nullptr) !=
          1 ||
      len != SHA256_DIGEST_LENGTH) {
    throw framework::errors::Panic("sha256 failed");
  }
  return out;
}

framework::errors::Result<PubKeyPtr> CheckedPubKey(const PrivKey& key) {
  // Address() is called only for the Panic it may throw, and its result is dropped. Other
  // exception types pass through.
  try {
    auto pub = key.PubKey();
    if (pub == nullptr) return framework::errors::Fail(framework::errors::New("private key has no public key"));
    (void)pub->Address();
    return pub;
  } catch (const framework::errors::Panic& p) {
    return framework::errors::Fail(framework::errors::New(p.text()));
  }
}

void Wipe(Bytes& b) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
  // freed. The length stays the same.
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

std::string KeyBytesToJSON(BytesView b) {
  // Empty bytes become null, which KeyBytesFromJSON turns back into empty bytes; "abc" becomes
  // "YWJj" in quotes.
  if (b.empty()) return "null";
  std::string out = "\"";
  framework::core::AppendBase64(out, b);
  out += '"';
  return out;
}

framework::errors::Result<Bytes> KeyBytesFromJSON(std::string_view raw) {
  auto tree = framework::core::ParseJSON(raw);
  if (!tree) return framework::errors::Fail(tree.error());
  if (tree->kind == framework::core::JSONValue::Kind::kNull) return Bytes();
  auto b = engine::libs::json::internal::DecodeBase64String(*tree);
  // Runs whether or not decoding succeeded, so a refused string is wiped too.
  Wipe(tree->text);
  Wipe(tree->raw);
  return b;
}

crypto::Address AddressHash(BytesView data) {
  Bytes h = Sha256(data);
  h.resize(kAddressSize);
  return crypto::Address(std::move(h));
}

void CRandFill(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // getrandom blocks only until the kernel pool is first seeded; short
    // reads happen past 256 bytes or on a signal, so loop.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      // Nothing was written, so p and n still describe the same remainder for the retry.
      if (errno == EINTR) continue;
      throw framework::errors::Panic(fmt::format("crypto/rand: getrandom failed: {}", std::strerror(errno)));
    }
    // If 600 bytes are asked for and 256 arrive, the next round requests the remaining 344.
    p += got;
    n -= static_cast<size_t>(got);
  }
}

Bytes CRandBytes(size_t n) {
  Bytes out(n, '\0');
  CRandFill(out.data(), n);
  return out;
}

// For example, 7 digits give 3 bytes and so 6 characters; 1 digit gives an empty string.
std::string CRandHex(size_t digits) { return framework::core::HexLower(CRandBytes(digits / 2)); }

}  // namespace engine::crypto
