// Dynamic values of the logical schema: what one field of a decoded key or
// value holds, independent of the native type the collection stores.
//
// Each kind has exactly one representation (see kind.h); a value of another
// alternative is refused even when it would convert. Text and byte strings
// are distinct alternatives (String and ByteString), as are raw JSON text
// (RawJSON) and plain text. A Value with no alternative set is absent
// (null). Several key or value fields travel as a ValueList; a partial
// update of value fields as ValueUpdates.
#ifndef SCHEMA_VALUE_H_
#define SCHEMA_VALUE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/errors/result.h"

namespace schema {

namespace errors = framework::errors;

// A time instant (nanoseconds since the Unix epoch, UTC).
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
// A signed duration in nanoseconds.
using Duration = std::chrono::nanoseconds;

struct ByteString {
  std::string bytes;
  friend bool operator==(const ByteString&, const ByteString&) = default;
};

struct RawJSON {
  std::string text;
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

class Value;
using ValueList = std::vector<Value>;

// The updated value fields of an object, by name.
class ValueUpdates {
 public:
  virtual ~ValueUpdates() = default;
  // Calls fn(field name, value) for each updated field until fn returns
  // false.
  virtual errors::Error Iterate(const std::function<bool(std::string_view, const Value&)>& fn) const = 0;
};

class Value {
 public:
  using Variant = std::variant<std::monostate, std::string, ByteString, int8_t, uint8_t, int16_t, uint16_t, int32_t,
                               uint32_t, int64_t, uint64_t, bool, Time, Duration, float, double, RawJSON, ValueList,
                               std::shared_ptr<const ValueUpdates>>;

  // Whether T is one of the representations a Value holds exactly.
  template <typename T>
  static constexpr bool kHolds = []<typename... A>(std::variant<A...>*) {
    return (std::is_same_v<T, A> || ...);
  }(static_cast<Variant*>(nullptr));

  Value() = default;
  template <typename T>
    requires(kHolds<std::remove_cvref_t<T>>)
  Value(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT: implicit on purpose
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <typename T>
  const T* Get() const {
    return std::get_if<T>(&v_);
  }
  const Variant& variant() const { return v_; }

  // The name of the held representation, as %T prints it: "<nil>",
  // "string", "[]byte", "int8" ... "uint64", "bool", "time.Time",
  // "time.Duration", "float32", "float64", "json.RawMessage", "[]any",
  // "ValueUpdates".
  std::string TypeName() const;
  // The default text (%v): texts as they are, byte strings as their decimal
  // bytes in brackets, times in RFC 3339 with nanoseconds, durations in
  // nanoseconds with "ns", lists in brackets separated by blanks.
  std::string String() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

// The %T name of a native representation (TypeName of a Value holding it).
template <typename T>
  requires(Value::kHolds<T>)
std::string TypeNameOf() {
  return Value(T{}).TypeName();
}

// A ValueUpdates over a fixed list of (name, value) pairs, in order.
class ValueUpdateList final : public ValueUpdates {
 public:
  explicit ValueUpdateList(std::vector<std::pair<std::string, Value>> updates) : updates_(std::move(updates)) {}
  errors::Error Iterate(const std::function<bool(std::string_view, const Value&)>& fn) const override;

 private:
  std::vector<std::pair<std::string, Value>> updates_;
};

// A text as %q prints it: a double-quoted string with escapes.
std::string Quote(std::string_view s);

}  // namespace schema

#endif  // SCHEMA_VALUE_H_
