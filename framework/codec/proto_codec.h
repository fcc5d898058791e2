// ProtoCodec: the system's codec. Messages in binary, length-prefixed and
// JSON form; interface values packed as Any and unpacked through the
// interface registry; message signers through the registry's signing
// context. Made without a registry it only writes and reads plain messages
// (the text forms of records); the interface operations then fail.
//
// Holds no mutable state: copy it freely and use it from any thread.
//
// Outside bytes are decoded defensively: nothing is sized from a declared
// length before it is checked against the bytes present. Strings in proto3
// messages must be valid UTF-8 (binary and JSON), so two different memos can
// never collapse into one legacy sign document.
#ifndef FRAMEWORK_CODEC_PROTO_CODEC_H_
#define FRAMEWORK_CODEC_PROTO_CODEC_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/codec/codec.h"
#include "framework/codec/types/any.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Any;
class Descriptor;
class FieldDescriptor;
class Message;
class Reflection;
}  // namespace google::protobuf

namespace framework::codec {

// "codec: unknown proto type"
extern const errors::Error ErrUnknownProtoType;

class GRPCCodec;

// The message-typed fields of a type whose values nest only through singular
// message fields, each with the same for its own type: a decoded value is
// looked over for undeclared fields along it, without listing every field.
struct SingularMessageFields {
  std::vector<std::pair<const google::protobuf::FieldDescriptor*, std::shared_ptr<const SingularMessageFields>>>
      fields;
};
// Null for a type with a repeated or map message field, extensions, or
// nesting that recurses or runs deeper than 16 below it.
std::shared_ptr<const SingularMessageFields> SingularMessageFieldsOf(const google::protobuf::Descriptor& d);

class ProtoCodec final : public Codec {
 public:
  ProtoCodec() = default;
  explicit ProtoCodec(std::shared_ptr<const types::InterfaceRegistry> registry) : registry_(std::move(registry)) {}

  // Null without a registry.
  const types::InterfaceRegistry* InterfaceRegistry() const { return registry_.get(); }
  const std::shared_ptr<const types::InterfaceRegistry>& InterfaceRegistryPtr() const { return registry_; }

  // Deterministic bytes; an absent or all-default message gives empty bytes.
  errors::Result<core::Bytes> Marshal(const google::protobuf::Message* msg) const;
  // Marshal preceded by its length as an unsigned varint.
  errors::Result<core::Bytes> MarshalLengthPrefixed(const google::protobuf::Message* msg) const;
  // Resets `msg`, decodes into it and unpacks its packed fields.
  errors::Error Unmarshal(core::BytesView bytes, google::protobuf::Message& msg) const;
  // Unmarshal for a message whose exact type the caller knows, given that
  // type's facts (computed once per type by UnmarshalAs in service.h).
  struct TypeFacts {
    bool has_message_fields = false;  // unknown fields may sit below the top level
    bool unpacks = false;             // implements UnpackInterfacesMessage
    const google::protobuf::Reflection* reflection = nullptr;
    // When set, the walk that drops unknown fields runs only where it finds some.
    std::shared_ptr<const SingularMessageFields> singular;
  };
  errors::Error UnmarshalKnown(core::BytesView bytes, google::protobuf::Message& msg, const TypeFacts& facts) const;
  // A varint length, then exactly that many bytes for Unmarshal.
  errors::Error UnmarshalLengthPrefixed(core::BytesView bytes, google::protobuf::Message& msg) const;

  // "cannot protobuf JSON encode nil" for an absent message; packed values
  // resolved through the registry.
  errors::Result<std::string> MarshalJSON(const google::protobuf::Message* msg) const override;
  // Reads the first JSON value of the input (the rest is not read); unknown
  // fields refused.
  errors::Error UnmarshalJSON(std::string_view json, google::protobuf::Message* msg) const;

  // The bytes of an Any packing the value; "can't marshal <nil> value", or
  // "%T does not have a registered interface".
  errors::Result<core::Bytes> MarshalInterface(std::shared_ptr<const google::protobuf::Message> msg) const;
  errors::Error UnmarshalInterface(core::BytesView bytes, const types::InterfaceType& iface,
                                   std::shared_ptr<const types::CachedValue>* slot) const;
  errors::Result<std::string> MarshalInterfaceJSON(std::shared_ptr<const google::protobuf::Message> msg) const;
  errors::Error UnmarshalInterfaceJSON(std::string_view json, const types::InterfaceType& iface,
                                       std::shared_ptr<const types::CachedValue>* slot) const;
  // By the interface's registered protobuf name; a copy of the message.
  errors::Result<std::shared_ptr<google::protobuf::Message>> UnmarshalInterfaceJSON(
      std::string_view json, std::string_view interface_name) const override;
  errors::Error UnpackAny(types::Any& any, const types::InterfaceType& iface,
                          std::shared_ptr<const types::CachedValue>* slot = nullptr) const;

  // Signers and the decoded message of a packed message.
  errors::Result<std::pair<std::vector<core::Bytes>, std::shared_ptr<const google::protobuf::Message>>>
  GetMsgAnySigners(const types::Any& any) const;
  // Generated messages are reflective: their signers directly.
  errors::Result<std::vector<core::Bytes>> GetMsgV1Signers(const google::protobuf::Message& msg) const;
  errors::Result<std::vector<core::Bytes>> GetMsgV2Signers(const google::protobuf::Message& msg) const;

  // The Must forms throw errors::Panic carrying the error.
  core::Bytes MustMarshal(const google::protobuf::Message* msg) const;
  core::Bytes MustMarshalLengthPrefixed(const google::protobuf::Message* msg) const;
  std::string MustMarshalJSON(const google::protobuf::Message* msg) const;
  void MustUnmarshal(core::BytesView bytes, google::protobuf::Message& msg) const;
  void MustUnmarshalLengthPrefixed(core::BytesView bytes, google::protobuf::Message& msg) const;
  void MustUnmarshalJSON(std::string_view json, google::protobuf::Message* msg) const;

  GRPCCodec NewGRPCCodec() const;

 private:
  errors::Error NeedRegistry() const;
  std::shared_ptr<const types::InterfaceRegistry> registry_;
};

// The codec the gRPC server and client speak, over a ProtoCodec.
class GRPCCodec {
 public:
  explicit GRPCCodec(ProtoCodec cdc) : cdc_(std::move(cdc)) {}
  static constexpr std::string_view kName = "halvoro-sdk-grpc-codec";
  std::string_view Name() const { return kName; }
  // An absent value is no message: "codec: unknown proto type: cannot
  // marshal type <nil>".
  errors::Result<core::Bytes> Marshal(const google::protobuf::Message* msg) const;
  errors::Error Unmarshal(core::BytesView bytes, google::protobuf::Message* msg) const;
  const ProtoCodec& Codec() const { return cdc_; }

 private:
  ProtoCodec cdc_;
};

// google.protobuf.Any and the in-memory Any, both ways (no cache).
types::Any FromProtoAny(const google::protobuf::Any& a);
void ToProtoAny(const types::Any& a, google::protobuf::Any* out);

// Whether the message type has fields of message type (maps included).
bool HasMessageFields(const google::protobuf::Descriptor& d);
// Whether the type or any type below it has a map field: only then does
// deterministic output differ from the plain serialisation.
bool HasMapFieldsBelow(const google::protobuf::Descriptor& d);

// Length of the first JSON value of the text, leading white space included;
// 0 when the text holds no complete value.
size_t FirstJSONValueLength(std::string_view text);

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_PROTO_CODEC_H_
