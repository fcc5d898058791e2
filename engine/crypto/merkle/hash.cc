#include "engine/crypto/merkle/hash.h"

#include <openssl/evp.h>

#include <bit>
#include <cstring>
#include <new>

#include "framework/errors/panic.h"

namespace engine::crypto::merkle {
namespace {

constexpr unsigned char kLeafPrefix = 0x00;
constexpr unsigned char kInnerPrefix = 0x01;

// Fetched once: EVP_sha256() makes every init look the digest up again by
// name under a lock, which costs more than hashing a tree node.
const EVP_MD* Sha256() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

Hasher::Hasher() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

Bytes Hasher::Sum(unsigned char prefix, BytesView a, BytesView b) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 over memory cannot fail short of a broken library.
  if (EVP_DigestInit_ex(ctx_, Sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx_, &prefix, 1) != 1 ||
      EVP_DigestUpdate(ctx_, a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx_, b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx_, out, &len) != 1 || len != kHashSize) {
    throw framework::errors::Panic("sha256 failed");
  }
  return Bytes(reinterpret_cast<const char*>(out), len);
}

void Hasher::Digest(const unsigned char* in, size_t n, char* out) {
  unsigned int len = 0;
  if (EVP_DigestInit_ex(ctx_, Sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx_, in, n) != 1 ||
      EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(out), &len) != 1 || len != kHashSize) {
    throw framework::errors::Panic("sha256 failed");
  }
}

void Hasher::LeafTo(BytesView item, char* out) {
  // Small items (hashes, encoded records) are hashed from one buffer with
  // their prefix: one update instead of two.
  constexpr size_t kSmall = 256;
  if (item.size() <= kSmall) {
    unsigned char buf[1 + kSmall];
    buf[0] = kLeafPrefix;
    std::memcpy(buf + 1, item.data(), item.size());
    Digest(buf, 1 + item.size(), out);
    return;
  }
  const Bytes h = Sum(kLeafPrefix, item, {});
  std::memcpy(out, h.data(), kHashSize);
}

void Hasher::InnerTo(const char* left, const char* right, char* out) {
  unsigned char buf[1 + 2 * kHashSize];
  buf[0] = kInnerPrefix;
  std::memcpy(buf + 1, left, kHashSize);
  std::memcpy(buf + 1 + kHashSize, right, kHashSize);
  Digest(buf, sizeof buf, out);
}

Bytes Hasher::Leaf(BytesView item) { return Sum(kLeafPrefix, item, {}); }

Bytes Hasher::Inner(BytesView left, BytesView right) { return Sum(kInnerPrefix, left, right); }

Bytes leafHash(BytesView item) { return Hasher().Leaf(item); }

Bytes innerHash(BytesView left, BytesView right) { return Hasher().Inner(left, right); }

Bytes emptyHash() {
  // e3b0c442 98fc1c14 9afbf4c8 996fb924 27ae41e4 649b934c a495991b 7852b855
  static const Bytes kEmpty = [] {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest("", 0, out, &len, EVP_sha256(), nullptr) != 1) throw framework::errors::Panic("sha256 failed");
    return Bytes(reinterpret_cast<const char*>(out), len);
  }();
  return kEmpty;
}

int64_t getSplitPoint(int64_t n) {
  if (n < 2) throw framework::errors::Panic("trying to split a tree with size < 2");
  const auto m = static_cast<uint64_t>(n - 1);
  return static_cast<int64_t>(uint64_t{1} << (std::bit_width(m) - 1));
}

}  // namespace engine::crypto::merkle
