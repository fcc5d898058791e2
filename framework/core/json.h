// JSON string values: the one reader and writer that the value types use for
// their JSON forms (a full JSON library is not needed to read or write one
// string).
#ifndef FRAMEWORK_CORE_JSON_H_
#define FRAMEWORK_CORE_JSON_H_

#include <cstddef>
#include <cstdint>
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
// With `escape_html` false, <, > and & are written as they are.
void AppendJSONString(std::string& out, std::string_view s, bool escape_html = true);
std::string QuoteJSONString(std::string_view s);

// The length of the valid UTF-8 sequence at s[i] with its code point in `cp`,
// or 0 when the bytes there are not valid UTF-8 (overlong forms and
// surrogates included).
size_t DecodeUTF8(std::string_view s, size_t i, uint32_t& cp);

// Re-indents JSON text the way the standard JSON writer's indenter does: one
// member or element a line, each line starting with `prefix` and one `indent`
// per level, ": " after keys, empty objects and arrays kept as {} and [].
// White space outside strings is dropped; the text is not otherwise checked.
std::string IndentJSON(std::string_view json, std::string_view prefix, std::string_view indent);

// Copies the JSON string whose opening quote is at p (the text ends at
// `end`) onto `out` and returns the byte after its closing quote, or `end`.
using JSONStringCopier = const char* (*)(std::string& out, const char* p, const char* end);
// IndentJSON's bytes appended to `out`, each string copied by `copy` (as
// written when null).
void AppendIndentedJSON(std::string& out, std::string_view json, std::string_view prefix, std::string_view indent,
                        JSONStringCopier copy = nullptr);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_JSON_H_
