/*
 * Builds and parses database keys made of a prefix byte and segments of given widths. Key turns
 * typed values into byte strings and passes them to KeyBytes, which places them; ScanBytes cuts a
 * key back into segments, and ScanUint64 reads one of those as a number. FastPrefixFormatter
 * handles the single-segment case, and the shared formats are built on first use.
 */
#include "varnel/keyformat.h"

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/errors/panic.h"

namespace varnel {

namespace errors = framework::errors;

// length_ starts at 1 for the prefix, so {8, 8, 32} gives 49. A 0 width must come last because
// ScanBytes gives such a segment the whole rest of the key.
KeyFormat::KeyFormat(uint8_t prefix, std::initializer_list<int> layout)
    : layout_(layout), length_(1), prefix_(prefix), unbounded_(false) {
  for (size_t i = 0; i < layout_.size(); ++i) {
    if (layout_[i] == 0 && i + 1 != layout_.size()) throw errors::Panic("Only the last item in a key format can be 0");
    length_ += layout_[i];
  }
  unbounded_ = !layout_.empty() && layout_.back() == 0;
}

Bytes KeyFormat::KeyBytes(std::span<const BytesView> segments) const {
  size_t keyLen = length_;
  if (segments.size() < layout_.size()) {
    keyLen = 1;
    for (size_t i = 0; i < segments.size(); ++i) keyLen += layout_[i];
  }
  // This counts the last segment given even when it is not the unbounded one. Layout {8, 0} with
  // one 4-byte segment allocates 13 bytes and fills 9; the final resize drops the rest.
  if (unbounded_ && !segments.empty()) keyLen += segments.back().size();
  Bytes key(keyLen, '\0');
  key[0] = static_cast<char>(prefix_);
  size_t n = 1;
  for (size_t i = 0; i < segments.size(); ++i) {
    BytesView s = segments[i];
    int w = layout_[i];
    if (w > 0 && s.size() > static_cast<size_t>(w)) {
      throw errors::Panic(fmt::format(
          "length of segment {} provided to KeyFormat.KeyBytes() is longer than the {} bytes required by layout for "
          "segment {}",
          framework::core::HexUpper(s), w, i));
    }
    if (w == 0) {
      key.replace(n, s.size(), s);
      n += s.size();
    } else {
      key.replace(n + w - s.size(), s.size(), s);
      n += w;
    }
  }
  key.resize(n);
  return key;
}

Bytes KeyFormat::Key(std::initializer_list<Value> values) const {
  if (values.size() > layout_.size()) {
    throw errors::Panic(fmt::format("keyFormat.Key() is provided with {} args but format only has {} segments",
                                    values.size(), layout_.size()));
  }
  std::vector<Bytes> owned;
  owned.reserve(values.size());
  for (const auto& v : values) {
    std::visit(
        [&](auto x) {
          using T = decltype(x);
          if constexpr (std::is_same_v<T, BytesView>) {
            owned.emplace_back(x);
          } else {
            // A 32-bit value gives 4 bytes, which KeyBytes pads with leading zeros in a wider
            // segment.
            constexpr int w = sizeof(T);
            Bytes b(w, '\0');
            uint64_t u = static_cast<uint64_t>(x);
            for (int i = w - 1; i >= 0; --i) {
              b[i] = static_cast<char>(u & 0xFF);
              u >>= 8;
            }
            owned.push_back(std::move(b));
          }
        },
        v);
  }
  // The views point into owned, so they are taken only once it has stopped growing.
  std::vector<BytesView> segs(owned.begin(), owned.end());
  return KeyBytes(segs);
}

std::vector<BytesView> KeyFormat::ScanBytes(BytesView key) const {
  std::vector<BytesView> segs;
  size_t n = 1;
  for (int w : layout_) {
    if (w == 0) {
      segs.push_back(n <= key.size() ? key.substr(n) : BytesView());
      break;
    }
    // A key that ends inside a segment yields only the complete segments before it.
    if (n + w > key.size()) break;
    segs.push_back(key.substr(n, w));
    n += w;
  }
  return segs;
}

uint64_t KeyFormat::ScanUint64(BytesView key, size_t i) const {
  auto segs = ScanBytes(key);
  if (i >= segs.size()) {
    throw errors::Panic(fmt::format("keyFormat.Scan() is provided with {} args but format only has {} segments in key {}",
                                    i + 1, segs.size(), framework::core::HexUpper(key)));
  }
  uint64_t v = 0;
  // At most the first 8 bytes count; a shorter segment is read whole, so 01 02 gives 258.
  for (size_t j = 0; j < 8 && j < segs[i].size(); ++j) v = (v << 8) | static_cast<uint8_t>(segs[i][j]);
  return v;
}

// Unlike KeyBytes, this aligns bz to the left and leaves the zeros after it.
Bytes FastPrefixFormatter::Key(BytesView bz) const {
  Bytes k(1 + length_, '\0');
  k[0] = static_cast<char>(prefix_);
  k.replace(1, std::min<size_t>(bz.size(), length_), bz.substr(0, length_));
  return k;
}

Bytes FastPrefixFormatter::KeyInt64(int64_t v) const {
  Bytes k(1 + length_, '\0');
  k[0] = static_cast<char>(prefix_);
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 8; i >= 1; --i) {
    // A width below 8 loses the low-order bytes; a width above 8 leaves zeros after the number.
    if (i < 1 + length_) k[i] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
  return k;
}

const FastPrefixFormatter& nodeKeyFormat() {
  static const FastPrefixFormatter f('s', 12);
  return f;
}
// Shares the prefix of nodeKeyFormat, so its keys are byte prefixes of the node keys that start
// with the same 8 bytes.
const FastPrefixFormatter& nodeKeyPrefixFormat() {
  static const FastPrefixFormatter f('s', 8);
  return f;
}
const FastPrefixFormatter& legacyNodeKeyFormat() {
  static const FastPrefixFormatter f('n', 32);
  return f;
}
const KeyFormat& fastKeyFormat() {
  static const KeyFormat f('f', {0});
  return f;
}
const KeyFormat& metadataKeyFormat() {
  static const KeyFormat f('m', {0});
  return f;
}
const KeyFormat& legacyOrphanKeyFormat() {
  static const KeyFormat f('o', {8, 8, 32});
  return f;
}
const KeyFormat& legacyRootKeyFormat() {
  static const KeyFormat f('r', {8});
  return f;
}

// Carries from the last byte and keeps the length: 01 ff becomes 02 00. An empty bz has no
// successor either.
OptBytes CpIncr(BytesView bz) {
  Bytes r(bz);
  for (size_t i = r.size(); i-- > 0;) {
    if (static_cast<uint8_t>(r[i]) < 0xFF) {
      r[i] = static_cast<char>(static_cast<uint8_t>(r[i]) + 1);
      return r;
    }
    r[i] = '\0';
  }
  return std::nullopt;
}

}  // namespace varnel
