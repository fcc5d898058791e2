/*
 * Runs the Keccak sponge by XORing input into a 200-byte state and copying output back out of it,
 * with nettle doing the permutation. Absorb, Finish and Squeeze share one offset into the current
 * block; the first Squeeze pads the input and switches the sponge to output until Reset. The
 * one-shot functions drive a local sponge through that sequence.
 */
#include "engine/crypto/keccak/keccak.h"

#include <nettle/sha3.h>

#include <bit>
#include <cstring>

#include <openssl/crypto.h>

#include "framework/errors/panic.h"

namespace engine::crypto::keccak {

static_assert(std::endian::native == std::endian::little,
              "lanes are loaded as little-endian words");
// permute casts the 25 lanes to nettle's struct, so both must have the same size.
static_assert(sizeof(sha3_state) == 25 * sizeof(uint64_t));

namespace {

inline void permute(uint64_t* a) { nettle_sha3_permute(reinterpret_cast<sha3_state*>(a)); }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

void KeccakF1600(uint64_t state[25]) { permute(state); }

Sponge::Sponge(size_t rate, uint8_t domain) : rate_(rate), pos_(0), domain_(domain), squeezing_(false) {
  // Absorb XORs whole 8-byte lanes and would loop forever on a rate of 0; a rate below 200 leaves
  // part of the state out of reach of input.
  if (rate == 0 || rate % 8 != 0 || rate >= 200) throw framework::errors::Panic("keccak: invalid rate");
  std::memset(a_, 0, sizeof(a_));
}

Sponge::~Sponge() { OPENSSL_cleanse(a_, sizeof(a_)); }

void Sponge::Reset() {
  std::memset(a_, 0, sizeof(a_));
  pos_ = 0;
  squeezing_ = false;
}

void Sponge::Absorb(const uint8_t* data, size_t len) {
  if (squeezing_) throw framework::errors::Panic("keccak: absorb after squeeze");
  uint8_t* bytes = reinterpret_cast<uint8_t*>(a_);
  // Fill a partial block byte by byte.
  if (pos_ != 0) {
    while (len > 0 && pos_ < rate_) {
      bytes[pos_++] ^= *data++;
      --len;
    }
    if (pos_ < rate_) return;
    permute(a_);
    pos_ = 0;
  }
  // Whole blocks: one word per lane.
  const size_t lanes = rate_ / 8;
  while (len >= rate_) {
    for (size_t i = 0; i < lanes; ++i) a_[i] ^= load64(data + 8 * i);
    permute(a_);
    data += rate_;
    len -= rate_;
  }
  // Fewer than rate_ bytes remain, so pos_ stays below rate_ between calls, which Finish needs to
  // place its domain byte.
  for (size_t i = 0; i < len; ++i) bytes[i] ^= data[i];
  pos_ = len;
}

void Sponge::Finish() {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(a_);
  // With pos_ at rate_ - 1 both XORs hit the same byte: domain 0x01 then contributes 0x81.
  bytes[pos_] ^= domain_;
  bytes[rate_ - 1] ^= 0x80;
  permute(a_);
  pos_ = 0;
  squeezing_ = true;
}

void Sponge::Squeeze(uint8_t* out, size_t len) {
  if (!squeezing_) Finish();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(a_);
  while (len > 0) {
    // The next block is computed only when more output is wanted: 200 bytes at rate 136 take 136,
    // one permutation, then 64.
    if (pos_ == rate_) {
      permute(a_);
      pos_ = 0;
    }
    size_t n = rate_ - pos_;
    if (n > len) n = len;
    std::memcpy(out, bytes + pos_, n);
    out += n;
    pos_ += n;
    len -= n;
  }
}

std::array<uint8_t, kKeccak256Size> Keccak256Sum(BytesView data) {
  std::array<uint8_t, kKeccak256Size> out;
  Keccak256 h;
  h.Update(data);
  h.Final(out.data());
  return out;
}

Bytes Keccak256Bytes(BytesView data) {
  auto d = Keccak256Sum(data);
  return Bytes(reinterpret_cast<const char*>(d.data()), d.size());
}

Bytes Shake128Sum(BytesView data, size_t out_len) {
  Shake128 s;
  s.Absorb(data);
  Bytes out(out_len, '\0');
  s.Squeeze(reinterpret_cast<uint8_t*>(out.data()), out_len);
  return out;
}

Bytes Shake256Sum(BytesView data, size_t out_len) {
  Shake256 s;
  s.Absorb(data);
  Bytes out(out_len, '\0');
  s.Squeeze(reinterpret_cast<uint8_t*>(out.data()), out_len);
  return out;
}

}  // namespace engine::crypto::keccak
