// Reading the protobuf wire format without building messages: tags, values
// and their extents, for walkers that check bytes against a schema.
//
// Every length is checked against the bytes left before it is used; groups
// are skipped without recursion (nesting bounded by kMaxGroupDepth). Error
// texts are those of the wire library ("unexpected EOF" and so on).
#ifndef FRAMEWORK_CODEC_UNKNOWNPROTO_WIRE_H_
#define FRAMEWORK_CODEC_UNKNOWNPROTO_WIRE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace framework::codec::unknownproto {

inline constexpr int kMaxGroupDepth = 10000;

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kBytes = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// "varint", "fixed64", "bytes", "start_group", "end_group", "fixed32", or
// "unknown type: N".
std::string WireTypeToString(uint32_t wire_type);

// Bytes consumed, or 0 for a malformed varint (truncated or overflowing).
size_t ConsumeVarint(std::string_view b, uint64_t* v);

struct Tag {
  int32_t number = 0;
  uint32_t wire_type = 0;
};
// Bytes consumed, or 0 for a malformed tag (bad varint, number out of range).
size_t ConsumeTag(std::string_view b, Tag* tag);

// One field's value after its tag. `raw` is every byte of the value (the
// length prefix included; for a group its content and end tag); `content` is
// what a nested message is read from: the bytes inside the length prefix, or
// the group's content without its end tag.
struct FieldValue {
  std::string_view raw;
  std::string_view content;
};
// Empty error text on success (texts are static: nothing is allocated).
std::string_view ConsumeFieldValue(std::string_view b, const Tag& tag, FieldValue* out);

}  // namespace framework::codec::unknownproto

#endif  // FRAMEWORK_CODEC_UNKNOWNPROTO_WIRE_H_
