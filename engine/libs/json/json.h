// The engine's JSON codec.
//
// It differs from plain JSON in four rules: 64-bit integers (int64_t,
// uint64_t) are JSON strings of decimal digits; timestamps
// (framework::core::Time) are RFC 3339 texts in UTC; byte lists
// (std::vector<uint8_t>, std::array<uint8_t, N>) are base64 texts; and a
// value held in an interface slot (a std::shared_ptr to a polymorphic
// class without a JSON form of its own, such as a key interface)
// is written as {"type":<registered name>,"value":<value>}.
//
// How types describe themselves:
//   - records list their fields in a static JSONFields():
//       static auto JSONFields() {
//         return std::tuple{json::Field("chain_id", &Genesis::chain_id),
//                           json::Field("app_hash", &Genesis::app_hash, json::kOmitEmpty)};
//       }
//     Members are written in that order; unlisted members are hidden. On
//     decoding, unknown members are ignored, names match exactly, a missing
//     member zeroes its field unless it is omit-empty (then the field keeps
//     its value).
//     A record with `Error CheckDecodedJSON() const` has it called after its
//     fields are decoded; its error is the decoding's. A record that caches
//     what it derives from its fields (a hash) has `void ClearCaches()`,
//     called before they are decoded, so that no value decoded into keeps
//     the cache of its old content.
//     json::BytesField marks a std::string (or std::vector<std::string>)
//     member that holds raw bytes: it is written as base64 like a byte list.
//   - a type with its own MarshalJSON() (std::string or Result<std::string>)
//     and UnmarshalJSON(std::string_view) -> Error is written and read by them
//     (HexBytes, say).
//   - std::optional<T>, std::shared_ptr<T> of a concrete T: a reference; null
//     is absent.
//   - std::vector<T>: a list whose empty value is the absent list (null);
//     std::optional<std::vector<T>> tells an empty list ([]) from an absent
//     one. Both [] and null decode to an absent list.
//   - std::map<std::string, V>: an object, written in key order.
//
// Interface slots need the concrete type's name from the registry
// (RegisterType, at start-up; a duplicate name or type aborts). A registered
// value passed to Marshal or Unmarshal at the top level is wrapped too; in a
// field, list or map of its concrete type it is not.
//
// Unmarshal reads outside input: malformed text is an error, never an abort.
// Encoding and decoding may run on any number of threads.
#ifndef ENGINE_LIBS_JSON_JSON_H_
#define ENGINE_LIBS_JSON_JSON_H_

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <fmt/format.h>

#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"

