// Schema codecs: the logical fields (schema/) that one native key or value
// occupies, and the conversions between the native value and its schema
// value. A codec that knows its fields implements HasSchemaCodec; any other
// gets the fallback: a native type that is itself a schema representation
// (see schema/kind.h) is one field of that kind, anything else one text
// field holding the value's JSON (a message's protobuf JSON, the own JSON
// form of Int and addresses, {} for the empty key and value records).
#ifndef COLLECTIONS_CODEC_SCHEMA_CODEC_H_
#define COLLECTIONS_CODEC_SCHEMA_CODEC_H_

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/errors/result.h"
#include "schema/schema.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace collections::codec {

namespace errors = framework::errors;

template <typename T>
struct SchemaCodec {
  std::vector<schema::Field> Fields{};
  // Absent: the native value is the schema value.
  std::function<errors::Result<schema::Value>(const T&)> ToSchemaType{};
  // Absent: the schema value must hold the native type itself.
  std::function<errors::Result<T>(const schema::Value&)> FromSchemaType{};
};

template <typename T>
class HasSchemaCodec {
 public:
  virtual ~HasSchemaCodec() = default;
  virtual errors::Result<::collections::codec::SchemaCodec<T>> SchemaCodec() const = 0;
};

// Codecs whose fields are named by a comma-separated list (the composite
// keys: their component names joined by ",").
class HasName {
 public:
  virtual ~HasName() = default;
  virtual std::string Name() const = 0;
};

namespace detail {

std::string DemangledName(const std::type_info& t);
errors::Result<std::string> MessageSchemaJSON(const google::protobuf::Message& m);
errors::Error MessageFromSchemaJSON(std::string_view json, google::protobuf::Message* m);
// Whether the text is one JSON object.
errors::Error CheckJSONObject(std::string_view json);
// %v of a field list.
std::string FieldsText(const std::vector<schema::Field>& fields);

template <typename T>
concept ProtoMessage = std::is_base_of_v<google::protobuf::Message, T>;
template <typename T>
concept PointerLike = std::is_pointer_v<T> || requires(const T& t) {
  typename T::element_type;
  { t.get() } -> std::convertible_to<const typename T::element_type*>;
};
template <typename T>
struct PointeeOf {
  using type = std::remove_cv_t<std::remove_pointer_t<T>>;
};
template <typename T>
  requires requires { typename T::element_type; }
struct PointeeOf<T> {
  using type = std::remove_cv_t<typename T::element_type>;
};
template <typename T>
concept OwnJSON = std::is_default_constructible_v<T> && requires(const T& c, T& m, std::string_view s) {
  { c.MarshalJSON() } -> std::convertible_to<std::string>;
  { m.UnmarshalJSON(s) } -> std::same_as<errors::Error>;
};

}  // namespace detail

// The %T name of a native type: the schema names for schema
// representations, the C++ name otherwise.
template <typename T>
std::string SchemaTypeName() {
  if constexpr (schema::Value::kHolds<T>) {
    return schema::TypeNameOf<T>();
  } else {
    return detail::DemangledName(typeid(T));
  }
}

// The JSON of the fallback conversion.
template <typename T>
struct FallbackJSON {
  static errors::Result<std::string> Marshal(const T& v) {
    if constexpr (detail::ProtoMessage<T>) {
      return detail::MessageSchemaJSON(v);
    } else if constexpr (detail::PointerLike<T> && detail::ProtoMessage<typename detail::PointeeOf<T>::type>) {
      if (!v) return std::string("null");
      return detail::MessageSchemaJSON(*v);
    } else if constexpr (detail::OwnJSON<T>) {
      return std::string(v.MarshalJSON());
    } else if constexpr (std::is_empty_v<T>) {
      return std::string("{}");
    } else {
      return errors::Fail(errors::Newf("no JSON form for values of type {}", SchemaTypeName<T>()));
    }
  }
  static errors::Result<T> Unmarshal(std::string_view json) {
    if constexpr (detail::ProtoMessage<T>) {
      T msg;
      if (auto err = detail::MessageFromSchemaJSON(json, &msg)) return errors::Fail(err);
      return msg;
    } else if constexpr (detail::OwnJSON<T>) {
      T v{};
      if (auto err = v.UnmarshalJSON(json)) return errors::Fail(err);
      return v;
    } else if constexpr (std::is_empty_v<T> && std::is_default_constructible_v<T>) {
      if (auto err = detail::CheckJSONObject(json)) return errors::Fail(err);
      return T{};
    } else {
      return errors::Fail(errors::Newf("values of type {} cannot be read from JSON", SchemaTypeName<T>()));
    }
  }
};

