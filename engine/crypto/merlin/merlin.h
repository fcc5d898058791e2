// A Merlin transcript: a running hash of labelled messages from which
// labelled challenge bytes are drawn, over the STROBE-128 subset Merlin uses
// (meta-AD, AD and PRF operations on Keccak-f[1600], rate 166 bytes).
//
// Each extraction depends on the protocol label and on every message and
// extraction before it, in order. A transcript belongs to one thread at a
// time; its state may hold secrets (a key-exchange secret is appended to it),
// so the destructor wipes it.
#ifndef ENGINE_CRYPTO_MERLIN_MERLIN_H_
#define ENGINE_CRYPTO_MERLIN_MERLIN_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/core/bytes.h"

namespace engine::crypto::merlin {

class Transcript {
 public:
  // A transcript of the protocol named `app_label`.
  explicit Transcript(std::string_view app_label);
  ~Transcript();
  Transcript(const Transcript&) = default;
  Transcript& operator=(const Transcript&) = default;

  void AppendMessage(std::string_view label, framework::core::BytesView message);
  // Writes `n` challenge bytes (n below 2^32) to `out`.
  void ExtractBytes(std::string_view label, uint8_t* out, size_t n);
  framework::core::Bytes ExtractBytes(std::string_view label, size_t n);

 private:
  void BeginOp(uint8_t flags, bool more);
  void Absorb(const uint8_t* data, size_t n);
  void Squeeze(uint8_t* out, size_t n);
  void RunF();
  void MetaAD(std::string_view data, bool more);
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(st_); }

  uint64_t st_[25];
  uint8_t pos_ = 0;
  uint8_t pos_begin_ = 0;
  uint8_t cur_flags_ = 0;
};

}  // namespace engine::crypto::merlin

#endif  // ENGINE_CRYPTO_MERLIN_MERLIN_H_
