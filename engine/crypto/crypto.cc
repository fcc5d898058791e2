#include "engine/crypto/crypto.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <openssl/sha.h>

#include "framework/errors/panic.h"

namespace engine::crypto {

using framework::core::Bytes;
using framework::core::BytesView;

Bytes Sha256(BytesView data) {
  Bytes out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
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
      if (errno == EINTR) continue;
      throw framework::errors::Panic(fmt::format("crypto/rand: getrandom failed: {}", std::strerror(errno)));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

Bytes CRandBytes(size_t n) {
  Bytes out(n, '\0');
  CRandFill(out.data(), n);
  return out;
}

std::string CRandHex(size_t digits) { return framework::core::HexLower(CRandBytes(digits / 2)); }

}  // namespace engine::crypto
