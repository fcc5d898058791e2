/*
 * Supplies the shared libsecp256k1 context and the byte-wise arithmetic modulo N that the key code
 * builds on. One subtraction, sub256, serves reduction, range check and high-s check: its borrow
 * tells which operand is larger, with no branch on the data. ParsePointError works apart from
 * these and turns a failed point parse into a text.
 */
#include "engine/crypto/secp256k1/curve.h"

#include <secp256k1.h>

#include <cstring>

#include <openssl/crypto.h>

#include "engine/crypto/crypto.h"
#include "framework/errors/panic.h"

namespace engine::crypto::secp256k1 {
namespace {

// N, big-endian.
constexpr uint8_t kN[kScalarSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                     0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
// N / 2, rounded down.
constexpr uint8_t kHalfN[kScalarSize] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4,
                                         0x50, 0x1D, 0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};

// Randomising changes the context, so it happens here, before any other thread can see the
// pointer; afterwards it is handed out as const.
secp256k1_context* makeContext() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (ctx == nullptr) throw framework::errors::Panic("secp256k1: cannot create context");
  // Blinding of the signing and key-generation multiplications.
  unsigned char seed[32];
  CRandFill(seed, sizeof(seed));
  if (!secp256k1_context_randomize(ctx, seed)) throw framework::errors::Panic("secp256k1: cannot randomise context");
  OPENSSL_cleanse(seed, sizeof(seed));
  return ctx;
}

// a - b over 256 bits into out; the borrow out (1 when a < b).
uint32_t sub256(const uint8_t a[kScalarSize], const uint8_t b[kScalarSize], uint8_t out[kScalarSize]) {
  uint32_t borrow = 0;
  // Starts at the last byte, the least significant, so that the borrow moves towards the top.
  for (int i = kScalarSize - 1; i >= 0; --i) {
    uint32_t d = static_cast<uint32_t>(a[i]) - b[i] - borrow;
    out[i] = static_cast<uint8_t>(d);
    // The subtraction wraps in 32 bits, so bit 8 is set exactly when it went below zero: 0 - 1
    // gives 0xFFFFFFFF, byte 0xFF and borrow 1, while 5 - 3 gives 2 and borrow 0.
    borrow = (d >> 8) & 1;
  }
  return borrow;
}

}  // namespace

const secp256k1_context* Context() {
  static const secp256k1_context* ctx = makeContext();
  return ctx;
}

void ReduceModN(const uint8_t in[kScalarSize], uint8_t out[kScalarSize]) {
  uint8_t diff[kScalarSize];
  uint32_t below = sub256(in, kN, diff);  // 1 when in < N: keep in
  // Negating 1 gives the mask 0xFF and negating 0 gives 0x00, so the loop picks in or diff without
  // a branch. For in = N + 4 there is no borrow and out becomes 4.
  uint8_t keep = static_cast<uint8_t>(-below);
  for (size_t i = 0; i < kScalarSize; ++i) out[i] = static_cast<uint8_t>((in[i] & keep) | (diff[i] & ~keep));
  OPENSSL_cleanse(diff, sizeof(diff));
}

bool InRange(const uint8_t k[kScalarSize]) {
  uint8_t diff[kScalarSize];
  uint32_t below = sub256(k, kN, diff);
  OPENSSL_cleanse(diff, sizeof(diff));
  uint8_t any = 0;
  for (size_t i = 0; i < kScalarSize; ++i) any |= k[i];
  // Turns the OR of all bytes into 0 or 1 without a branch: 0 gives 0xFF >> 8 = 0, and 1 gives
  // 0x100 >> 8 = 1.
  uint32_t nonzero = (static_cast<uint32_t>(any) + 0xFF) >> 8;
  return (below & nonzero) != 0;
}

bool IsHighS(const uint8_t s[kScalarSize]) {
  uint8_t diff[kScalarSize];
  // N/2 itself causes no borrow and so counts as low.
  return sub256(kHalfN, s, diff) != 0;  // N/2 < s
}

bool IsZero(const uint8_t k[kScalarSize]) {
  uint8_t any = 0;
  for (size_t i = 0; i < kScalarSize; ++i) any |= k[i];
  return any == 0;
}

framework::errors::Error ParsePointError(framework::core::BytesView key, bool compressed_only) {
  // Must come first, since the prefix is read from key[0].
  if (key.empty()) return framework::errors::New("malformed public key: empty");
  const auto prefix = static_cast<uint8_t>(key[0]);
  // Prefixes 2 and 3 call for 33 bytes and any other for 65, so an unknown prefix on 65 bytes is
  // left for the library to refuse.
  const bool compressed = prefix == 2 || prefix == 3;
  if (compressed_only && !compressed)
    return framework::errors::Newf("unsupported format: {}", prefix);
  if (key.size() != (compressed ? kCompressedSize : kUncompressedSize))
    return framework::errors::Newf("malformed public key: invalid length: {}", key.size());
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_parse(Context(), &pk, reinterpret_cast<const unsigned char*>(key.data()), key.size()))
    return framework::errors::New("invalid public key: the point is not on the secp256k1 curve");
  return framework::errors::Error();
}

}  // namespace engine::crypto::secp256k1
