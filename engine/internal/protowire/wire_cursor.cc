/*
 * Reads multi-byte varints and skips field bodies by wire type. The inline fast path hands over
 * without moving pos_, so readVarintSlow starts at the varint's first byte. SkipField goes through
 * the same readers as decoding, so a skipped field meets the same bounds checks.
 */
#include "engine/internal/protowire/wire_cursor.h"

namespace engine::internal::protowire {

namespace errors = framework::errors;

const Error ErrVarintOverflow = errors::New("varint overflow");
const Error ErrTruncatedVarint = errors::New("truncated varint");
const Error ErrOutOfBounds = errors::New("length out of bounds");
const Error ErrIllegalFieldNumber = errors::New("illegal field number");
const Error ErrUnsupportedWireType = errors::New("unsupported wire type");

bool WireCursor::readVarintSlow(uint64_t* v, Error* err) {
  uint64_t x = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Tested before the buffer end, so ten continuation bytes that fill the buffer report
    // overflow, not truncation.
    if (shift >= 70) {  // ten bytes read: 64 bits are full
      *err = ErrVarintOverflow;
      return false;
    }
    if (static_cast<size_t>(pos_) >= buf_.size()) {
      *err = ErrTruncatedVarint;
      return false;
    }
    // Low groups come first: 0x96 0x01 gives 0x16, then 1 << 7, together 150.
    uint8_t b = static_cast<uint8_t>(buf_[pos_++]);
    // Bits past 64 are dropped without complaint.
    if (shift < 64) x |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  *v = x;
  return true;
}

Error WireCursor::advance(int64_t n) {
  int64_t end = pos_ + n;  // n is 4 or 8 and pos_ never exceeds the buffer size
  if (end < pos_ || static_cast<uint64_t>(end) > buf_.size()) return ErrOutOfBounds;
  pos_ = end;
  return Error();
}

Error WireCursor::SkipField(int wire_type) {
  switch (wire_type) {
    case 0: {
      uint64_t v;
      Error err;
      if (!readVarint(&v, &err)) return err;
      return Error();
    }
    case 1:
      return advance(8);
    case 2: {
      auto r = ReadLengthDelimited();
      return r ? Error() : r.error();
    }
    case 5:
      return advance(4);
    default:
      // The sentinel is kept as the cause, so Is still matches although the text now carries the
      // number.
      return errors::WithCause(fmt::format("{}: {}", ErrUnsupportedWireType.Message(), wire_type),
                               ErrUnsupportedWireType);
  }
}

}  // namespace engine::internal::protowire
