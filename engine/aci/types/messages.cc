/*
 * Writes and reads length-prefixed protobuf messages, and turns a failed parse into a precise
 * error. Reading takes one frame from the stream and gives its body to protobuf's parser; if that
 * refuses it, the same bytes are walked again by hand, guided by the message's descriptor, up to
 * the first wire-format fault. The walk's state is the view of the bytes still unread, so its
 * steps must run in wire order.
 */
#include "engine/aci/types/messages.h"

#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace engine::aci::types {

namespace fe = ::framework::errors;
namespace gp = ::google::protobuf;
namespace protoio = ::engine::libs::protoio;

namespace {

const fe::Error kErrIntOverflow = fe::New("proto: integer overflow");
// A length is read as an unsigned number, so one encoded from a negative value becomes huge and
// fails the same comparison as a length that is merely too long.
const fe::Error kErrInvalidLength = fe::New("proto: negative length found during unmarshaling");
const fe::Error kErrEndOfGroup = fe::New("proto: unexpected end of group");
const fe::Error kErrInvalidData = fe::New("proto: cannot parse invalid wire-format data");

// The nesting protobuf's parser allows.
constexpr int kMaxDepth = 100;

// Walks the wire form of a body that failed to parse, to say why. The
// parser itself only says that it failed. An absent error means the walk
// found the wire form sound (the fault lies elsewhere: a string that is not
// UTF-8, say).
class FailureWalk {
 public:
  explicit FailureWalk(std::string_view b) : b_(b) {}

  fe::Error Message(const gp::Descriptor* d, int depth) {
    if (depth > kMaxDepth) return kErrInvalidData;
    while (!b_.empty()) {
      uint64_t tag;
      if (fe::Error err = Varint(&tag)) return err;
      const int wire = static_cast<int>(tag & 7);
      const uint64_t number = tag >> 3;
      if (wire == 4) return kErrEndOfGroup;
      if (number == 0 || wire > 5) return kErrInvalidData;
      // A number above INT32_MAX would not survive the cast, so it counts as unknown. An unknown
      // field has a null descriptor: its framing is still checked, but its body is not entered.
      const gp::FieldDescriptor* f =
          d != nullptr && number <= static_cast<uint64_t>(INT32_MAX) ? d->FindFieldByNumber(static_cast<int>(number))
                                                                     : nullptr;
      if (fe::Error err = Field(wire, number, f, depth)) return err;
    }
    return {};
  }

 private:
  fe::Error Field(int wire, uint64_t number, const gp::FieldDescriptor* f, int depth) {
    uint64_t v;
    switch (wire) {
      case 0:
        return Varint(&v);
      case 1:
        return Skip(8);
      case 5:
        return Skip(4);
      case 2: {
        if (fe::Error err = Varint(&v)) return err;
        if (v > b_.size()) return kErrInvalidLength;
        const std::string_view body = b_.substr(0, v);
        b_.remove_prefix(v);
        // Strings, bytes and packed lists share wire type 2 with messages, so the declared type
        // decides whether to descend. The nested walk sees just its own body, which keeps an inner
        // length from reaching into the fields that follow.
        if (f != nullptr && f->type() == gp::FieldDescriptor::TYPE_MESSAGE) {
          return FailureWalk(body).Message(f->message_type(), depth + 1);
        }
        return {};
      }
      default:  // 3: a group, up to its end tag
        return Group(number, depth);
    }
  }

  fe::Error Group(uint64_t number, int depth) {
    if (depth > kMaxDepth) return kErrInvalidData;
    while (!b_.empty()) {
      uint64_t tag;
      if (fe::Error err = Varint(&tag)) return err;
      const int wire = static_cast<int>(tag & 7);
      // The end tag must carry the number that opened the group: 0x0b opens group 1 and 0x0c
      // closes it.
      if (wire == 4) return (tag >> 3) == number ? fe::Error() : kErrEndOfGroup;
      if ((tag >> 3) == 0 || wire > 5) return kErrInvalidData;
      if (fe::Error err = Field(wire, tag >> 3, nullptr, depth + 1)) return err;
    }
    return protoio::ErrUnexpectedEOF;
  }

  fe::Error Varint(uint64_t* v) {
    *v = 0;
    // Ten bytes of seven bits cover 64 bits, with a largest shift of 63. For ac 02 the result is
    // 0x2c + (2 << 7) = 300.
    for (size_t i = 0; i < 10; ++i) {
      if (i >= b_.size()) return protoio::ErrUnexpectedEOF;
      const auto c = static_cast<uint8_t>(b_[i]);
      // Bits past the 64th of a tenth byte are dropped, as the parser does.
      *v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
      if (c < 0x80) {
        b_.remove_prefix(i + 1);
        return {};
      }
    }
    return kErrIntOverflow;
  }

  fe::Error Skip(size_t n) {
    if (b_.size() < n) return protoio::ErrUnexpectedEOF;
    b_.remove_prefix(n);
    return {};
  }

  std::string_view b_;
};

}  // namespace

fe::Error WriteMessage(const gp::Message& msg, protoio::OutStream& out, std::string* scratch) {
  if (scratch != nullptr) return protoio::WriteDelimited(&out, msg, scratch).err;
  std::string buffer;
  return protoio::WriteDelimited(&out, msg, &buffer).err;
}

fe::Error ReadMessage(protoio::InStream& in, gp::Message& msg) {
  protoio::Reader reader(&in, kMaxMessageSize);
  std::string_view body;
  if (fe::Error err = reader.ReadFrame(&body).err) return err;
  // The size limit given to the reader keeps this cast within int.
  if (msg.ParseFromArray(body.data(), static_cast<int>(body.size()))) return {};
  fe::Error why = FailureWalk(body).Message(msg.GetDescriptor(), 0);
  return why ? why : kErrInvalidData;
}

}  // namespace engine::aci::types