namespace engine::libs::json {

using framework::errors::Error;
using framework::errors::Result;
using framework::core::JSONValue;

inline constexpr bool kOmitEmpty = true;

template <typename C, typename M, bool AsBytes = false>
struct FieldDesc {
  std::string_view name;
  M C::*member;
  bool omit_empty;
  static constexpr bool as_bytes = AsBytes;
};

template <typename C, typename M>
constexpr FieldDesc<C, M> Field(std::string_view name, M C::*member, bool omit_empty = false) {
  return {name, member, omit_empty};
}

// A field whose std::string holds raw bytes, or a std::vector<std::string>
// of byte strings: written and read as base64 texts like a byte list (an
// empty string is null; null and "" read back as empty).
template <typename C, typename M>
constexpr FieldDesc<C, M, true> BytesField(std::string_view name, M C::*member, bool omit_empty = false) {
  static_assert(std::is_same_v<M, std::string> || std::is_same_v<M, std::vector<std::string>>,
                "BytesField takes a std::string or a std::vector<std::string>");
  return {name, member, omit_empty};
}

// ---- internals shared by the templates --------------------------------------
namespace internal {

struct Encoder {
  std::string out;
};

Error AppendTime(std::string& out, const framework::core::Time& t);
Error DecodeTime(const JSONValue& v, framework::core::Time& t);
// Before the whole input is parsed: a top-level 64-bit integer or time must
// be a JSON string token (or null), with the same error its field would
// give; the parser's own error would be met first otherwise (for a lone
// double quote, say).
Error CheckTopLevelString(std::string_view data, bool time);
Error DecodeInt64(const JSONValue& v, int64_t& out);
Error DecodeUint64(const JSONValue& v, uint64_t& out);
// Standard JSON numbers into the smaller integers (no quotes).
Error DecodeSmallInt(const JSONValue& v, int64_t min, uint64_t max, bool is_signed, int64_t& si, uint64_t& ui);
Error AppendFloat(std::string& out, double f, bool single);
Error DecodeFloat(const JSONValue& v, double& out);
Result<std::string> DecodeBase64String(const JSONValue& v);  // absent/empty -> ""
// A hook's output, checked and compacted (HTML characters in strings escaped).
Error AppendHookOutput(std::string& out, std::string_view hook);
Error TypeError(const JSONValue& v, std::string_view want);

// The registry: names of concrete types.
struct TypeInfo {
  std::string name;
  std::type_index type;
  // Encodes the value at the most-derived address.
  std::function<Error(const void*, Encoder&)> encode;
  // Makes a fresh value from the raw "value" member; the result is the
  // concrete object, thrown as a pointer to test whether it fits a slot.
  std::function<Result<std::shared_ptr<void>>(const JSONValue&)> make;
  std::function<void(void*)> throw_ptr;
};
const TypeInfo* LookupType(std::type_index t);
const TypeInfo* LookupName(std::string_view name);
void Register(TypeInfo info);

struct Wrapper {
  std::string type;
  const JSONValue* value = nullptr;
};
Result<Wrapper> ReadWrapper(const JSONValue& v);

Result<std::string> Indent(std::string_view compact, std::string_view prefix, std::string_view indent);

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsStdArray : std::false_type {};
template <typename T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <typename T>
struct IsByteArray : std::false_type {};
template <size_t N>
struct IsByteArray<std::array<uint8_t, N>> : std::true_type {};
template <typename T>
struct IsOptionalVector : std::false_type {};
template <typename T, typename A>
struct IsOptionalVector<std::optional<std::vector<T, A>>> : std::true_type {};

template <typename T>
concept HasFields = requires { T::JSONFields(); };
template <typename T>
concept HasMarshalHook = requires(const T& t) { t.MarshalJSON(); };
template <typename T>
concept HasUnmarshalHook = requires(T& t, std::string_view s) {
  { t.UnmarshalJSON(s) } -> std::convertible_to<Error>;
};
// A record may check what it was filled with (a value its other forms
// cannot carry): Error CheckDecodedJSON() const, called after its fields.
template <typename T>
concept HasDecodedCheck = requires(const T& t) {
  { t.CheckDecodedJSON() } -> std::convertible_to<Error>;
};
template <typename T>
concept HasCaches = requires(T& t) { t.ClearCaches(); };
template <typename T>
concept Int64Like = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 8;
// The value type behind optional and shared-pointer references.
template <typename T>
struct Referenced {
  using type = T;
};
template <typename T>
struct Referenced<std::optional<T>> : Referenced<T> {};
template <typename T>
struct Referenced<std::shared_ptr<T>> : Referenced<std::remove_const_t<T>> {};
template <typename T>
concept SmallInt = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) < 8;
// A shared pointer to a polymorphic type that has no JSON form of its own
// (an interface such as a public key) is a slot for any registered type.
template <typename T>
struct IsInterfaceSlot : std::false_type {};
template <typename E>
struct IsInterfaceSlot<std::shared_ptr<E>>
    : std::bool_constant<std::is_polymorphic_v<E> && !HasFields<std::remove_const_t<E>> &&
                         !HasMarshalHook<std::remove_const_t<E>>> {};
template <typename T>
concept InterfaceSlot = IsInterfaceSlot<T>::value;

template <typename T>
Error Encode(const T& v, Encoder& e);
template <typename T>
Error Decode(const JSONValue& v, T& out);
template <typename T>
bool IsZero(const T& v);

// Byte strings held in std::string (BytesField).
inline void EncodeBytes(const std::string& v, Encoder& e) {
  if (v.empty()) {
    e.out += "null";
    return;
  }
  e.out += '"';
  framework::core::AppendBase64(e.out, v);
  e.out += '"';
}
inline void EncodeBytes(const std::vector<std::string>& v, Encoder& e) {
  if (v.empty()) {
    e.out += "null";
    return;
  }
  e.out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) e.out += ',';
    EncodeBytes(v[i], e);
  }
  e.out += ']';
}
Error DecodeBytes(const JSONValue& v, std::string& out);
Error DecodeBytes(const JSONValue& v, std::vector<std::string>& out);

template <typename T>
Error EncodeWrapped(const T& v, Encoder& e, const TypeInfo& info) {
  e.out += "{\"type\":";
  framework::core::AppendJSONString(e.out, info.name);
  e.out += ",\"value\":";
  if (Error err = Encode(v, e)) return err;
  e.out += '}';
  return {};
}

