// A forward-only reader of the protobuf wire format.
//
// WireCursor walks the fields of an encoded message without decoding it: the
// mempool reactor looks into a received message (its transactions and their
// sizes) before paying for a full decode. The cursor views bytes it does not
// own; they must outlive it and every view it hands out.
//
// On an error the position stays after what was already consumed (a varint
// that failed part-way, the length of a body that does not fit); a
// fixed-size skip that does not fit leaves it unchanged. Every error is one
// of the sentinels below, compared with framework::errors::Is; the field
// number and wire type errors carry the offending number ("%w: %d").
#ifndef ENGINE_INTERNAL_PROTOWIRE_WIRE_CURSOR_H_
#define ENGINE_INTERNAL_PROTOWIRE_WIRE_CURSOR_H_

#include <cstdint>
#include <string_view>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::internal::protowire {

using framework::errors::Error;
using framework::errors::Result;

extern const Error ErrVarintOverflow;       // "varint overflow"
extern const Error ErrTruncatedVarint;      // "truncated varint"
extern const Error ErrOutOfBounds;          // "length out of bounds"
extern const Error ErrIllegalFieldNumber;   // "illegal field number"
extern const Error ErrUnsupportedWireType;  // "unsupported wire type"

struct Tag {
  int32_t field = 0;
  int wire_type = 0;
};

class WireCursor {
 public:
  explicit WireCursor(std::string_view buf) : buf_(buf) {}

  // The next field's number and wire type. A number below 1 (after cutting
  // the shifted value to 32 bits) is ErrIllegalFieldNumber; numbers above
  // the protobuf maximum pass.
  Result<Tag> ReadTag();

  // One length-delimited body, as a view into the buffer.
  Result<std::string_view> ReadLengthDelimited();

  // Skips one field body of the given wire type (0, 1, 2 and 5); any other
  // type, the group types included, is ErrUnsupportedWireType.
  Error SkipField(int wire_type);

  int64_t pos() const { return pos_; }
  bool done() const { return static_cast<size_t>(pos_) >= buf_.size(); }
  std::string_view buf() const { return buf_; }

 private:
  // Fast path inline: a one-byte varint; the rest out of line.
  bool readVarint(uint64_t* v, Error* err) {
    if (static_cast<size_t>(pos_) < buf_.size()) {
      uint8_t b = static_cast<uint8_t>(buf_[pos_]);
      if (b < 0x80) {
        ++pos_;
        *v = b;
        return true;
      }
    }
    return readVarintSlow(v, err);
  }
  bool readVarintSlow(uint64_t* v, Error* err);
  Error advance(int64_t n);

  std::string_view buf_;
  int64_t pos_ = 0;
};

inline Result<Tag> WireCursor::ReadTag() {
  uint64_t v;
  Error err;
  if (!readVarint(&v, &err)) return framework::errors::Fail(std::move(err));
  Tag t;
  t.field = static_cast<int32_t>(static_cast<uint32_t>(v >> 3));
  t.wire_type = static_cast<int>(v & 7);
  if (t.field < 1) return framework::errors::Fail(framework::errors::WithCause(
      fmt::format("{}: {}", ErrIllegalFieldNumber.Message(), t.field), ErrIllegalFieldNumber));
  return t;
}

inline Result<std::string_view> WireCursor::ReadLengthDelimited() {
  uint64_t len;
  Error err;
  if (!readVarint(&len, &err)) return framework::errors::Fail(std::move(err));
  int64_t start = pos_;
  // Signed arithmetic as the wire rule states: a length near 2^64 is negative.
  int64_t end = static_cast<int64_t>(static_cast<uint64_t>(start) + len);
  if (end < start || static_cast<uint64_t>(end) > buf_.size()) return framework::errors::Fail(ErrOutOfBounds);
  pos_ = end;
  return buf_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace engine::internal::protowire

#endif  // ENGINE_INTERNAL_PROTOWIRE_WIRE_CURSOR_H_