template <typename T>
codec::SchemaCodec<T> FallbackSchemaCodec() {
  schema::Kind kind = schema::KindForType<T>();
  if (!kind.Validate()) return {{schema::Field{"", kind}}, {}, {}};
  codec::SchemaCodec<T> out;
  out.Fields = {schema::Field{"", schema::StringKind}};
  out.ToSchemaType = [](const T& v) -> errors::Result<schema::Value> {
    auto j = FallbackJSON<T>::Marshal(v);
    if (!j) return errors::Fail(j.error());
    return schema::Value(std::move(*j));
  };
  out.FromSchemaType = [](const schema::Value& v) -> errors::Result<T> {
    const auto* s = v.Get<std::string>();
    if (!s) return errors::Fail(errors::Newf("expected string, got {}", v.TypeName()));
    return FallbackJSON<T>::Unmarshal(*s);
  };
  return out;
}

// The codec's own schema codec, else the fallback.
template <typename T, typename C>
errors::Result<::collections::codec::SchemaCodec<T>> SchemaCodecOf(const C& c) {
  if (const auto* h = dynamic_cast<const HasSchemaCodec<T>*>(&c)) return h->SchemaCodec();
  return FallbackSchemaCodec<T>();
}

// The codec with its one field renamed.
template <typename T>
errors::Result<::collections::codec::SchemaCodec<T>> withName(codec::SchemaCodec<T> sc, const std::string& name) {
  if (sc.Fields.size() != 1) {
    return errors::Fail(errors::Newf("expected exactly one field to be named, got {}", sc.Fields.size()));
  }
  sc.Fields[0].Name = name;
  return sc;
}

// The schema value of a native value.
template <typename T>
errors::Result<schema::Value> ToSchemaValue(const codec::SchemaCodec<T>& sc, const T& v) {
  if (sc.ToSchemaType) return sc.ToSchemaType(v);
  if constexpr (schema::Value::kHolds<T>) {
    return schema::Value(v);
  } else {
    return errors::Fail(errors::Newf("no schema form for values of type {}", SchemaTypeName<T>()));
  }
}

// The native value of a schema value.
template <typename T>
errors::Result<T> FromSchemaValue(const codec::SchemaCodec<T>& sc, const schema::Value& v) {
  if (sc.FromSchemaType) return sc.FromSchemaType(v);
  if constexpr (schema::Value::kHolds<T>) {
    if (const T* p = v.Get<T>()) return *p;
  }
  return errors::Fail(errors::Newf("expected type {}, got {}", SchemaTypeName<T>(), v.TypeName()));
}

// The protobuf message a decoded value is, for enum discovery.
template <typename V>
errors::Result<const google::protobuf::Message*> ToProtoMessage(const std::any& a) {
  if (!a.has_value()) return errors::Fail(errors::New("value is nil"));
  const V* v = std::any_cast<V>(&a);
  if (!v) return errors::Fail(errors::New("value does not implement proto.Message"));
  if constexpr (detail::ProtoMessage<V>) {
    return static_cast<const google::protobuf::Message*>(v);
  } else if constexpr (detail::PointerLike<V>) {
    if constexpr (detail::ProtoMessage<typename detail::PointeeOf<V>::type>) {
      if (!*v) return errors::Fail(errors::New("value is nil"));
      return static_cast<const google::protobuf::Message*>(&**v);
    } else {
      return errors::Fail(errors::New("value is a pointer but does not implement proto.Message"));
    }
  } else {
    return errors::Fail(errors::New("value does not implement proto.Message"));
  }
}

}  // namespace collections::codec

#endif  // COLLECTIONS_CODEC_SCHEMA_CODEC_H_
