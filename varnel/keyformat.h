// Database key layouts of the tree: a one-byte prefix followed by segments of
// fixed widths (the last may be unbounded).
//
// Formats are immutable after start-up and safe to use from any thread.
// Misuse (too many segments, an over-long segment, a 0 width before the last)
// is a programming error and throws errors::Panic with a fixed text.
#ifndef VARNEL_KEYFORMAT_H_
#define VARNEL_KEYFORMAT_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <variant>
#include <vector>

#include "varnel/encoding.h"

namespace varnel {

class KeyFormat {
 public:
  KeyFormat(uint8_t prefix, std::initializer_list<int> layout);

  // The key of the prefix and the segments, each right-aligned in its width.
  Bytes KeyBytes(std::span<const BytesView> segments) const;
  // Integer values become 8 bytes big-endian, byte strings stay as they are.
  using Value = std::variant<int64_t, uint64_t, int32_t, uint32_t, BytesView>;
  Bytes Key(std::initializer_list<Value> values = {}) const;
  // The segments found in the key (views into it).
  std::vector<BytesView> ScanBytes(BytesView key) const;
  // Reads segment i as a big-endian unsigned 64-bit number.
  uint64_t ScanUint64(BytesView key, size_t i) const;

  uint8_t prefix() const { return prefix_; }
  int length() const { return length_; }

 private:
  std::vector<int> layout_;
  int length_;
  uint8_t prefix_;
  bool unbounded_;
};

// A prefix with one fixed-width segment.
class FastPrefixFormatter {
 public:
  FastPrefixFormatter(uint8_t prefix, int length) : prefix_(prefix), length_(length), prefixSlice_(1, prefix) {}

  // The prefix, then bz cut or zero-padded to the width.
  Bytes Key(BytesView bz) const;
  Bytes KeyInt64(int64_t v) const;
  BytesView Scan(BytesView key) const { return key.substr(1); }
  BytesView Prefix() const { return prefixSlice_; }
  int Length() const { return length_; }

 private:
  uint8_t prefix_;
  int length_;
  Bytes prefixSlice_;
};

// The formats of the tree's records.
const FastPrefixFormatter& nodeKeyFormat();        // s + 12-byte node key
const FastPrefixFormatter& nodeKeyPrefixFormat();  // s + 8-byte version
const FastPrefixFormatter& legacyNodeKeyFormat();  // n + 32-byte hash
const KeyFormat& fastKeyFormat();                  // f + key
const KeyFormat& metadataKeyFormat();              // m + name
const KeyFormat& legacyOrphanKeyFormat();          // o + last version + first version + hash
const KeyFormat& legacyRootKeyFormat();            // r + version

// A copy of bz; and a copy increased by one as a big-endian number (absent
// when every byte is 0xFF), the exclusive end of a prefix range.
inline Bytes Cp(BytesView bz) { return Bytes(bz); }
OptBytes CpIncr(BytesView bz);

}  // namespace varnel

#endif  // VARNEL_KEYFORMAT_H_
