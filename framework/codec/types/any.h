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
#include <optional>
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

// A cached protobuf message: shared with its maker, or owned outright (a
// decoded message, one allocation fewer). An owning value is only ever held
// through a shared_ptr, which message() then shares.
class MessageValue final : public CachedValue, public std::enable_shared_from_this<MessageValue> {
 public:
  explicit MessageValue(std::shared_ptr<const google::protobuf::Message> msg)
      : shared_(std::move(msg)), msg_(shared_.get()) {}
  explicit MessageValue(std::unique_ptr<const google::protobuf::Message> msg);
  const google::protobuf::Message* AsMessage() const override { return msg_; }
  std::shared_ptr<const google::protobuf::Message> message() const {
    if (owned_ == nullptr) return shared_;
    return std::shared_ptr<const google::protobuf::Message>(shared_from_this(), msg_);
  }

 private:
  std::shared_ptr<const google::protobuf::Message> shared_;
  // Deleted where the message type is complete.
  struct Delete {
    void operator()(const google::protobuf::Message* m) const;
  };
  std::unique_ptr<const google::protobuf::Message, Delete> owned_;
  const google::protobuf::Message* msg_;
};

// What the legacy Lodex codec or the protobuf JSON writer precomputed for
// the cached value before encoding, with the error of producing it. The
// Any's own legacy binary and JSON hooks read it; they refuse an empty slot.
struct AnyCompat {
  std::optional<core::Bytes> LodexBinary;
  std::optional<std::string> JSON;
  errors::Error Err;
};

class Any {
 public:
  std::string TypeUrl;
  core::Bytes Value;

  const std::shared_ptr<const CachedValue>& GetCachedValue() const { return cached_; }
  void SetCachedValue(std::shared_ptr<const CachedValue> v) { cached_ = std::move(v); }

  // The compatibility slot; absent until a legacy or JSON encoder fills it.
  const std::shared_ptr<const AnyCompat>& GetCompat() const { return compat_; }
  void SetCompat(std::shared_ptr<const AnyCompat> c) { compat_ = std::move(c); }

  // Field equality of the serialised parts; the cache plays no part.
  friend bool operator==(const Any& a, const Any& b) { return a.TypeUrl == b.TypeUrl && a.Value == b.Value; }

 private:
  std::shared_ptr<const CachedValue> cached_;
  std::shared_ptr<const AnyCompat> compat_;
};

// Packs a message: type URL "/" + full name, value its deterministic protobuf
// bytes, the message kept as the cached value. An absent message gives
// "expecting non nil value to create a new Any, failed packing protobuf
// message to Any"; a marshalling failure its own error.
errors::Result<Any> NewAnyWithValue(std::shared_ptr<const google::protobuf::Message> msg);
// What NewAnyWithValue(msg) followed by SetCachedValue(value) gives (no
// compatibility slot), written over `any`, whose buffers are reused (an unpacked Any is rebuilt this way:
// same type URL and bytes, no allocation when they fit). On a marshalling
// failure `any` is left as it was.
errors::Error RepackAny(Any& any, const google::protobuf::Message& msg, std::shared_ptr<const CachedValue> value);
// The same for a caller that knows the message's full name, and whether its
// type has no map field at or below it (`plain`: its plain serialisation is
// then its deterministic one, written without an output stream).
errors::Error RepackAny(Any& any, const google::protobuf::Message& msg, const std::string& full_name, bool plain,
                        std::shared_ptr<const CachedValue> value);
// The error RepackAny would give for the message, nothing written.
errors::Error CheckRepack(const google::protobuf::Message& msg, const std::string& full_name);

class InterfaceType;

// Unpacks Any values into implementations of an interface.
class AnyUnpacker {
 public:
  virtual ~AnyUnpacker() = default;
  // Resolves the type URL for the interface registered under the protobuf
  // name `interface_name`, decodes the value and caches the result in `any`.
  // A cached value that already implements the interface is kept; an empty
  // type URL leaves `any` untouched. Fails when no implementation is
  // registered or the bytes do not decode.
  virtual errors::Error UnpackAny(Any& any, std::string_view interface_name) const = 0;
  // As above for an interface given by identity; on success `slot` (when
  // given) receives the unpacked value. Unpackers that only know names
  // (test doubles) go through the name.
  virtual errors::Error UnpackAny(Any& any, const InterfaceType& iface,
                                  std::shared_ptr<const CachedValue>* slot = nullptr) const;
  // Whether UnpackValue below is offered: unpackers that are not (the
  // default) are only asked through UnpackAny.
  virtual bool ReadsInPlace() const { return false; }
  // UnpackAny of an Any with these type URL and bytes and no cached value,
  // for a caller that keeps the packed parts as they are: nothing is
  // rebuilt, and it fails where the rebuild would. On success `slot`
  // receives the value and `decoded` the message it was decoded as (what the
  // rebuilt Any's bytes would encode); both stay null for an empty type URL.
  // Only called when ReadsInPlace(); the default refuses.
  virtual errors::Error UnpackValue(std::string_view type_url, const std::string& bytes, const InterfaceType& iface,
                                    std::shared_ptr<const CachedValue>* slot,
                                    std::shared_ptr<const google::protobuf::Message>* decoded) const;
};

// Calls UnpackInterfaces when the value has packed fields; nothing otherwise.
errors::Error UnpackInterfaces(CachedValue& value, const AnyUnpacker& unpacker);

// A record with packed fields that take part in unpacking.
class UnpackInterfacesMessage {
 public:
  virtual ~UnpackInterfacesMessage() = default;
  virtual errors::Error UnpackInterfaces(const AnyUnpacker& unpacker) = 0;
};

}  // namespace framework::codec::types

#endif  // FRAMEWORK_CODEC_TYPES_ANY_H_
