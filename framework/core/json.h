// JSON string values: the one reader and writer that the value types use for
// their JSON forms (a full JSON library is not needed to read or write one
// string).
#ifndef FRAMEWORK_CORE_JSON_H_
#define FRAMEWORK_CORE_JSON_H_

#include <optional>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::core {

// Decodes `data`, which must be exactly one JSON string (surrounding white
// space allowed, escapes decoded to UTF-8, lone surrogates to U+FFFD). The
// JSON literal null gives nullopt. Anything else fails with a short reason
// ("value is not a JSON string", "unterminated JSON string", ...) that callers
// wrap with what they were reading.
errors::Result<std::optional<std::string>> ReadJSONString(std::string_view data);

// Appends `s` as a JSON string the way the standard JSON writer does: quotes,
// backslashes and control characters escaped, the HTML-sensitive <, > and &
// as \u escapes, U+2028 and U+2029 escaped, invalid UTF-8 as \ufffd.
void AppendJSONString(std::string& out, std::string_view s);
std::string QuoteJSONString(std::string_view s);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_JSON_H_
