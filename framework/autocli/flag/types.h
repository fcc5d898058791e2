// The interfaces of AutoCLI flag types and value holders, and the field
// values they deliver.
//
// A custom flag `Type` makes one `Value` holder per flag; the command-line
// parser calls the holder's Set for each occurrence, and the binder takes
// the field's value from it with Get. Plain scalar, list and map flags
// deliver through HasValue alone.
#ifndef FRAMEWORK_AUTOCLI_FLAG_TYPES_H_
#define FRAMEWORK_AUTOCLI_FLAG_TYPES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/cli/command.h"
#include "framework/cli/flags.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
class Reflection;
}  // namespace google::protobuf

namespace framework::autocli::flag {

class Builder;

// The standard context a generated command owns and fills when it starts
// running; holders keep the reference and read it when they parse, so a
// flag parsed before the command fills it sees none.
struct CtxSlot {
  const cli::CommandContext* Context = nullptr;
};
using CtxRef = std::shared_ptr<CtxSlot>;

struct EnumNumber {
  int32_t Number = 0;
};
using MapKey = std::variant<bool, int32_t, int64_t, uint32_t, uint64_t, std::string>;
struct MapEntry;
struct FieldValue;
using ListValue = std::vector<FieldValue>;
using MapValue = std::vector<MapEntry>;

// One field's value: absent (the field stays unset), a scalar, an enum
// number, a message, a list or a map. Messages are shared, never changed
// after they are delivered.
struct FieldValue {
  using Message = std::shared_ptr<const google::protobuf::Message>;
  std::variant<std::monostate, bool, int32_t, int64_t, uint32_t, uint64_t, std::string, EnumNumber, Message, ListValue,
               MapValue>
      V;

  FieldValue() = default;
  template <typename T>
  FieldValue(T v) : V(std::move(v)) {}  // NOLINT: implicit, as the alternatives read naturally
  bool Valid() const { return V.index() != 0; }
};

struct MapEntry {
  MapKey Key;
  FieldValue Value;
};

// Everything that can deliver a field's value. Get receives a new value for
// the field (an empty list or map for repeated and map fields) and returns
// the value to store; an absent result leaves the field unset.
class HasValue {
 public:
  virtual ~HasValue() = default;
  virtual errors::Result<FieldValue> Get(FieldValue fresh) const = 0;
};

// A holder that can return to its unset state in place (lists and maps), so
// a command run again starts from nothing without a new holder.
class Resettable {
 public:
  virtual ~Resettable() = default;
  virtual void Reset() = 0;
};

// A custom value holder: the parser's value (Set, String, Type) and Get.
class Value : public cli::FlagValue, public HasValue {};

// A holder that can put its value on the request's field itself, with the
// same outcome as SetField(msg, r, field, *Get(NewFieldValue(field))) but
// without building the intermediate value (the binder's hot path).
class SetsField {
 public:
  virtual ~SetsField() = default;
  virtual errors::Error SetOn(google::protobuf::Message& msg, const google::protobuf::Reflection& reflection,
                              const google::protobuf::FieldDescriptor& field) const = 0;
};

// A custom flag type.
class Type {
 public:
  virtual ~Type() = default;
  // The text help shows as the default; never parsed into the holder.
  virtual std::string DefaultValue() const = 0;
  virtual std::unique_ptr<Value> NewValue(const CtxRef& ctx, const Builder& builder) const = 0;
  // The value one text gives a new holder (Set, then Get of an absent
  // value); lists and maps parse their elements with it.
  virtual errors::Result<FieldValue> ParseOne(std::string_view text, const CtxRef& ctx, const Builder& builder) const;
};

// A type whose holders need neither the context nor the builder.
template <typename H>
class PlainType final : public Type {
 public:
  explicit PlainType(std::string def = "") : def_(std::move(def)) {}
  std::string DefaultValue() const override { return def_; }
  std::unique_ptr<Value> NewValue(const CtxRef&, const Builder&) const override { return std::make_unique<H>(); }
  // The holder needs no heap place of its own for one parse.
  errors::Result<FieldValue> ParseOne(std::string_view text, const CtxRef&, const Builder&) const override {
    H holder;
    if (auto err = holder.Set(text)) return errors::Fail(err);
    return holder.Get(FieldValue());
  }

 private:
  std::string def_;
};

// A holder of one message, absent until set: Get delivers nothing then.
template <typename M>
class MessageHolder : public Value {
 public:
  errors::Result<FieldValue> Get(FieldValue) const override {
    if (!value_) return FieldValue();
    return FieldValue(FieldValue::Message(value_));
  }
  std::string String() const override { return value_ ? Render(*value_) : ""; }

 protected:
  virtual std::string Render(const M& m) const = 0;
  std::shared_ptr<const M> value_;
};

// Sets `value` on the field of `msg` (a list's items appended to the
// field, a map's entries put into it); an absent value changes nothing. A
// value of another kind than the field's fails.
errors::Error SetField(google::protobuf::Message& msg, const google::protobuf::FieldDescriptor& field,
                       FieldValue&& value);
errors::Error SetField(google::protobuf::Message& msg, const google::protobuf::FieldDescriptor& field,
                       const FieldValue& value);
// With the message's reflection at hand.
errors::Error SetField(google::protobuf::Message& msg, const google::protobuf::Reflection& reflection,
                       const google::protobuf::FieldDescriptor& field, FieldValue&& value);

// Appends a copy of `from`, a message of the field's type or the same type
// from another pool, to a repeated message field.
void AddMessageCopy(google::protobuf::Message& msg, const google::protobuf::Reflection& reflection,
                    const google::protobuf::FieldDescriptor& field, const google::protobuf::Message& from);
// The same with the field's message type, found once by the caller.
void AddMessageCopy(google::protobuf::Message& msg, const google::protobuf::Reflection& reflection,
                    const google::protobuf::FieldDescriptor& field, const google::protobuf::Descriptor* field_type,
                    const google::protobuf::Message& from);

// The value a holder starts from: an empty list or map for repeated and
// map fields, absent otherwise (singular holders ignore it).
FieldValue NewFieldValue(const google::protobuf::FieldDescriptor& field);

// A diagnostic rendering ("[a b]", "map[k:v]", a message's text form).
std::string FormatFieldValue(const FieldValue& value);

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_TYPES_H_
