// The Keccak sponge over the Keccak-f[1600] permutation, with the three
// instances the engine needs:
//
//   Keccak256   rate 136, domain byte 0x01, 32-byte digest (the original
//               Keccak submission; differs from SHA3-256 only in that byte)
//   Shake128    rate 168, domain byte 0x1F, output of any length
//   Shake256    rate 136, domain byte 0x1F, output of any length
//
// A Sponge absorbs any number of pieces, then squeezes output incrementally:
// Squeeze(n) twice gives the same bytes as one Squeeze of the sum, which the
// rejection samplers of ML-DSA rely on. Absorbing after the first squeeze is a
// contract breach (it aborts). A Sponge belongs to one thread at a time; the
// destructor wipes the state, since it may have absorbed secrets.
#ifndef ENGINE_CRYPTO_KECCAK_KECCAK_H_
#define ENGINE_CRYPTO_KECCAK_KECCAK_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/core/bytes.h"

namespace engine::crypto::keccak {

using framework::core::Bytes;
using framework::core::BytesView;

inline constexpr size_t kKeccak256Size = 32;
inline constexpr size_t kRate128 = 168;
inline constexpr size_t kRate256 = 136;

// The Keccak-f[1600] permutation in place: 25 lanes, lane (x, y) at index
// x + 5y, each read as a little-endian word of the 200-byte state. For
// constructions other than the sponge (the Merlin transcript's STROBE).
void KeccakF1600(uint64_t state[25]);

class Sponge {
 public:
  // `rate` in bytes (a multiple of 8 below 200); `domain` is the padding's
  // first byte.
  Sponge(size_t rate, uint8_t domain);
  ~Sponge();
  Sponge(const Sponge&) = default;
  Sponge& operator=(const Sponge&) = default;

  void Absorb(const uint8_t* data, size_t len);
  void Absorb(BytesView data) { Absorb(reinterpret_cast<const uint8_t*>(data.data()), data.size()); }
  // Writes the next `len` output bytes.
  void Squeeze(uint8_t* out, size_t len);
  // Back to the empty state with the same rate and domain.
  void Reset();

 private:
  void Finish();

  uint64_t a_[25];
  size_t rate_;
  size_t pos_;  // bytes absorbed into, or squeezed from, the current block
  uint8_t domain_;
  bool squeezing_;
};

class Keccak256 {
 public:
  Keccak256() : s_(kRate256, 0x01) {}
  void Update(BytesView data) { s_.Absorb(data); }
  void Update(const uint8_t* data, size_t len) { s_.Absorb(data, len); }
  // The digest; the object is spent afterwards (Reset to reuse).
  void Final(uint8_t out[kKeccak256Size]) { s_.Squeeze(out, kKeccak256Size); }
  void Reset() { s_.Reset(); }

 private:
  Sponge s_;
};

class Shake128 : public Sponge {
 public:
  Shake128() : Sponge(kRate128, 0x1F) {}
};

class Shake256 : public Sponge {
 public:
  Shake256() : Sponge(kRate256, 0x1F) {}
};

// One-shot forms.
std::array<uint8_t, kKeccak256Size> Keccak256Sum(BytesView data);
Bytes Keccak256Bytes(BytesView data);
Bytes Shake128Sum(BytesView data, size_t out_len);
Bytes Shake256Sum(BytesView data, size_t out_len);

}  // namespace engine::crypto::keccak

#endif  // ENGINE_CRYPTO_KECCAK_KECCAK_H_
