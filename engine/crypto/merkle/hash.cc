#include "engine/crypto/merkle/hash.h"

// The direct SHA-256 calls: a tree hashes thousands of inputs of a few
// dozen bytes, and the digest interface's per-hash set-up (provider
// dispatch, a context allocated and wiped per init) costs about as much as
// hashing one of them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <bit>
#include <cstring>

#include "framework/errors/panic.h"

namespace engine::crypto::merkle {
namespace {

constexpr unsigned char kLeafPrefix = 0x00;
constexpr unsigned char kInnerPrefix = 0x01;

}  // namespace

Hasher::Hasher() : ctx_(new SHA256_CTX) {}

Hasher::~Hasher() { delete ctx_; }

Bytes Hasher::Sum(unsigned char prefix, BytesView a, BytesView b) {
  unsigned char out[kHashSize];
  // SHA-256 over memory cannot fail short of a broken library.
  if (SHA256_Init(ctx_) != 1 || SHA256_Update(ctx_, &prefix, 1) != 1 || SHA256_Update(ctx_, a.data(), a.size()) != 1 ||
      SHA256_Update(ctx_, b.data(), b.size()) != 1 || SHA256_Final(out, ctx_) != 1) {
    throw framework::errors::Panic("sha256 failed");
  }
  return Bytes(reinterpret_cast<const char*>(out), kHashSize);
}

void Hasher::Digest(const unsigned char* in, size_t n, char* out) {
  if (SHA256_Init(ctx_) != 1 || SHA256_Update(ctx_, in, n) != 1 ||
      SHA256_Final(reinterpret_cast<unsigned char*>(out), ctx_) != 1) {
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
