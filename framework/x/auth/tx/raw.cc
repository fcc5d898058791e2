/*
 * Walks the top-level fields of encoded transaction bytes without decoding their contents, and
 * stops at the first one that breaks the layout. Each round reads a key and a length prefix,
 * checks both, then cuts the whole field off the front of the view, so the loop ends when nothing
 * is left.
 */
#include "framework/x/auth/tx/raw.h"

#include <fmt/format.h>

namespace framework::x::auth::tx {

namespace {

constexpr int32_t kSignaturesField = 3;

// Bytes read, or 0 with `err` set.
size_t ReadVarint(core::BytesView b, uint64_t* v, const char** err) {
  uint64_t x = 0;
  for (size_t i = 0; i < b.size() && i < 10; ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    // Nine bytes of 7 bits fill 63 bits, so the tenth may add only the top one: a value above 1
    // would not fit in 64 bits.
    if (i == 9 && c > 1) {
      *err = "variable length integer overflow";
      return 0;
    }
    // Low groups come first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
    x |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if (c < 0x80) {
      *v = x;
      return i + 1;
    }
  }
  *err = b.size() < 10 ? "unexpected EOF" : "variable length integer overflow";
  return 0;
}

// The shortest encoding's length, at least 1 because zero still takes a byte; 127 needs one, 128
// needs two.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

errors::Error RejectNonADR027TxRaw(core::BytesView b, int32_t* last_field) {
  int32_t prev = 0;
  // Empty input passes without entering the loop and reports field 0.
  while (!b.empty()) {
    uint64_t key = 0;
    const char* why = nullptr;
    const size_t key_len = ReadVarint(b, &key, &why);
    if (key_len == 0) return errors::Newf("invalid length; {}", why);
    // The low three bits are the wire type, the rest the field number: 0x0A is field 1 with wire
    // type 2.
    const uint64_t number = key >> 3;
    const auto wire_type = static_cast<uint32_t>(key & 7);
    // The upper bound is protobuf's largest field number, which also makes the cast to int32_t
    // below lossless.
    if (number == 0 || number > 0x1FFFFFFF) return errors::New("invalid length; invalid field number");
    const auto tag = static_cast<int32_t>(number);
    if (wire_type != 2) return errors::Newf("expected {} wire type, got {}", 2, wire_type);
    if (tag < prev || (tag == prev && tag != kSignaturesField)) {
      return errors::Newf("txRaw must follow QDR-027, got tagNum {} after tagNum {}", tag, prev);
    }
    uint64_t length = 0;
    const size_t len_len = ReadVarint(b.substr(key_len), &length, &why);
    if (len_len == 0) return errors::Newf("invalid length; {}", why);
    const size_t need = VarintSize(length);
    // The bytes 81 00 decode to 1 but take two bytes where one is enough, so they are refused
    // here.
    if (len_len != need) {
      return errors::Newf("length prefix varint for tagNum {} is not as short as possible, read {}, only need {}", tag,
                          len_len, need);
    }
    const size_t rest = b.size() - key_len - len_len;
    // Comparing with what remains before any addition keeps a huge length from wrapping the sum in
    // remove_prefix.
    if (length > rest) return errors::New("invalid length; unexpected EOF");
    b.remove_prefix(key_len + len_len + static_cast<size_t>(length));
    prev = tag;
  }
  // Written only on success; after an error the caller's variable is unchanged.
  if (last_field != nullptr) *last_field = prev;
  return errors::Error();
}

}  // namespace framework::x::auth::tx
