/*
 * Measures protobuf fields inside a byte view: a varint reader serves the tag reader, and
 * ConsumeFieldValue uses both to find where a value ends. A size of 0 means failure throughout,
 * since no varint, tag or value takes less than one byte. Callers read the tag first, then pass
 * the bytes after it together with that tag. The views handed out point into the caller's buffer
 * and last only as long as it does.
 */
#include "framework/codec/unknownproto/wire.h"

#include <vector>

#include <fmt/format.h>

namespace framework::codec::unknownproto {

namespace {

constexpr int32_t kMaxFieldNumber = (1 << 29) - 1;
constexpr const char* kTruncated = "unexpected EOF";
constexpr const char* kOverflow = "variable length integer overflow";

// Like ConsumeVarint, telling truncation from overflow.
[[gnu::noinline]] size_t LongVarint(std::string_view b, uint64_t* v, const char** err) {
  uint64_t x = 0;
  for (size_t i = 0; i < b.size() && i < 10; ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    // Nine bytes carry 63 bits, so the tenth may add only bit 63. Anything above 1, a continuation
    // bit included, would not fit in 64 bits.
    if (i == 9 && c > 1) {
      *err = kOverflow;
      return 0;
    }
    // Low groups come first: AC 02 gives 0x2C + (2 << 7) = 300.
    x |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if (c < 0x80) {
      *v = x;
      return i + 1;
    }
  }
  *err = b.size() >= 10 ? kOverflow : kTruncated;
  return 0;
}

// Tags and lengths are nearly always one byte.
[[gnu::always_inline]] inline size_t Varint(std::string_view b, uint64_t* v, const char** err) {
  if (!b.empty() && static_cast<unsigned char>(b[0]) < 0x80) {
    *v = static_cast<unsigned char>(b[0]);
    return 1;
  }
  return LongVarint(b, v, err);
}

}  // namespace

std::string WireTypeToString(uint32_t wt) {
  switch (wt) {
    case kVarint:
      return "varint";
    case kFixed64:
      return "fixed64";
    case kBytes:
      return "bytes";
    case kStartGroup:
      return "start_group";
    case kEndGroup:
      return "end_group";
    case kFixed32:
      return "fixed32";
    default:
      return fmt::format("unknown type: {}", wt);
  }
}

size_t ConsumeVarint(std::string_view b, uint64_t* v) {
  const char* err = nullptr;
  return Varint(b, v, &err);
}

size_t ConsumeTag(std::string_view b, Tag* tag) {
  uint64_t v = 0;
  const char* err = nullptr;
  size_t n = Varint(b, &v, &err);
  if (n == 0) return 0;
  // Tag byte 0x12 is field 2, wire type 2. The range is checked on 64 bits before the cast, so an
  // oversized number cannot wrap into a valid one.
  const uint64_t number = v >> 3;
  if (number < 1 || number > static_cast<uint64_t>(kMaxFieldNumber)) return 0;
  tag->number = static_cast<int32_t>(number);
  tag->wire_type = static_cast<uint32_t>(v & 7);
  return n;
}

namespace {

// The extent of a non-group value of wire type `wt` at the front of `b`; 0 and
// an error text when malformed. Groups are handled by the caller.
[[gnu::always_inline]] inline size_t ScalarExtent(std::string_view b, uint32_t wt, std::string_view* content,
                                                  const char** err) {
  switch (wt) {
    case kVarint: {
      uint64_t v;
      return Varint(b, &v, err);
    }
    case kFixed64:
      if (b.size() < 8) {
        *err = kTruncated;
        return 0;
      }
      return 8;
    case kFixed32:
      if (b.size() < 4) {
        *err = kTruncated;
        return 0;
      }
      return 4;
    case kBytes: {
      uint64_t len = 0;
      size_t n = Varint(b, &len, err);
      if (n == 0) return 0;
      // Varint never returns more than b.size(), so this subtraction cannot wrap, while n + len
      // could for a huge len.
      if (len > b.size() - n) {
        *err = kTruncated;
        return 0;
      }
      if (content != nullptr) *content = b.substr(n, len);
      return n + len;
    }
    case kEndGroup:
      *err = "mismatching end group marker";
      return 0;
    default:
      *err = "cannot parse reserved wire type";
      return 0;
  }
}

}  // namespace

std::string_view ConsumeFieldValue(std::string_view b, const Tag& tag, FieldValue* out) {
  const char* err = nullptr;
  if (tag.wire_type != kStartGroup) {
    std::string_view content;
    size_t n = ScalarExtent(b, tag.wire_type, &content, &err);
    // ScalarExtent sets err on every path that returns 0; a string_view must not be built from a
    // null pointer.
    if (n == 0) return err;
    out->raw = b.substr(0, n);
    out->content = tag.wire_type == kBytes ? content : out->raw;
    return "";
  }
  // A group ends at the end tag of its own number; nested groups are
  // tracked on an explicit stack so hostile nesting cannot exhaust the
  // call stack.
  std::vector<int32_t> open{tag.number};
  size_t pos = 0;
  while (true) {
    Tag t;
    size_t n = ConsumeTag(b.substr(pos), &t);
    if (n == 0) {
      // ConsumeTag does not say why it failed, so the varint is read again: if it reads well, the
      // number was out of range. Input that ends inside a group also lands here, as "unexpected
      // EOF".
      uint64_t v;
      const char* verr = nullptr;
      return Varint(b.substr(pos), &v, &verr) == 0 ? verr : "invalid field number";
    }
    // Kept so that content can stop before the end tag: for group 1 holding 10 05 0C, raw is three
    // bytes and content two.
    const size_t tag_start = pos;
    pos += n;
    if (t.wire_type == kEndGroup) {
      if (t.number != open.back()) return "mismatching end group marker";
      open.pop_back();
      if (open.empty()) {
        out->raw = b.substr(0, pos);
        out->content = b.substr(0, tag_start);
        return "";
      }
      continue;
    }
    if (t.wire_type == kStartGroup) {
      // The outer group is already in `open`, so it counts towards the limit.
      if (static_cast<int>(open.size()) >= kMaxGroupDepth) return "exceeded maximum recursion depth";
      open.push_back(t.number);
      continue;
    }
    size_t m = ScalarExtent(b.substr(pos), t.wire_type, nullptr, &err);
    if (m == 0) return err;
    pos += m;
  }
}

}  // namespace framework::codec::unknownproto