template <typename Base>
Error EncodeInterface(const std::shared_ptr<Base>& p, Encoder& e) {
  if (!p) {
    e.out += "null";
    return {};
  }
  const TypeInfo* info = LookupType(std::type_index(typeid(*p)));
  if (info == nullptr) return framework::errors::Newf("cannot encode unregistered type {}", typeid(*p).name());
  e.out += "{\"type\":";
  framework::core::AppendJSONString(e.out, info->name);
  e.out += ",\"value\":";
  if (Error err = info->encode(dynamic_cast<const void*>(p.get()), e)) return err;
  e.out += '}';
  return {};
}

template <typename Base>
Error DecodeInterface(const JSONValue& v, std::shared_ptr<Base>& out) {
  auto w = ReadWrapper(v);
  if (!w) return w.error();
  const TypeInfo* info = LookupName(w->type);
  if (info == nullptr) return framework::errors::Newf("unknown type {}", framework::core::QuoteJSONString(w->type));
  auto made = info->make(*w->value);
  if (!made) return made.error();
  // The concrete type is known only at run time: the language's own
  // conversion of a thrown pointer to a base tells whether it fits the slot.
  try {
    info->throw_ptr(made->get());
  } catch (Base* b) {
    out = std::shared_ptr<Base>(*made, b);
    return {};
  } catch (...) {
  }
  return framework::errors::Newf("invalid type {} for this value", framework::core::QuoteJSONString(w->type));
}

template <typename T>
Error Encode(const T& v, Encoder& e) {
  if constexpr (std::is_same_v<T, framework::core::Time>) {
    return AppendTime(e.out, v);
  } else if constexpr (HasMarshalHook<T>) {
    auto r = v.MarshalJSON();
    if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::string>) {
      return AppendHookOutput(e.out, r);
    } else {
      if (!r) return r.error();
      return AppendHookOutput(e.out, *r);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    e.out += v ? "true" : "false";
    return {};
  } else if constexpr (Int64Like<T>) {
    e.out += '"';
    fmt::format_to(std::back_inserter(e.out), "{}", v);
    e.out += '"';
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(e.out), "{}", v);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    return AppendFloat(e.out, static_cast<double>(v), std::is_same_v<T, float>);
  } else if constexpr (std::is_same_v<T, std::string>) {
    framework::core::AppendJSONString(e.out, v);
    return {};
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    if (v.empty()) {
      e.out += "null";
      return {};
    }
    e.out += '"';
    framework::core::AppendBase64(e.out, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    e.out += '"';
    return {};
  } else if constexpr (std::is_same_v<T, std::optional<std::vector<uint8_t>>>) {
    if (!v) {
      e.out += "null";
      return {};
    }
    e.out += '"';
    framework::core::AppendBase64(e.out, std::string_view(reinterpret_cast<const char*>(v->data()), v->size()));
    e.out += '"';
    return {};
  } else if constexpr (IsByteArray<T>::value) {
    e.out += '"';
    framework::core::AppendBase64(e.out, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    e.out += '"';
    return {};
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value) {
    if constexpr (IsVector<T>::value) {
      if (v.empty()) {
        e.out += "null";
        return {};
      }
    }
    e.out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) e.out += ',';
      first = false;
      if (Error err = Encode(item, e)) return err;
    }
    e.out += ']';
    return {};
  } else if constexpr (IsOptionalVector<T>::value) {
    if (!v) {
      e.out += "null";
      return {};
    }
    e.out += '[';
    bool first = true;
    for (const auto& item : *v) {
      if (!first) e.out += ',';
      first = false;
      if (Error err = Encode(item, e)) return err;
    }
    e.out += ']';
    return {};
  } else if constexpr (InterfaceSlot<T>) {
    return EncodeInterface(v, e);
  } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
    if (!v) {
      e.out += "null";
      return {};
    }
    return Encode(*v, e);
  } else if constexpr (IsStringMap<T>::value) {
    e.out += '{';
    bool first = true;
    for (const auto& [k, item] : v) {
      if (!first) e.out += ',';
      first = false;
      framework::core::AppendJSONString(e.out, k);
      e.out += ':';
      if (Error err = Encode(item, e)) return err;
    }
    e.out += '}';
    return {};
  } else if constexpr (HasFields<T>) {
    e.out += '{';
    bool first = true;
    Error err;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (err) return;
            const auto& m = v.*(fd.member);
            if (fd.omit_empty && IsZero(m)) return;
            if (!first) e.out += ',';
            first = false;
            framework::core::AppendJSONString(e.out, fd.name);
            e.out += ':';
            if constexpr (std::decay_t<decltype(fd)>::as_bytes) {
              EncodeBytes(m, e);
            } else {
              err = Encode(m, e);
            }
          };
          (one(f), ...);
        },
        T::JSONFields());
    if (err) return err;
    e.out += '}';
    return {};
  } else {
    static_assert(sizeof(T) == 0, "type has no engine JSON form");
  }
}

