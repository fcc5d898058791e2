// Reading one JSON string value (for the JSON forms of Int and LegacyDec).
#ifndef FRAMEWORK_MATH_JSON_STRING_H_
#define FRAMEWORK_MATH_JSON_STRING_H_

#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::math {

// The decoded content of `data`, which must be exactly one JSON string
// (surrounding white space allowed, escapes decoded to UTF-8). A JSON null
// gives the empty text. Anything else fails with an error naming `type_name`.
errors::Result<std::string> ReadJSONString(std::string_view data, std::string_view type_name);

}  // namespace framework::math

#endif  // FRAMEWORK_MATH_JSON_STRING_H_
