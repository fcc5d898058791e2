#include "framework/x/auth/signing/sig_cache.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include "framework/errors/panic.h"

namespace framework::x::auth::signing {

namespace {

// Each part is length-prefixed so that no two different tuples hash the
// same bytes.
void update(EVP_MD_CTX* ctx, const void* data, size_t n) {
  const uint64_t len = n;
  unsigned char prefix[8];
  for (int i = 0; i < 8; ++i) prefix[i] = static_cast<unsigned char>(len >> (8 * i));
  if (EVP_DigestUpdate(ctx, prefix, sizeof prefix) != 1 || EVP_DigestUpdate(ctx, data, n) != 1) {
    throw errors::Panic("sha256 update failed");
  }
}

}  // namespace

SigCache::SigCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

size_t SigCache::DigestHash::operator()(const Digest& d) const {
  size_t h;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

SigCache::Digest SigCache::DigestOf(const ::framework::types::PubKey& key, core::BytesView msg, core::BytesView sig) {
  struct Ctx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(p); }
  };
  thread_local Ctx ctx;
  if (ctx.p == nullptr || EVP_DigestInit_ex(ctx.p, EVP_sha256(), nullptr) != 1) {
    throw errors::Panic("sha256 init failed");
  }
  // The dynamic class decides how the bytes are read; the type name is
  // what the key says it is.
  const char* cls = typeid(key).name();
  update(ctx.p, cls, std::strlen(cls));
  const std::string type = key.Type();
  update(ctx.p, type.data(), type.size());
  const core::Bytes bytes = key.Bytes();
  update(ctx.p, bytes.data(), bytes.size());
  update(ctx.p, msg.data(), msg.size());
  update(ctx.p, sig.data(), sig.size());
  Digest d;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.p, d.data(), &len) != 1 || len != d.size()) throw errors::Panic("sha256 final failed");
  return d;
}

bool SigCache::contains(const Digest& d) const {
  std::lock_guard l(mu_);
  return set_.contains(d);
}

void SigCache::add(const Digest& d) {
  std::lock_guard l(mu_);
  if (!set_.insert(d).second) return;
  order_.push_back(d);
  while (order_.size() > capacity_) {
    set_.erase(order_.front());
    order_.pop_front();
  }
}

bool SigCache::Verify(const ::framework::types::PubKey& key, core::BytesView msg, core::BytesView sig) {
  // A key with no byte form cannot be told from another of its class.
  if (key.Bytes().empty()) {
    verifications_.fetch_add(1);
    return key.VerifySignature(msg, sig);
  }
  const Digest d = DigestOf(key, msg, sig);
  if (contains(d)) return true;
  verifications_.fetch_add(1);
  if (!key.VerifySignature(msg, sig)) return false;
  add(d);
  return true;
}

size_t SigCache::Size() const {
  std::lock_guard l(mu_);
  return set_.size();
}

}  // namespace framework::x::auth::signing
