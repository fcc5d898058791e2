// Any: a packed protobuf value (type URL and value bytes) with an unpacked
// value cached beside it, and the interfaces through which packed values are
// unpacked.
//
// The cached value is never serialised. It is whatever the unpacker produced:
// the message itself (MessageValue) or a richer decoded record that also
// implements an interface such as a transaction's HasMsgs; readers test it with
// dynamic_cast.
#ifndef FRAMEWORK_CODEC_TYPES_ANY_H_
#define FRAMEWORK_CODEC_TYPES_ANY_H_

#include <memory>
#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::codec::types {

// Base of every value an Any can cache.
class CachedValue {
 public:
  virtual ~CachedValue() = default;
  // The value as a protobuf message, when it is one (or wraps one).
  virtual const google::protobuf::Message* AsMessage() const { return nullptr; }
};

// A cached protobuf message.
class MessageValue final : public CachedValue {
 public:
  explicit MessageValue(std::shared_ptr<const google::protobuf::Message> msg) : msg_(std::move(msg)) {}
  const google::protobuf::Message* AsMessage() const override { return msg_.get(); }
  const std::shared_ptr<const google::protobuf::Message>& message() const { return msg_; }

 private:
  std::shared_ptr<const google::protobuf::Message> msg_;
};

class Any {
 public:
  std::string TypeUrl;
  core::Bytes Value;

  const std::shared_ptr<const CachedValue>& GetCachedValue() const { return cached_; }
  void SetCachedValue(std::shared_ptr<const CachedValue> v) { cached_ = std::move(v); }

  // Field equality of the serialised parts; the cache plays no part.
  friend bool operator==(const Any& a, const Any& b) { return a.TypeUrl == b.TypeUrl && a.Value == b.Value; }

 private:
  std::shared_ptr<const CachedValue> cached_;
};

// Packs a message: type URL "/" + full name, value its deterministic protobuf
// bytes, the message kept as the cached value. An absent message gives
// "expecting non nil value to create a new Any, failed packing protobuf
// message to Any"; a marshalling failure its own error.
errors::Result<Any> NewAnyWithValue(std::shared_ptr<const google::protobuf::Message> msg);

// Unpacks Any values into implementations of a named interface.
class AnyUnpacker {
 public:
  virtual ~AnyUnpacker() = default;
  // Resolves the type URL for `interface_name`, decodes the value and caches
  // the result in `any`. A cached value that already implements the interface
  // is kept; an empty type URL leaves `any` untouched. Fails when no
  // implementation is registered or the bytes do not decode.
  virtual errors::Error UnpackAny(Any& any, std::string_view interface_name) const = 0;
};

// A record with packed fields that take part in unpacking.
class UnpackInterfacesMessage {
 public:
  virtual ~UnpackInterfacesMessage() = default;
  virtual errors::Error UnpackInterfaces(const AnyUnpacker& unpacker) = 0;
};

}  // namespace framework::codec::types

#endif  // FRAMEWORK_CODEC_TYPES_ANY_H_
