// Reading one JSON string value for the JSON forms of Int and LegacyDec.
#ifndef FRAMEWORK_MATH_JSON_STRING_H_
#define FRAMEWORK_MATH_JSON_STRING_H_

#include <string>
#include <string_view>

#include "framework/core/json.h"
#include "framework/errors/result.h"

namespace framework::math {

// The decoded content of `data`, which must be exactly one JSON string; a JSON
// null gives the empty text (which the number parsers then reject). Anything
// else fails with an error naming `type_name`.
inline errors::Result<std::string> ReadJSONString(std::string_view data, std::string_view type_name) {
  auto r = core::ReadJSONString(data);
  if (!r) return errors::Fail(errors::Newf("cannot unmarshal JSON into {}: {}", type_name, r.error().Message()));
  return r->value_or(std::string());
}

}  // namespace framework::math

#endif  // FRAMEWORK_MATH_JSON_STRING_H_
