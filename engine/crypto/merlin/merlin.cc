/*
 * Implements a Merlin transcript over STROBE-128 with the Keccak permutation. Messages are
 * absorbed into one running state, and challenge bytes squeezed from it depend on everything
 * appended before and on the order. Public calls frame their data with MetaAD and BeginOp, then
 * use Absorb or Squeeze, which share pos_ and call RunF whenever the rate is full.
 */
#include "engine/crypto/merlin/merlin.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/crypto/keccak/keccak.h"
#include "framework/errors/panic.h"

namespace engine::crypto::merlin {

static_assert(std::endian::native == std::endian::little, "the state's bytes are its lanes in little-endian order");

namespace {

constexpr uint8_t kRate = 166;  // STROBE-128: 200 - 2*16 - 2
constexpr uint8_t kFlagI = 1, kFlagA = 1 << 1, kFlagC = 1 << 2, kFlagM = 1 << 4, kFlagK = 1 << 5;

void LE32(uint8_t out[4], size_t n) {
  // Checked before the state is touched, so a throw leaves the transcript as it was.
  if (n > 0xFFFFFFFFu) throw framework::errors::Panic("merlin: length does not fit 32 bits");
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
}

}  // namespace

Transcript::Transcript(std::string_view app_label) {
  std::memset(st_, 0, sizeof(st_));
  static constexpr uint8_t kInit[6] = {1, kRate + 2, 1, 0, 1, 96};
  std::memcpy(bytes(), kInit, sizeof(kInit));
  std::memcpy(bytes() + 6, "STROBEv1.0.2", 12);
  keccak::KeccakF1600(st_);
  MetaAD("Merlin v1.0", false);
  AppendMessage("dom-sep", app_label);
}

Transcript::~Transcript() { sodium_memzero(st_, sizeof(st_)); }

// Closes the block by mixing in the operation's start and the padding. pos_ is below kRate on
// entry or just equal to it, so pos_ + 1 stays within the 168 bytes used.
void Transcript::RunF() {
  bytes()[pos_] ^= pos_begin_;
  bytes()[pos_ + 1] ^= 0x04;
  bytes()[kRate + 1] ^= 0x80;
  keccak::KeccakF1600(st_);
  pos_ = 0;
  pos_begin_ = 0;
}

void Transcript::Absorb(const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t take = std::min<size_t>(n, kRate - pos_);
    uint8_t* s = bytes() + pos_;
    for (size_t i = 0; i < take; ++i) s[i] ^= data[i];
    data += take;
    n -= take;
    pos_ = static_cast<uint8_t>(pos_ + take);
    if (pos_ == kRate) RunF();
  }
}

void Transcript::Squeeze(uint8_t* out, size_t n) {
  while (n > 0) {
    size_t take = std::min<size_t>(n, kRate - pos_);
    std::memcpy(out, bytes() + pos_, take);
    // Clearing the bytes just handed out keeps the later state from revealing them.
    std::memset(bytes() + pos_, 0, take);
    out += take;
    n -= take;
    pos_ = static_cast<uint8_t>(pos_ + take);
    if (pos_ == kRate) RunF();
  }
}

void Transcript::BeginOp(uint8_t flags, bool more) {
  if (more) {
    if (cur_flags_ != flags) throw framework::errors::Panic("merlin: continued operation changed its flags");
    return;
  }
  // The previous operation's start has to be captured before pos_begin_ moves on.
  const uint8_t op[2] = {pos_begin_, flags};
  pos_begin_ = static_cast<uint8_t>(pos_ + 1);
  cur_flags_ = flags;
  Absorb(op, 2);
  // Output must come from a freshly permuted block. If the two header bytes filled the rate, as
  // from pos_ 164, Absorb has already run the permutation and pos_ is 0.
  if ((flags & (kFlagC | kFlagK)) != 0 && pos_ != 0) RunF();
}

void Transcript::MetaAD(std::string_view data, bool more) {
  BeginOp(kFlagM | kFlagA, more);
  Absorb(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void Transcript::AppendMessage(std::string_view label, framework::core::BytesView message) {
  uint8_t len[4];
  LE32(len, message.size());
  MetaAD(label, false);
  // Continues the label's operation, so label and length form one header. A length of 300 is the
  // bytes 2C 01 00 00.
  MetaAD(std::string_view(reinterpret_cast<const char*>(len), 4), true);
  BeginOp(kFlagA, false);
  Absorb(reinterpret_cast<const uint8_t*>(message.data()), message.size());
}

void Transcript::ExtractBytes(std::string_view label, uint8_t* out, size_t n) {
  uint8_t len[4];
  // The requested length is absorbed too, so asking for 32 or 64 bytes gives unrelated output, not
  // a prefix.
  LE32(len, n);
  MetaAD(label, false);
  MetaAD(std::string_view(reinterpret_cast<const char*>(len), 4), true);
  BeginOp(kFlagI | kFlagA | kFlagC, false);
  Squeeze(out, n);
}

framework::core::Bytes Transcript::ExtractBytes(std::string_view label, size_t n) {
  framework::core::Bytes out(n, '\0');
  ExtractBytes(label, reinterpret_cast<uint8_t*>(out.data()), n);
  return out;
}

}  // namespace engine::crypto::merlin
