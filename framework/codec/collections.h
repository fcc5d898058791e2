// Value codecs that let typed collections store protobuf messages, interface
// values (as Any) and booleans (as google.protobuf.BoolValue).
#ifndef FRAMEWORK_CODEC_COLLECTIONS_H_
#define FRAMEWORK_CODEC_COLLECTIONS_H_

#include <memory>
#include <string>
#include <string_view>

#include "collections/codec/codec.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/panic.h"

namespace framework::codec {

// Prefix of the value type name of a stored message type.
inline constexpr std::string_view kMessageValueTypePrefix = "google/protobuf/";

// Messages of one generated type T, through the codec.
template <typename T>
class CollValueCodec final : public collections::codec::ValueCodec<T> {
 public:
  explicit CollValueCodec(const ProtoCodec& cdc) : cdc_(cdc), message_name_(T::descriptor()->full_name()) {}

  errors::Result<T> Decode(core::BytesView bytes) const override {
    T msg;
    if (auto err = cdc_.Unmarshal(bytes, msg)) return errors::Fail(err);
    return msg;
  }
  errors::Result<T> DecodeJSON(std::string_view json) const override {
    T msg;
    if (auto err = cdc_.UnmarshalJSON(json, &msg)) return errors::Fail(err);
    return msg;
  }
  errors::Result<core::Bytes> Encode(const T& v) const override { return cdc_.Marshal(&v); }
  errors::Result<std::string> EncodeJSON(const T& v) const override { return cdc_.MarshalJSON(&v); }
  std::string Stringify(const T& v) const override { return v.ShortDebugString(); }
  std::string ValueType() const override { return std::string(kMessageValueTypePrefix) + message_name_; }

 private:
  ProtoCodec cdc_;
  std::string message_name_;
};

template <typename T>
CollValueCodec<T> CollValue(const ProtoCodec& cdc) {
  return CollValueCodec<T>(cdc);
}

using InterfaceValue = std::shared_ptr<const google::protobuf::Message>;

// Values of one interface, stored as the bytes of an Any.
class CollInterfaceValueCodec final : public collections::codec::ValueCodec<InterfaceValue> {
 public:
  // Panics "CollInterfaceValue can only be used with interface types" for a
  // concrete type identity.
  CollInterfaceValueCodec(const ProtoCodec& cdc, const types::InterfaceType& iface) : cdc_(cdc), iface_(&iface) {
    if (!iface.IsInterface()) throw errors::Panic(errors::New("CollInterfaceValue can only be used with interface types"));
  }

  errors::Result<InterfaceValue> Decode(core::BytesView bytes) const override;
  errors::Result<InterfaceValue> DecodeJSON(std::string_view json) const override;
  errors::Result<core::Bytes> Encode(const InterfaceValue& v) const override { return cdc_.MarshalInterface(v); }
  errors::Result<std::string> EncodeJSON(const InterfaceValue& v) const override {
    return cdc_.MarshalInterfaceJSON(v);
  }
  std::string Stringify(const InterfaceValue& v) const override;
  std::string ValueType() const override { return iface_->Name(); }

 private:
  ProtoCodec cdc_;
  const types::InterfaceType* iface_;
};

inline CollInterfaceValueCodec CollInterfaceValue(const ProtoCodec& cdc, const types::InterfaceType& iface) {
  return CollInterfaceValueCodec(cdc, iface);
}

// Booleans as google.protobuf.BoolValue: true is 08 01, false no bytes.
// Distinct from the collections' own boolean value (one byte 00 or 01).
class BoolValueCodec final : public collections::codec::ValueCodec<bool> {
 public:
  errors::Result<bool> Decode(core::BytesView bytes) const override;
  errors::Result<bool> DecodeJSON(std::string_view json) const override;
  errors::Result<core::Bytes> Encode(const bool& v) const override {
    return v ? core::Bytes("\x08\x01", 2) : core::Bytes();
  }
  errors::Result<std::string> EncodeJSON(const bool& v) const override { return std::string(v ? "true" : "false"); }
  std::string Stringify(const bool& v) const override { return v ? "true" : "false"; }
  std::string ValueType() const override { return "protobuf/bool"; }
};

inline const BoolValueCodec BoolValue{};

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_COLLECTIONS_H_
