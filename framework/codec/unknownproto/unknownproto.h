// Refusal of fields that a message's schema does not declare, read from the
// encoded bytes before anything is decoded: down through nested messages
// and into the messages packed in Any values (resolved by type URL). Also
// refuses declared fields sent with a wire type that cannot carry their type.
//
// A field number with the 1024 bit set is non-critical: when the caller
// allows, an undeclared one is tolerated and reported through the result.
// Field tables are built once per message type and shared by all threads.
#ifndef FRAMEWORK_CODEC_UNKNOWNPROTO_UNKNOWNPROTO_H_
#define FRAMEWORK_CODEC_UNKNOWNPROTO_UNKNOWNPROTO_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/codec/types/interface_registry.h"
#include "framework/codec/unknownproto/wire.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace framework::codec::unknownproto {

inline constexpr int kRecursionLimit = 64;
inline constexpr int32_t kNonCriticalBit = 0x400;

// "errUnknownField %q: {TagNum: %d, WireType:%q}"
class UnknownFieldError final : public errors::ErrorValue {
 public:
  UnknownFieldError(std::string type, int32_t tag, uint32_t wt) : Type(std::move(type)), TagNum(tag), WireType(wt) {}
  std::string Message() const override;
  std::string Type;
  int32_t TagNum;
  uint32_t WireType;
};

// "Mismatched %q: {TagNum: %d, GotWireType: %q != WantWireType: %q}"
class MismatchedWireTypeError final : public errors::ErrorValue {
 public:
  MismatchedWireTypeError(std::string type, int32_t tag, uint32_t got, uint32_t want)
      : Type(std::move(type)), TagNum(tag), GotWireType(got), WantWireType(want) {}
  std::string Message() const override;
  std::string Type;
  int32_t TagNum;
  uint32_t GotWireType;
  uint32_t WantWireType;
};

// Checks `bytes` against the type of `msg` (only its descriptor is used).
// The result tells whether an undeclared non-critical field was seen.
errors::Result<bool> RejectUnknownFields(std::string_view bytes, const google::protobuf::Message& msg,
                                         bool allow_unknown_non_critical, const types::AnyResolver& resolver);
// As above, against the message type `desc`.
errors::Result<bool> RejectUnknownFields(std::string_view bytes, const google::protobuf::Descriptor& desc,
                                         bool allow_unknown_non_critical, const types::AnyResolver& resolver);
// As RejectUnknownFields with non-critical fields not allowed.
errors::Error RejectUnknownFieldsStrict(std::string_view bytes, const google::protobuf::Message& msg,
                                        const types::AnyResolver& resolver);
errors::Error RejectUnknownFieldsStrict(std::string_view bytes, const google::protobuf::Descriptor& desc,
                                        const types::AnyResolver& resolver);

// Resolves the text after the last "/" among the generated message types,
// or fails "unknown message type %q".
class DefaultAnyResolver final : public types::AnyResolver {
 public:
  errors::Result<const google::protobuf::Message*> ResolvePrototype(std::string_view type_url) const override;
};

}  // namespace framework::codec::unknownproto

#endif  // FRAMEWORK_CODEC_UNKNOWNPROTO_UNKNOWNPROTO_H_
