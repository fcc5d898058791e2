/*
 * Out-of-line parts of the interface and boolean value codecs. Interface values are unpacked by
 * the codec into a cached value, from which MessageOf takes the message.
 */
#include "framework/codec/collections.h"

#include <google/protobuf/message.h>
#include <google/protobuf/wrappers.pb.h>

#include "framework/codec/json_value.h"

namespace framework::codec {

namespace {

// Null when there is no cached value or it holds no message. A MessageValue already has a shared
// message to give.
InterfaceValue MessageOf(std::shared_ptr<const types::CachedValue> v) {
  if (!v) return nullptr;
  if (auto* mv = dynamic_cast<const types::MessageValue*>(v.get())) return mv->message();
  const google::protobuf::Message* m = v->AsMessage();
  // The message lives inside the cached value: share its ownership.
  return m == nullptr ? nullptr : InterfaceValue(std::move(v), m);
}

}  // namespace

errors::Result<InterfaceValue> CollInterfaceValueCodec::Decode(core::BytesView bytes) const {
  std::shared_ptr<const types::CachedValue> slot;
  if (auto err = cdc_.UnmarshalInterface(bytes, *iface_, &slot)) return errors::Fail(err);
  return MessageOf(std::move(slot));
}

errors::Result<InterfaceValue> CollInterfaceValueCodec::DecodeJSON(std::string_view json) const {
  std::shared_ptr<const types::CachedValue> slot;
  if (auto err = cdc_.UnmarshalInterfaceJSON(json, *iface_, &slot)) return errors::Fail(err);
  return MessageOf(std::move(slot));
}

std::string CollInterfaceValueCodec::Stringify(const InterfaceValue& v) const {
  return v ? v->ShortDebugString() : "<nil>";
}

errors::Result<bool> BoolValueCodec::Decode(core::BytesView bytes) const {
  google::protobuf::BoolValue v;
  // ParseFromArray takes an int length, so larger input is refused before the cast. Empty input
  // parses as false.
  if (bytes.size() > INT32_MAX || !v.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return errors::Fail(types::DecodeError(*v.GetDescriptor()));
  }
  return v.value();
}

errors::Result<bool> BoolValueCodec::DecodeJSON(std::string_view json) const {
  auto v = ParseJSON(json);
  if (!v) return errors::Fail(v.error());
  // JSON null reads as false; other non-boolean kinds, such as 1 or "true", are errors.
  if (v->kind == JSONValue::Kind::kNull) return false;
  if (v->kind != JSONValue::Kind::kBool) return errors::Fail(errors::Newf("json: cannot unmarshal {} into a bool", v->raw));
  return v->boolean;
}

}  // namespace framework::codec
