// Re-formatting of JSON texts that are written into genesis files.
#ifndef CORE_GENESIS_JSON_FORMAT_H_
#define CORE_GENESIS_JSON_FORMAT_H_

#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace core::genesis {

// The text without insignificant white space; string contents are kept as
// written except that <, > and & become \u003c, \u003e, \u0026 and U+2028,
// U+2029 become \u2028, \u2029. Invalid JSON (or nesting past the reader's
// bound) is the JSON reader's error.
framework::errors::Result<std::string> CompactJSON(std::string_view json);
// The same compaction of a text already known to be valid JSON, without
// parsing it again.
std::string CompactValidJSON(std::string_view json);

// `json`, which must be compact valid JSON, with every object member and
// array element on its own line, indented by `indent` per level; empty
// objects and arrays stay "{}" and "[]"; a blank after each colon.
std::string IndentJSON(std::string_view json, std::string_view indent);

// Appends `json`, which must be valid JSON, as IndentJSON would write its
// CompactValidJSON text with every line after the first starting with
// `prefix`: the same bytes, in one pass and without the intermediate text.
// This is how an indented value is embedded at a depth of a document.
void AppendIndentedValidJSON(std::string& out, std::string_view json, std::string_view prefix,
                             std::string_view indent);
// The same bytes for a `json` that is already in the indenter's layout (as
// the scanner's indented skip confirms): each line break gets `prefix` and
// the compaction's escapes are applied; nothing else is looked at.
void AppendLaidOutValidJSON(std::string& out, std::string_view json, std::string_view prefix);

}  // namespace core::genesis

#endif  // CORE_GENESIS_JSON_FORMAT_H_