template <typename T>
void SetZero(T& out) {
  out = T{};
}

template <typename T>
Error Decode(const JSONValue& v, T& out) {
  if (v.kind == JSONValue::Kind::kNull) {
    if constexpr (!std::is_move_assignable_v<T> && HasUnmarshalHook<T>) {
      // A value that cannot be replaced (it holds a lock) reads null itself.
      return out.UnmarshalJSON(v.raw);
    } else {
      SetZero(out);
      return {};
    }
  }
  if constexpr (std::is_same_v<T, framework::core::Time>) {
    return DecodeTime(v, out);
  } else if constexpr (HasUnmarshalHook<T>) {
    return out.UnmarshalJSON(v.raw);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != JSONValue::Kind::kBool) return TypeError(v, "bool");
    out = v.boolean;
    return {};
  } else if constexpr (Int64Like<T>) {
    if constexpr (std::is_signed_v<T>) {
      int64_t x;
      if (Error err = DecodeInt64(v, x)) return err;
      out = static_cast<T>(x);
    } else {
      uint64_t x;
      if (Error err = DecodeUint64(v, x)) return err;
      out = static_cast<T>(x);
    }
    return {};
  } else if constexpr (SmallInt<T>) {
    int64_t si = 0;
    uint64_t ui = 0;
    if (Error err = DecodeSmallInt(v, static_cast<int64_t>(std::numeric_limits<T>::min()),
                                   static_cast<uint64_t>(std::numeric_limits<T>::max()), std::is_signed_v<T>, si, ui)) {
      return err;
    }
    out = std::is_signed_v<T> ? static_cast<T>(si) : static_cast<T>(ui);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    double d;
    if (Error err = DecodeFloat(v, d)) return err;
    out = static_cast<T>(d);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind != JSONValue::Kind::kString) return TypeError(v, "string");
    out = v.text;
    return {};
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, std::optional<std::vector<uint8_t>>>) {
    auto b = DecodeBase64String(v);
    if (!b) return b.error();
    if (b->empty()) {
      SetZero(out);
    } else {
      out = std::vector<uint8_t>(b->begin(), b->end());
    }
    return {};
  } else if constexpr (IsByteArray<T>::value) {
    auto b = DecodeBase64String(v);
    if (!b) return b.error();
    if (b->size() != out.size()) return framework::errors::Newf("got {} bytes, expected {}", b->size(), out.size());
    std::copy(b->begin(), b->end(), reinterpret_cast<char*>(out.data()));
    return {};
  } else if constexpr (IsStdArray<T>::value) {
    if (v.kind != JSONValue::Kind::kArray) return TypeError(v, "array");
    if (v.items.size() != out.size()) {
      return framework::errors::Newf("got list of {} elements, expected {}", v.items.size(), out.size());
    }
    for (size_t i = 0; i < out.size(); ++i) {
      if (Error err = Decode(v.items[i], out[i])) return err;
    }
    return {};
  } else if constexpr (IsVector<T>::value ||
                       (IsOptionalVector<T>::value)) {
    if (v.kind != JSONValue::Kind::kArray) return TypeError(v, "array");
    using Vec = std::conditional_t<IsVector<T>::value, T, typename T::value_type>;
    Vec list(v.items.size());
    for (size_t i = 0; i < list.size(); ++i) {
      if (Error err = Decode(v.items[i], list[i])) return err;
    }
    if (list.empty()) {
      SetZero(out);  // [] is an absent list
    } else {
      out = std::move(list);
    }
    return {};
  } else if constexpr (InterfaceSlot<T>) {
    return DecodeInterface(v, out);
  } else if constexpr (IsOptional<T>::value) {
    if (!out) out.emplace();
    return Decode(v, *out);
  } else if constexpr (IsSharedPtr<T>::value) {
    auto fresh = std::make_shared<std::remove_const_t<typename T::element_type>>();
    if (Error err = Decode(v, *fresh)) return err;
    out = std::move(fresh);
    return {};
  } else if constexpr (IsStringMap<T>::value) {
    if (v.kind != JSONValue::Kind::kObject) return TypeError(v, "object");
    T m;
    for (const auto& [k, item] : v.members) {
      typename T::mapped_type fresh{};
      if (Error err = Decode(item, fresh)) return err;
      m.insert_or_assign(k, std::move(fresh));
    }
    out = std::move(m);
    return {};
  } else if constexpr (HasFields<T>) {
    if (v.kind != JSONValue::Kind::kObject) return TypeError(v, "object");
    if constexpr (HasCaches<T>) out.ClearCaches();
    Error err;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (err) return;
            auto& m = out.*(fd.member);
            if (const JSONValue* mv = v.Find(fd.name)) {
              if constexpr (std::decay_t<decltype(fd)>::as_bytes) {
                err = DecodeBytes(*mv, m);
              } else {
                err = Decode(*mv, m);
              }
            } else if (!fd.omit_empty) {
              SetZero(m);
            }
          };
          (one(f), ...);
        },
        T::JSONFields());
    if constexpr (HasDecodedCheck<T>) {
      if (!err) err = out.CheckDecodedJSON();
    }
    return err;
  } else {
    static_assert(sizeof(T) == 0, "type has no engine JSON form");
  }
}

