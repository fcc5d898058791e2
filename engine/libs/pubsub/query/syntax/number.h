// Float: the number of a query argument or of an event value.
//
// Integers that fit an int64 (most values are heights) are held exactly
// without any allocation; every other number is a binary floating-point
// value of MPFR behind a shared immutable handle, so copies are cheap and
// any number of threads may read one. Comparison is by value and exact
// whatever the two precisions are.
#ifndef ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_NUMBER_H_
#define ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_NUMBER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine::libs::pubsub::query::syntax {

// Mantissa bits of a decimal fraction (about 37 significant digits).
inline constexpr int kDecimalPrecision = 125;

class Float {
 public:
  // A query argument's text (ASCII digits, optionally "." and more digits):
  // an integer exactly, with 64 bits of precision when it needs at most 64
  // and its bit length otherwise; any other text rounded to nearest, ties
  // to even, at kDecimalPrecision bits. Absent when the text is no number.
  static std::optional<Float> FromArgText(std::string_view text);

  // An event value: a whole decimal integer exactly; otherwise the leading
  // run of digits (with a point and more digits when they follow) rounded
  // at kDecimalPrecision bits ("100" of "100stake", "2.5" of "2.5%"). Signed
  // values and values without leading digits are absent.
  static std::optional<Float> FromEventValue(std::string_view value);

  // The sign of (the event value's number - this), or absent when the value
  // is no number. The same as FromEventValue then Compare, without
  // allocating for values that fit an int64.
  std::optional<int> CompareEventValue(std::string_view value) const;

  // An integer exactly (64 bits of precision), without allocating.
  static Float FromInt64(int64_t v);
  // Base-10 integer text with an optional sign, exactly: 64 bits of
  // precision when it needs at most 64, its bit length otherwise. Absent
  // for any other text.
  static std::optional<Float> FromIntegerText(std::string_view text);
  // The value truncated toward zero, saturated at the int64 limits.
  int64_t TruncInt64() const;

  // Mantissa bits.
  int Precision() const;

  // The exact value as mantissa * 2^exponent, the mantissa in decimal with
  // Precision() bits (0 for zero): the form test vectors are written in.
  struct Exact {
    std::string mantissa;
    int64_t exponent = 0;
  };
  Exact ToExact() const;

  // -1, 0 or 1.
  friend int Compare(const Float& a, const Float& b);

  struct Big;  // MPFR value, defined in number.cc

 private:
  Float() = default;

  int64_t small_ = 0;
  int precision_ = 64;
  std::shared_ptr<const Big> big_;  // null: the value is small_
};

}  // namespace engine::libs::pubsub::query::syntax

#endif  // ENGINE_LIBS_PUBSUB_QUERY_SYNTAX_NUMBER_H_
