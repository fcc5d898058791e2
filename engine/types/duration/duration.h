// Duration text, the form every duration setting of the engine takes in
// config.toml, in flags and in the environment: "168h0m0s", "1m0s", "1.5s",
// "500ms", "1.5µs", "12ns", "0s".
#ifndef ENGINE_TYPES_DURATION_DURATION_H_
#define ENGINE_TYPES_DURATION_DURATION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace engine::types {

// From one second up: hours, minutes and seconds, leading zero units left
// out, the seconds with a fraction when needed; below: one number in ms, µs
// (micro sign) or ns. Zero is "0s"; a negative value has a leading "-".
std::string FormatDuration(int64_t ns);

// A sequence of decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h), after an optional sign; a lone "0" is zero.
// The count is exact to the nanosecond (a fraction beyond it is cut off).
// Errors: "time: invalid duration \"<text>\"" (also past the int64 range),
// "time: missing unit in duration \"<text>\"",
// "time: unknown unit \"<unit>\" in duration \"<text>\"".
framework::errors::Result<int64_t> ParseDuration(std::string_view text);

}  // namespace engine::types

#endif  // ENGINE_TYPES_DURATION_DURATION_H_
