// Fraction: an unsigned rational number (the light client's trust level),
// text "%d/%d"; and the engine's checked-integer helpers.
#ifndef ENGINE_LIBS_MATH_FRACTION_H_
#define ENGINE_LIBS_MATH_FRACTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/libs/json/json.h"
#include "framework/errors/result.h"

namespace engine::libs::math {

struct Fraction {
  uint64_t Numerator = 0;
  uint64_t Denominator = 0;

  std::string String() const;
  bool operator==(const Fraction&) const = default;
  static auto JSONFields() {
    return std::tuple{json::Field("numerator", &Fraction::Numerator), json::Field("denominator", &Fraction::Denominator)};
  }
};

// "1/3" to {1, 3}: exactly one slash, plain decimal digits, a non-zero
// denominator, both parts at most the int64 maximum. A numerator above the
// denominator is accepted here (users check the range).
framework::errors::Result<Fraction> ParseFraction(std::string_view text);

// "int32 overflow", "uint8 overflow"; compared by identity.
extern const framework::errors::Error ErrOverflowInt32;
extern const framework::errors::Error ErrOverflowUint8;

// Abort (framework::errors::Panic with ErrOverflowInt32) when the exact
// result does not fit an int32: callers' round and height arithmetic never
// gets there in operation.
int32_t SafeAddInt32(int32_t a, int32_t b);
int32_t SafeSubInt32(int32_t a, int32_t b);
int32_t SafeConvertInt32(int64_t a);
// 0 and ErrOverflowUint8 outside 0 to 255.
framework::errors::Result<uint8_t> SafeConvertUint8(int64_t a);

inline int64_t MaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t MaxInt(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinInt(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace engine::libs::math

#endif  // ENGINE_LIBS_MATH_FRACTION_H_
