/*
 * Walks serialized protobuf bytes next to a message descriptor and fails on the first undeclared
 * field that is not tolerated. RejectUnknownFields starts Walk with the full depth allowance, and
 * Walk calls itself for nested messages with one level less. For a packed Any it checks the
 * wrapper first and then the content, using the descriptor the resolver finds for the type URL. A
 * true result travels back up through the calls when a tolerated field was seen at some depth.
 */
#include "framework/x/tx/decode/unknown.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/any.pb.h>
#include <google/protobuf/message.h>

#include "framework/codec/unknownproto/wire.h"

namespace framework::x::tx::decode {

namespace pb = google::protobuf;
namespace wire = codec::unknownproto;

const errors::Error ErrTxDecode = errors::Register("tx", 1, "tx parse error");
const errors::Error ErrUnknownField = errors::Register("tx", 2, "unknown protobuf field");

namespace {

constexpr int kRecursionLimit = 64;
// Bit 10 of the field number decides: 1024 to 2047 are non-critical, 2048 to 3071 are critical
// again, and the pattern repeats from there.
constexpr int32_t kNonCriticalBit = 0x400;

errors::Result<bool> Walk(std::string_view b, const pb::Descriptor& desc, bool allow,
                          const signing::FileResolver& resolver, int limit) {
  // Empty input returns before the depth check, so an empty message still passes when no levels
  // are left.
  if (b.empty()) return false;
  if (limit == 0) return errors::Fail(errors::New("recursion limit reached"));
  bool seen = false;
  while (!b.empty()) {
    wire::Tag tag;
    size_t n = wire::ConsumeTag(b, &tag);
    if (n == 0) return errors::Fail(errors::New("invalid length"));
    b.remove_prefix(n);
    const pb::FieldDescriptor* f = desc.FindFieldByNumber(tag.number);
    if (f == nullptr) {
      const bool non_critical = (tag.number & kNonCriticalBit) != 0;
      if (non_critical) seen = true;
      // A critical field is refused even when non-critical ones are allowed.
      if (!non_critical || !allow) {
        return errors::Fail(errors::Wrapf(ErrUnknownField, "{}: {{TagNum: {}, WireType:\"{}\"}}", desc.full_name(),
                                          tag.number, wire::WireTypeToString(tag.wire_type)));
      }
    }
    wire::FieldValue fv;
    if (auto err = wire::ConsumeFieldValue(b, tag, &fv); !err.empty()) {
      return errors::Fail(errors::Newf("could not consume field value for tagNum: {}, wireType: \"{}\"; {}",
                                       tag.number, wire::WireTypeToString(tag.wire_type), err));
    }
    // The raw value includes its own length prefix, so this moves to the next tag. Tolerated
    // undeclared fields are skipped whole, without looking inside them.
    b.remove_prefix(fv.raw.size());
    if (f == nullptr || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    const pb::Descriptor* md = f->message_type();
    // Wire types are not checked here: whatever the value's bytes are, a
    // length prefix is read from their front and the rest is the message.
    // A group has no length prefix: its content is walked as it is.
    std::string_view field_bytes = fv.raw;
    if (tag.wire_type == wire::kStartGroup) {
      field_bytes = fv.content;
    } else {
      uint64_t len = 0;
      size_t pn = wire::ConsumeVarint(field_bytes, &len);
      if (pn == 0) {
        return errors::Fail(errors::Newf("could not consume length prefix fieldBytes for nested message: {}: {}",
                                         md->full_name(), field_bytes.empty() ? "unexpected EOF" : "invalid varint"));
      }
      // The subtraction cannot wrap, because pn bytes were just read from this view. Adding pn to
      // a length close to 2^64 would.
      if (len > field_bytes.size() - pn) {
        return errors::Fail(errors::Newf("length prefix > len(fieldBytes) for nested message: {}", md->full_name()));
      }
      field_bytes.remove_prefix(pn);
    }
    const pb::Descriptor* target = md;
    if (md->full_name() == "google.protobuf.Any") {
      // The wrapper and its content are both walked at limit - 1, so a packed message uses up one
      // level and not two.
      auto any_seen = Walk(field_bytes, *md, allow, resolver, limit - 1);
      if (!any_seen) return any_seen;
      seen = seen || *any_seen;
      pb::Any any;
      if (!any.ParseFromArray(field_bytes.data(), static_cast<int>(field_bytes.size()))) {
        return errors::Fail(errors::New("proto: cannot parse invalid wire-format data"));
      }
      std::string_view name = any.type_url();
      // One leading slash is dropped: "/a.b.C" is looked up as "a.b.C".
      if (name.starts_with('/')) name.remove_prefix(1);
      target = resolver.FindDescriptorByName(name);
      if (target == nullptr) return errors::Fail(errors::Newf("{}: proto: not found", name));
      auto inner = Walk(any.value(), *target, allow, resolver, limit - 1);
      if (!inner) return inner;
      seen = seen || *inner;
      continue;
    }
    auto nested = Walk(field_bytes, *target, allow, resolver, limit - 1);
    if (!nested) return nested;
    seen = seen || *nested;
  }
  return seen;
}

}  // namespace

errors::Result<bool> RejectUnknownFields(std::string_view bytes, const pb::Descriptor& desc, bool allow,
                                         const signing::FileResolver& resolver) {
  return Walk(bytes, desc, allow, resolver, kRecursionLimit);
}

}  // namespace framework::x::tx::decode
