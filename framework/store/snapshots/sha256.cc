/*
 * Wraps an OpenSSL digest context so that data can be hashed piece by piece, with the digest
 * readable at any point. An OpenSSL failure becomes a Panic exception.
 */
#include "framework/store/snapshots/sha256.h"

#include <openssl/evp.h>

#include "framework/errors/panic.h"

namespace framework::store::snapshots {

namespace {
EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw errors::Panic("sha256: out of memory");
  Reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(Ctx(ctx_)); }

void Sha256::Reset() {
  if (EVP_DigestInit_ex(Ctx(ctx_), EVP_sha256(), nullptr) != 1) throw errors::Panic("sha256: init failed");
}

void Sha256::Update(core::BytesView data) {
  if (EVP_DigestUpdate(Ctx(ctx_), data.data(), data.size()) != 1) throw errors::Panic("sha256: update failed");
}

// Finalizes a copy, because EVP_DigestFinal_ex ends the context it is given and later Update calls
// on ctx_ must still work. The copy is freed before the throw.
core::Bytes Sha256::Sum() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, Ctx(ctx_)) == 1 && EVP_DigestFinal_ex(copy, out, &len) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) throw errors::Panic("sha256: final failed");
  return core::Bytes(reinterpret_cast<const char*>(out), len);
}

core::Bytes Sha256Sum(core::BytesView data) {
  Sha256 h;
  h.Update(data);
  return h.Sum();
}

}  // namespace framework::store::snapshots
