// Kinds of logical values and the name, integer and decimal patterns.
//
//   value kind      name        representation (Value alternative)
//   0  InvalidKind  -           -
//   1  StringKind   "string"    std::string (valid UTF-8, no NUL)
//   2  BytesKind    "bytes"     ByteString
//   3..10 Int8Kind..Uint64Kind  int8_t .. uint64_t
//   11 IntegerKind  "integer"   std::string matching -?[0-9]{1,100}
//   12 DecimalKind  "decimal"   std::string, decimal text
//   13 BoolKind     "bool"      bool
//   14 TimeKind     "time"      Time
//   15 DurationKind "duration"  Duration
//   16 Float32Kind  "float32"   float     (not a key kind)
//   17 Float64Kind  "float64"   double    (not a key kind)
//   18 AddressKind  "address"   ByteString
//   19 EnumKind     "enum"      std::string (a value name of the enum)
//   20 JSONKind     "json"      RawJSON, valid JSON (not a key kind)
#ifndef SCHEMA_KIND_H_
#define SCHEMA_KIND_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "schema/value.h"

namespace schema {

class Kind {
 public:
  constexpr Kind() = default;
  constexpr explicit Kind(int32_t v) : v_(v) {}
  constexpr int32_t value() const { return v_; }

  // The kind's name; any other value "invalid(<n>)".
  std::string String() const;
  // "unknown type: <n>" at 0 or below, "invalid type: <n>" above 20.
  errors::Error Validate() const;
  bool ValidKeyKind() const;
  // Whether the value has exactly this kind's representation.
  errors::Error ValidateValueType(const Value& value) const;
  // The representation, then the content checks of the kind.
  errors::Error ValidateValue(const Value& value) const;
  // Validate, then the name as a JSON string.
  errors::Result<std::string> MarshalJSON() const;
  // A JSON string holding a kind's name (exact case).
  errors::Error UnmarshalJSON(std::string_view json);

  friend constexpr bool operator==(Kind, Kind) = default;
  friend constexpr auto operator<=>(Kind, Kind) = default;

 private:
  int32_t v_ = 0;
};

inline constexpr Kind InvalidKind{0};
inline constexpr Kind StringKind{1};
inline constexpr Kind BytesKind{2};
inline constexpr Kind Int8Kind{3};
inline constexpr Kind Uint8Kind{4};
inline constexpr Kind Int16Kind{5};
inline constexpr Kind Uint16Kind{6};
inline constexpr Kind Int32Kind{7};
inline constexpr Kind Uint32Kind{8};
inline constexpr Kind Int64Kind{9};
inline constexpr Kind Uint64Kind{10};
inline constexpr Kind IntegerKind{11};
inline constexpr Kind DecimalKind{12};
inline constexpr Kind BoolKind{13};
inline constexpr Kind TimeKind{14};
inline constexpr Kind DurationKind{15};
inline constexpr Kind Float32Kind{16};
inline constexpr Kind Float64Kind{17};
inline constexpr Kind AddressKind{18};
inline constexpr Kind EnumKind{19};
inline constexpr Kind JSONKind{20};
inline constexpr int32_t MAX_VALID_KIND = 20;

// The kind whose representation the value holds exactly; InvalidKind for an
// absent value, a list or updates (never IntegerKind, DecimalKind,
// AddressKind or EnumKind).
Kind KindForGoValue(const Value& value);
// The kind of a native type's values, by the same rule.
template <typename T>
Kind KindForType() {
  if constexpr (Value::kHolds<T>) {
    return KindForGoValue(Value(T{}));
  } else {
    return InvalidKind;
  }
}

// Whether the name is 1 to 64 letters, digits and underscores, not starting
// with a digit.
bool ValidateName(std::string_view name);
// The whole-string matches of the integer and decimal texts.
bool MatchesIntegerPattern(std::string_view text);
bool MatchesDecimalPattern(std::string_view text);

}  // namespace schema

#endif  // SCHEMA_KIND_H_