template <typename T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, framework::core::Time>) {
    return v.IsZero();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
    return !v;
  } else if constexpr (IsStdArray<T>::value) {
    for (const auto& x : v) {
      if (!IsZero(x)) return false;
    }
    return true;
  } else if constexpr (HasFields<T>) {
    bool zero = true;
    std::apply([&](const auto&... f) { ((zero = zero && IsZero(v.*(f.member))), ...); }, T::JSONFields());
    return zero;
  } else if constexpr (std::equality_comparable<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <typename T>
const TypeInfo* RegisteredInfo() {
  return LookupType(std::type_index(typeid(T)));
}

}  // namespace internal

// Per-type registration options.
template <typename T>
struct TypeHooks {
  // Replaces the value decoding of the registered type wherever it is read
  // through its name (interface slots, top-level wrappers): the raw "value"
  // member in, an error out (to refuse a key of the wrong length, say).
  std::function<Error(std::string_view raw, T& out)> decode;
};

// Registers T under `name` (start-up only). Aborts with "name cannot be
// empty", "a type with name \"x\" is already registered" or "the type X is
// already registered".
template <typename T>
void RegisterType(std::string name, TypeHooks<T> hooks = {}) {
  internal::TypeInfo info{
      std::move(name),
      std::type_index(typeid(T)),
      [](const void* p, internal::Encoder& e) { return internal::Encode(*static_cast<const T*>(p), e); },
      [hooks](const JSONValue& raw) -> Result<std::shared_ptr<void>> {
        auto fresh = std::make_shared<T>();
        Error err = hooks.decode ? hooks.decode(raw.raw, *fresh) : internal::Decode(raw, *fresh);
        if (err) return framework::errors::Fail(err);
        return std::shared_ptr<void>(fresh);
      },
      [](void* p) { throw static_cast<T*>(p); },
  };
  internal::Register(std::move(info));
}

template <typename T>
Result<std::string> Marshal(const T& v) {
  internal::Encoder e;
  Error err;
  if (const auto* info = internal::RegisteredInfo<T>()) {
    err = internal::EncodeWrapped(v, e, *info);
  } else {
    err = internal::Encode(v, e);
  }
  if (err) return framework::errors::Fail(err);
  return std::move(e.out);
}

// Marshal, then re-indented: one member or element per line, each line the
// prefix and one indent per level, "{}" and "[]" kept; no final newline.
template <typename T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  auto compact = Marshal(v);
  if (!compact) return compact;
  return internal::Indent(*compact, prefix, indent);
}

template <typename T>
Error Unmarshal(std::string_view data, T* target) {
  if (data.empty()) return framework::errors::New("cannot decode empty bytes");
  if (target == nullptr) return framework::errors::New("must decode into a pointer");
  using Value = typename internal::Referenced<T>::type;
  if constexpr (internal::Int64Like<Value> || std::is_same_v<Value, framework::core::Time>) {
    if (Error err = internal::CheckTopLevelString(data, std::is_same_v<Value, framework::core::Time>)) return err;
  }
  auto tree = framework::core::ParseJSON(data);
  if (!tree) return tree.error();
  if (const auto* info = internal::RegisteredInfo<T>()) {
    auto w = internal::ReadWrapper(*tree);
    if (!w) return w.error();
    const auto* named = internal::LookupName(w->type);
    if (named == nullptr) return framework::errors::Newf("unknown type {}", framework::core::QuoteJSONString(w->type));
    if (named != info) {
      return framework::errors::Newf("invalid type {} for this value", framework::core::QuoteJSONString(w->type));
    }
    auto made = named->make(*w->value);
    if (!made) return made.error();
    *target = std::move(*static_cast<T*>(made->get()));
    return {};
  }
  return internal::Decode(*tree, *target);
}

}  // namespace engine::libs::json

#endif  // ENGINE_LIBS_JSON_JSON_H_
